/*
 * Turns an image string into drawing attributes and works out which pixels go where.
 * ParseImageAttributes reads the image string first and the modifier second into the same
 * ImageAttributes, so a later value replaces an earlier one. ResolveSource then needs the real
 * image size to turn the source attribute into pixels, and its result is the source rectangle
 * SliceImage expects. No state is kept between calls.
 */
#include "ui/toolkit/ImageAttributes.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace WindowKit {

namespace {

// Succeeds only for exactly four comma-separated integers with nothing but blanks around them: "1,
// 2,3,4" passes, "1,2,3" and "1,2,3,4,5" fail. `out` is written only on success, so a malformed
// value leaves the caller's rectangle alone.
bool ParseFourInts(const std::wstring& text, RECT& out) {
    long values[4];
    const wchar_t* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        while (*p == L' ')
            ++p;
        wchar_t* end = nullptr;
        values[i] = std::wcstol(p, &end, 10);
        // wcstol leaves `end` at the start when it finds no digits, which tells an empty field
        // from a real 0.
        if (end == p)
            return false;
        p = end;
        while (*p == L' ')
            ++p;
        if (i < 3) {
            if (*p != L',')
                return false;
            ++p;
        }
    }
    if (*p != L'\0')
        return false;
    out = RECT{values[0], values[1], values[2], values[3]};
    return true;
}

bool EqualsIgnoreCase(const std::wstring& a, const wchar_t* b) {
    return _wcsicmp(a.c_str(), b) == 0;
}

void ApplyAttribute(ImageAttributes& out, const std::wstring& key, const std::wstring& value) {
    if (EqualsIgnoreCase(key, L"res") || EqualsIgnoreCase(key, L"file")) {
        out.name = value;
    } else if (EqualsIgnoreCase(key, L"restype")) {
        out.type = value;
    } else if (EqualsIgnoreCase(key, L"source")) {
        RECT r;
        if (ParseFourInts(value, r)) {
            out.source = r;
            out.hasSource = true;
        }
    } else if (EqualsIgnoreCase(key, L"sourcepersent")) {
        out.sourcePersent = EqualsIgnoreCase(value, L"true");
    } else if (EqualsIgnoreCase(key, L"corner")) {
        RECT r;
        // Negative insets are refused here because SliceImage would place its cut lines outside
        // the rectangles. A negative source is accepted above, since ResolveSource clamps it
        // later.
        if (ParseFourInts(value, r) && r.left >= 0 && r.top >= 0 && r.right >= 0 && r.bottom >= 0)
            out.corner = r;
    }
}

// key='value' pairs; a text without any '=' is a plain name.
void ApplyString(ImageAttributes& out, const std::wstring& text) {
    if (text.find(L'=') == std::wstring::npos) {
        size_t first = text.find_first_not_of(L' ');
        if (first != std::wstring::npos)
            out.name = text.substr(first, text.find_last_not_of(L' ') - first + 1);
        return;
    }
    // Each round reads one pair and continues behind its closing quote. For res='101'
    // corner='4,4,4,4' the first round stores name 101 and the second the four insets. Pairs read
    // before a malformed one stay applied.
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && std::iswspace(text[pos]))
            ++pos;
        const size_t eq = text.find(L'=', pos);
        if (eq == std::wstring::npos)
            return;
        std::wstring key = text.substr(pos, eq - pos);
        // For a key of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole key is erased.
        key.erase(key.find_last_not_of(L' ') + 1);
        size_t q = eq + 1;
        while (q < text.size() && text[q] == L' ')
            ++q;
        if (q >= text.size() || (text[q] != L'\'' && text[q] != L'"'))
            return; // a value without quotes: the rest cannot be read reliably
        const wchar_t quote = text[q];
        // Only the quote character that opened the value closes it, so a value in double quotes
        // may contain single ones.
        const size_t close = text.find(quote, q + 1);
        if (close == std::wstring::npos)
            return;
        ApplyAttribute(out, key, text.substr(q + 1, close - q - 1));
        pos = close + 1;
    }
}

} // namespace

ImageAttributes ParseImageAttributes(const std::wstring& image, const std::wstring& modifier) {
    ImageAttributes out;
    ApplyString(out, image);
    if (!modifier.empty()) {
        // A modifier adjusts the drawing; the image it applies to stays the image string's.
        const std::wstring name = out.name;
        ApplyString(out, modifier);
        if (!name.empty())
            out.name = name;
    }
    return out;
}

RECT ResolveSource(const ImageAttributes& attributes, int imageWidth, int imageHeight) {
    RECT source{0, 0, imageWidth, imageHeight};
    if (attributes.hasSource) {
        source = attributes.source;
        if (attributes.sourcePersent) {
            // Per cent values are scaled by the matching dimension: with an image 200 wide, left
            // 25 and right 75 give 50 and 150.
            source.left = MulDiv(imageWidth, attributes.source.left, 100);
            source.right = MulDiv(imageWidth, attributes.source.right, 100);
            source.top = MulDiv(imageHeight, attributes.source.top, 100);
            source.bottom = MulDiv(imageHeight, attributes.source.bottom, 100);
        }
    }
    // The right and bottom edges are clamped from the already clamped left and top, so a reversed
    // rectangle becomes empty instead of negative in size.
    source.left = std::clamp<LONG>(source.left, 0, imageWidth);
    source.right = std::clamp<LONG>(source.right, source.left, imageWidth);
    source.top = std::clamp<LONG>(source.top, 0, imageHeight);
    source.bottom = std::clamp<LONG>(source.bottom, source.top, imageHeight);
    return source;
}

namespace {

// Shrinks a pair of insets so they fit in `available`, keeping their proportion.
void FitInsets(LONG& first, LONG& second, LONG available) {
    if (available <= 0) {
        first = second = 0;
    } else if (first + second > available) {
        const LONG total = first + second;
        first = MulDiv(first, available, total);
        // Taking the remainder makes the two insets add up to exactly `available` despite
        // rounding: 5 and 5 in 7 become 4 and 3.
        second = available - first;
    }
}

} // namespace

std::vector<ImagePiece> SliceImage(const RECT& dest, const RECT& source, const RECT& corner) {
    std::vector<ImagePiece> pieces;
    RECT s = corner; // insets in the source
    FitInsets(s.left, s.right, source.right - source.left);
    FitInsets(s.top, s.bottom, source.bottom - source.top);
    RECT d = s; // the same insets in the destination, shrunk further when it is smaller
    FitInsets(d.left, d.right, dest.right - dest.left);
    FitInsets(d.top, d.bottom, dest.bottom - dest.top);

    // Four cut lines per axis bound three columns and three rows. With source 0 to 30, destination
    // 0 to 100 and insets of 10, the source cuts are 0, 10, 20, 30 and the destination cuts 0, 10,
    // 90, 100, so only the middle stretches. In a destination 12 wide the insets shrink to 6 and
    // 6, and the middle column drops out.
    const LONG dx[4] = {dest.left, dest.left + d.left, dest.right - d.right, dest.right};
    const LONG dy[4] = {dest.top, dest.top + d.top, dest.bottom - d.bottom, dest.bottom};
    const LONG sx[4] = {source.left, source.left + s.left, source.right - s.right, source.right};
    const LONG sy[4] = {source.top, source.top + s.top, source.bottom - s.bottom, source.bottom};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const RECT pd{dx[col], dy[row], dx[col + 1], dy[row + 1]};
            const RECT ps{sx[col], sy[row], sx[col + 1], sy[row + 1]};
            if (pd.right > pd.left && pd.bottom > pd.top && ps.right > ps.left &&
                ps.bottom > ps.top)
                pieces.push_back(ImagePiece{pd, ps});
        }
    }
    return pieces;
}

} // namespace WindowKit

/*
 * Turns text with simple style tags into runs, then lays the runs out in lines and draws them.
 * ParseFormattedText cuts the text wherever the style changes or a line breaks. DrawFormattedText
 * first measures each run with its own font and gathers widths and heights per line, then either
 * returns the total size or draws in a second pass from those measurements. Both passes must use
 * the same font and string for a run, or the positions drift. Lines come only from breaks in the
 * text; nothing is wrapped to the rectangle.
 */
#include "ui/toolkit/FormattedText.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <tuple>

#include "base/LanguageTable.h"
#include "ui/toolkit/Handles.h"
#include "ui/toolkit/PaintManagerUI.h"
#include "ui/toolkit/RenderEngine.h"

namespace WindowKit {

namespace {

// Counters rather than flags let tags nest: in <b><b>x</b>y</b> the count goes 1, 2, 1, 0, so y is
// still bold. Colours form a stack, and closing one brings back the colour around it.
struct Style {
    int bold = 0, italic = 0, underline = 0;
    std::vector<DWORD> colors;
};

bool ParseColor(const std::wstring& value, DWORD& color) {
    // Takes # with six or eight hex digits. Six digits get a full alpha, so #FF8000 becomes
    // 0xFFFF8000; eight are used as they stand. The output is written only on success.
    if (value.size() != 7 && value.size() != 9)
        return false;
    if (value[0] != L'#')
        return false;
    DWORD result = 0;
    for (size_t i = 1; i < value.size(); ++i) {
        const wchar_t c = value[i];
        DWORD digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            return false;
        result = result * 16 + digit;
    }
    color = value.size() == 7 ? (0xFF000000 | result) : result;
    return true;
}

// Applies a tag's body (between < and >) to the style; false when it is no known tag.
bool ApplyTag(const std::wstring& tag, Style& style, bool& lineBreak) {
    // Names must match exactly, in lower case and without extra blanks. A closing tag with no
    // opening one is accepted and leaves its counter at 0.
    if (tag == L"b")
        ++style.bold;
    else if (tag == L"/b")
        style.bold = std::max(0, style.bold - 1);
    else if (tag == L"i")
        ++style.italic;
    else if (tag == L"/i")
        style.italic = std::max(0, style.italic - 1);
    else if (tag == L"u")
        ++style.underline;
    else if (tag == L"/u")
        style.underline = std::max(0, style.underline - 1);
    else if (tag == L"n")
        lineBreak = true;
    else if (tag == L"/c") {
        // Popping an empty vector is undefined, so a stray closing tag is swallowed without
        // effect.
        if (!style.colors.empty())
            style.colors.pop_back();
    } else if (tag.size() > 2 && tag[0] == L'c' && tag[1] == L' ') {
        DWORD color;
        if (!ParseColor(tag.substr(tag.find_first_not_of(L' ', 1)), color))
            return false;
        style.colors.push_back(color);
    } else {
        return false;
    }
    return true;
}

} // namespace

std::vector<TextRun> ParseFormattedText(const std::wstring& text) {
    std::vector<TextRun> runs;
    Style style;
    bool pendingBreak = false;
    std::wstring current;

    const auto flush = [&]() {
        // A pending break makes a run even without text, which is how blank lines survive:
        // "a\n\nb" gives "a", an empty run with a break, and "b" with a break. The break belongs
        // to the run that follows it.
        if (current.empty() && !pendingBreak)
            return;
        TextRun run;
        run.text = current;
        run.bold = style.bold > 0;
        run.italic = style.italic > 0;
        run.underline = style.underline > 0;
        run.hasColor = !style.colors.empty();
        run.color = run.hasColor ? style.colors.back() : 0;
        run.lineBreak = pendingBreak;
        runs.push_back(run);
        current.clear();
        pendingBreak = false;
    };

    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\n') {
            flush();
            pendingBreak = true;
            continue;
        }
        // Dropped, so that a CR LF pair counts as one break.
        if (c == L'\r')
            continue;
        if (c == L'<') {
            const size_t close = text.find(L'>', i + 1);
            if (close != std::wstring::npos) {
                // The tag is tried on a copy, because flush still needs the old style for the text
                // before the tag, and a rejected tag must change nothing.
                Style next = style;
                bool lineBreak = false;
                if (ApplyTag(text.substr(i + 1, close - i - 1), next, lineBreak)) {
                    // The text so far keeps the style it was written in.
                    flush();
                    style = next;
                    if (lineBreak)
                        pendingBreak = true;
                    // Jumps to the closing bracket; the loop's increment then steps past it.
                    i = close;
                    continue;
                }
            }
        }
        // Unknown tags and a < without a > also arrive here. Only the bracket is added and
        // scanning goes on behind it, so "a < b" appears as written.
        current += c;
    }
    flush();
    return runs;
}

namespace {

struct PlacedRun {
    // Points into the vector of parsed runs, which must stay alive and unchanged while the lines
    // are in use.
    const TextRun* run;
    HFONT font;
    int width;
    int ascent;
};

struct Line {
    std::vector<PlacedRun> runs;
    int width = 0;
    int ascent = 0;
    int height = 0;
};

// The fonts of one drawing: the base font and its bold, italic and underlined variants.
class FontSet {
public:
    explicit FontSet(HFONT base) : base_(base) { GetObjectW(base, sizeof(logFont_), &logFont_); }

    HFONT Get(const TextRun& run) {
        // A style counts only if the base font lacks it, so bold text in an already bold font
        // needs no new font.
        const bool bold = run.bold && logFont_.lfWeight < FW_BOLD;
        const bool italic = run.italic && !logFont_.lfItalic;
        const bool underline = run.underline && !logFont_.lfUnderline;
        if (!bold && !italic && !underline)
            return base_;
        // Each combination is created once per drawing and stays owned by this set; callers must
        // not delete the handle.
        const auto key = std::make_tuple(bold, italic, underline);
        auto it = variants_.find(key);
        if (it == variants_.end()) {
            LOGFONTW variant = logFont_;
            if (bold)
                variant.lfWeight = FW_BOLD;
            if (italic)
                variant.lfItalic = TRUE;
            if (underline)
                variant.lfUnderline = TRUE;
            it = variants_.emplace(key, UniqueFont(CreateFontIndirectW(&variant))).first;
        }
        // If creation failed, the empty entry stays in the map and the base font stands in,
        // without another attempt.
        return it->second ? it->second.get() : base_;
    }

private:
    HFONT base_;
    LOGFONTW logFont_{};
    std::map<std::tuple<bool, bool, bool>, UniqueFont> variants_;
};

} // namespace

void DrawFormattedText(HDC dc, CPaintManagerUI& manager, RECT& rect, const std::wstring& text,
                       DWORD color, int font, UINT style, bool translate) {
    const std::wstring source = translate ? GetLanguageText(text.c_str()) : text;
    const std::vector<TextRun> runs = ParseFormattedText(source);
    const bool singleLine = (style & DT_SINGLELINE) != 0;

    SavedDCState state(dc);
    FontSet fonts(manager.GetFont(font));
    // Starts with one line, so lines.back() is valid for the first run.
    std::vector<Line> lines(1);
    for (const TextRun& run : runs) {
        if (run.lineBreak && !singleLine)
            lines.emplace_back();
        Line& line = lines.back();
        const HFONT runFont = fonts.Get(run);
        SelectObject(dc, runFont);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        std::wstring shown = run.text;
        // In single-line mode a break becomes a blank, so "a\nb" reads "a b". The blank is
        // measured here and has to be added again when drawing.
        if (run.lineBreak && singleLine)
            shown.insert(0, 1, L' ');
        SIZE extent{};
        if (!shown.empty())
            GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &extent);
        line.runs.push_back(PlacedRun{&run, runFont, static_cast<int>(extent.cx),
                                      static_cast<int>(metrics.tmAscent)});
        line.width += extent.cx;
        // The largest ascent becomes the line's common baseline, so runs in different fonts stand
        // level.
        line.ascent = std::max<int>(line.ascent, metrics.tmAscent);
        line.height = std::max<int>(line.height, metrics.tmHeight);
    }
    // A line with nothing on it (a break at the very start) is as high as the base font.
    SelectObject(dc, manager.GetFont(font));
    TEXTMETRICW baseMetrics{};
    GetTextMetricsW(dc, &baseMetrics);
    int width = 0, height = 0;
    for (Line& line : lines) {
        if (line.runs.empty()) {
            line.ascent = baseMetrics.tmAscent;
            line.height = baseMetrics.tmHeight;
        }
        width = std::max(width, line.width);
        height += line.height;
    }
    // Empty text still has the initial line, which has just been given the base font's height; its
    // size has to be zero.
    if (runs.empty())
        width = height = 0;

    // Measuring only: the top-left corner stays, and right and bottom move to fit. With left 10
    // and a widest line of 80, right becomes 90.
    if (style & DT_CALCRECT) {
        rect.right = rect.left + width;
        rect.bottom = rect.top + height;
        return;
    }

    IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
    SetBkMode(dc, TRANSPARENT);
    // With baseline alignment the y given to TextOutW is the baseline, which is why the line's
    // ascent is added to its top below.
    SetTextAlign(dc, TA_LEFT | TA_BASELINE);
    int y = rect.top;
    if (style & DT_VCENTER)
        y = rect.top + (rect.bottom - rect.top - height) / 2;
    else if (style & DT_BOTTOM)
        y = rect.bottom - height;
    for (size_t index = 0; index < lines.size(); ++index) {
        const Line& line = lines[index];
        // Each line is aligned by its own width, so centred lines of different lengths start at
        // different positions.
        int x = rect.left;
        if (style & DT_CENTER)
            x = rect.left + (rect.right - rect.left - line.width) / 2;
        else if (style & DT_RIGHT)
            x = rect.right - line.width;
        for (const PlacedRun& placed : line.runs) {
            std::wstring shown = placed.run->text;
            if (placed.run->lineBreak && singleLine)
                shown.insert(0, 1, L' ');
            SelectObject(dc, placed.font);
            // A colour set by a tag wins over the caller's colour.
            SetTextColor(dc, ToColorRef(placed.run->hasColor ? placed.run->color : color));
            if (!shown.empty())
                TextOutW(dc, x, y + line.ascent, shown.c_str(), static_cast<int>(shown.size()));
            // Advances by the measured width, which includes the blank that replaces a break.
            x += placed.width;
        }
        y += line.height;
    }
}

} // namespace WindowKit

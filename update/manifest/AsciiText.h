#pragma once
// ASCII text helpers shared by the manifest's code, the trust checks and the release tool: the
// letter case that file names and digest texts ignore, hex digits of digest bytes, and the
// segments of a relative path as Windows opens it. Portable: no Windows header.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A..Z to a..z; every other character, non-ASCII ones included, as it is.
template <typename Char> constexpr Char FoldAscii(Char c) {
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char>
bool EqualsIgnoringAsciiCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return EqualsIgnoringAsciiCase<char>(a, b);
}
inline bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
    return EqualsIgnoringAsciiCase<wchar_t>(a, b);
}

template <typename Char>
bool StartsWithIgnoringAsciiCase(std::basic_string_view<Char> text,
                                 std::basic_string_view<Char> prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringAsciiCase<Char>(text.substr(0, prefix.size()), prefix);
}

template <typename Char>
bool EndsWithIgnoringAsciiCase(std::basic_string_view<Char> text,
                               std::basic_string_view<Char> suffix) {
    return text.size() >= suffix.size() &&
           EqualsIgnoringAsciiCase<Char>(text.substr(text.size() - suffix.size()), suffix);
}

// The text with A..Z as a..z (a digest's hexadecimal digits, say).
std::string LowerAscii(std::string text);

// Two lower-case hex digits per byte, in order.
std::string LowerHex(const unsigned char* bytes, std::size_t count);

// The segments of a relative path as Windows opens them: split at either separator, each
// segment's trailing dots and blanks removed (Windows drops them from a name), and the segments
// that leaves empty ("", ".", " .") dropped.
std::vector<std::string_view> OpenedSegments(std::string_view path);

// A key for the file that a relative path opens: its OpenedSegments joined by backslashes, ASCII
// letters folded to lower case. It errs on both sides, so it serves only where neither harms:
// Windows drops trailing dots and blanks from the last name only ("Bin \x" is in another
// folder than "Bin\x"), which the key joins, and folds letters beyond ASCII, which it keeps apart.
std::string OpenedPathKey(std::string_view path);

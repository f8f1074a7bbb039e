/*
 * Folds ASCII case, writes bytes as hex and reduces relative paths to comparable keys, the key
 * being built from the trimmed segments.
 */
#include "update/manifest/AsciiText.h"

std::string LowerAscii(std::string text) {
    for (char& c : text)
        c = FoldAscii(c);
    return text;
}

std::string LowerHex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: 0x3F gives "3f".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> OpenedSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = path.size();
        std::size_t last = end;
        while (last > start && (path[last - 1] == '.' || path[last - 1] == ' '))
            --last;
        if (last > start)
            segments.push_back(path.substr(start, last - start));
        // Steps over the separator, or past the end after the last segment, which ends the loop.
        start = end + 1;
    }
    return segments;
}

// "Bin/./QOVA.EXE. " gives "bin\qova.exe". No segment is empty, so an empty key marks the first
// one.
std::string OpenedPathKey(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    for (std::string_view segment : OpenedSegments(path)) {
        if (!key.empty())
            key += '\\';
        for (char c : segment)
            key += FoldAscii(c);
    }
    return key;
}

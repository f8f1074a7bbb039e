#pragma once
// The URL base of a release (--url-base): which bases can start every file's Url, and how a
// file's Url is made from it. Portable: no Windows header.

#include <string>

namespace release_tool {

// Empty when the base can start every file's Url, else what is wrong with it: a scheme other
// than http:// or https:// (letter case ignored), no host, white space or a control character,
// or a query or fragment, which would swallow the file paths.
std::string UrlBaseProblem(const std::string& base);

// Whether the text is an http:// or https:// URL (letter case ignored).
bool IsHttpUrl(const std::string& text);

// The file at its manifest path below the base: a slash after the base unless it ends in one,
// then the path's segments, percent-encoded, joined by slashes.
std::string FileUrl(const std::string& base, const std::string& manifestPath);

// The object of that SHA-256 in an objects folder published at the base.
std::string ObjectUrl(const std::string& base, const std::string& sha256);

} // namespace release_tool

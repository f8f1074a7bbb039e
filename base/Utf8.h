#pragma once
// UTF-8 to and from the program's wide text, by the system's conversion: ill-formed sequences
// become U+FFFD, and unpaired surrogates likewise on the way out.

#include <string>
#include <string_view>

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// The strict forms, for text that must round-trip (a record read back): false for ill-formed
// input, with `out` cleared.
bool StrictWideFromUtf8(std::string_view text, std::wstring& out);
bool StrictUtf8FromWide(std::wstring_view text, std::string& out);

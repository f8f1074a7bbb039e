#pragma once
// UTF-8 to and from the program's wide text, by the system's conversion: ill-formed sequences
// become U+FFFD, and unpaired surrogates likewise on the way out.

#include <string>
#include <string_view>

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

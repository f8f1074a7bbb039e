#pragma once
// The release tool's file names and whole-file reads and writes. Every path the tool prints or
// writes is UTF-8 text; the platform's own form is made only at the file system call.
// Portable: no Windows header.

#include <filesystem>
#include <optional>
#include <string>

namespace release_tool {

std::filesystem::path FromUtf8(const std::string& text);
std::string ToUtf8(const std::filesystem::path& path);

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// Written under a temporary name beside it, then renamed over the file: a failed write leaves
// the previous file as it was.
bool WriteFileReplacing(const std::filesystem::path& path, const std::string& bytes);

} // namespace release_tool

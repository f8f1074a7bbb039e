#pragma once
// The release tool's file names and whole-file reads and writes. Every path the tool prints or
// writes is UTF-8 text; the platform's own form is made only at the file system call.
// Portable: no Windows header.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace release_tool {

std::filesystem::path FromUtf8(const std::string& text);
std::string ToUtf8(const std::filesystem::path& path);

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// The longest manifest the updater reads.
constexpr std::size_t kManifestLimit = 16 * 1024 * 1024;

// The file's bytes when it holds at most `limit` of them; else nothing, with `problem` saying
// why ("cannot be read", "longer than N bytes"). Never more than `limit` bytes are read.
std::optional<std::string> ReadFileUpTo(const std::filesystem::path& path, std::size_t limit,
                                        std::string& problem);

// Written under a temporary name beside it, then renamed over the file: a failed write leaves
// the previous file as it was. A path that names no plain file (a device, a pipe) is written
// as it is.
bool WriteFileReplacing(const std::filesystem::path& path, const std::string& bytes);

} // namespace release_tool

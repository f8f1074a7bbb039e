#pragma once
// The digest that identifies a version of a file: the MD5 of its whole contents, written as 32
// lower-case hexadecimal digits (narrow text, as the manifest writes it).

#include "update/Md5.h"

#include <optional>
#include <string>

// The digest text of the file's contents, or nothing when the file cannot be opened. The name
// is narrow, in the system's ANSI code page. The file is streamed, so memory does not depend on
// its size; a read error ends the input like the end of the file. The text is Md5ToHex of the
// digest bytes.
std::optional<std::string> GetFileMd5(const std::string& fileName);

// Whether the file's digest equals the expected text, ASCII letter case ignored; false when the
// file cannot be opened.
bool IsFileMd5Equal(const std::string& fileName, const std::string& expectedMd5);

// The narrow name in the system's ANSI code page under which the digest opens a file, or nothing
// when the code page cannot spell the path exactly: a default character or a best-fit
// look-alike (U+0101 as "a") would name another file.
std::optional<std::string> ToAnsiPath(const std::wstring& path);

// IsFileMd5Equal for a wide path; false when the path has no exact ANSI spelling.
bool IsPathMd5Equal(const std::wstring& path, const std::string& expectedMd5);

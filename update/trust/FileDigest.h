#pragma once
// The digest that identifies a version of a file: the MD5 of its whole contents, written as 32
// lower-case hexadecimal digits (narrow text, as the manifest writes it).

#include "update/manifest/Md5.h"

#include <optional>
#include <string>

// The digest text of the file's contents, or nothing when the file cannot be opened. The file
// is opened by its wide name, so any path Windows can name works. It is streamed, so memory
// does not depend on its size; a read error ends the input like the end of the file. The text
// is Md5ToHex of the digest bytes.
std::optional<std::string> GetFileMd5(const std::wstring& fileName);

// Whether the file's digest equals the expected text, ASCII letter case ignored; false when the
// file cannot be opened.
bool IsFileMd5Equal(const std::wstring& fileName, const std::string& expectedMd5);

// Whether a digest text equals the expected text, ASCII letter case ignored.
bool DigestTextEquals(const std::string& digest, const std::string& expected);

// The MD5 and the SHA-256 of the file's contents from one read of it (one open, not one for
// each), as GetFileMd5 and GetFileSha256 give them; nothing when it cannot be opened, or a read
// fails.
struct FileDigests {
    std::string md5;
    std::string sha256;
};
std::optional<FileDigests> GetFileMd5AndSha256(const std::wstring& fileName);

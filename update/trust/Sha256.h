#pragma once
// SHA-256 through the system's hash provider (CNG), for the manifest's optional Sha256 of a
// file: 64 hexadecimal digits, compared ignoring letter case.

#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <optional>
#include <string>

// One hash computation; bytes go in piece by piece. Move-only.
class CSha256 {
public:
    CSha256();
    ~CSha256();
    CSha256(CSha256&& other) noexcept;
    CSha256& operator=(CSha256&&) = delete;
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    // False once the provider has failed; the digest is then nothing.
    bool Update(const void* bytes, std::size_t size);
    // The digest in lower-case hexadecimal; ends the computation.
    std::optional<std::string> FinishHex();

private:
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

// The digest of a file's contents, or nothing when the file cannot be opened or read. Streamed:
// memory does not depend on the file's size.
std::optional<std::string> GetFileSha256(const std::wstring& path);

// Whether the file's digest equals the expected text, ASCII letter case ignored.
bool IsPathSha256Equal(const std::wstring& path, const std::string& expectedSha256);

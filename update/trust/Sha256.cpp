#include "update/trust/Sha256.h"

#include "base/UniqueHandle.h"
#include "update/manifest/AsciiText.h"

#include <memory>
#include <utility>

namespace {

// Under Wine each read is a system call into the Unix side; large pieces keep that cost small
// against the hashing itself.
constexpr DWORD kReadSize = 256 * 1024;

// Opened once for the process: the handle may be shared by threads, and opening a provider is
// costly.
BCRYPT_ALG_HANDLE Algorithm() {
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
        return opened;
    }();
    return algorithm;
}

} // namespace

CSha256::CSha256() {
    if (BCRYPT_ALG_HANDLE algorithm = Algorithm())
        if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash_, nullptr, 0, nullptr, 0, 0)))
            hash_ = nullptr;
}

CSha256::~CSha256() {
    if (hash_)
        BCryptDestroyHash(hash_);
}

CSha256::CSha256(CSha256&& other) noexcept : hash_(std::exchange(other.hash_, nullptr)) {}

bool CSha256::Update(const void* bytes, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (hash_ && size > 0) {
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(at), piece, 0))) {
            BCryptDestroyHash(hash_);
            hash_ = nullptr;
        }
        at += piece;
        size -= piece;
    }
    return hash_ != nullptr;
}

std::optional<std::string> CSha256::FinishHex() {
    if (!hash_)
        return std::nullopt;
    unsigned char digest[32];
    const bool done = BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest, sizeof digest, 0));
    BCryptDestroyHash(hash_);
    hash_ = nullptr;
    if (!done)
        return std::nullopt;
    return LowerHex(digest, sizeof digest);
}

std::optional<std::string> GetFileSha256(const std::wstring& path) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        return std::nullopt;
    // One buffer per thread, as for the MD5: allocating a large block per file is costly under
    // Wine.
    thread_local std::unique_ptr<unsigned char[]> buffer;
    if (!buffer)
        buffer.reset(new unsigned char[kReadSize]);
    CSha256 hash;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.get(), kReadSize, &got, nullptr))
            return std::nullopt;
        if (got == 0)
            break;
        if (!hash.Update(buffer.get(), got))
            return std::nullopt;
    }
    return hash.FinishHex();
}

bool IsPathSha256Equal(const std::wstring& path, const std::string& expectedSha256) {
    const std::optional<std::string> digest = GetFileSha256(path);
    return digest && EqualsIgnoringAsciiCase(*digest, expectedSha256);
}

#include "update/trust/FileDigest.h"

#include "update/manifest/AsciiText.h"
#include "base/UniqueHandle.h"
#include "update/trust/Sha256.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::size_t kReadSize = 1024;
// Under the 1024-byte reads the stream fetches this much per system read; with the default
// 4 KiB buffer the system reads cost about a tenth of the throughput on a large file.
constexpr std::size_t kStreamBufferSize = 256 * 1024;

} // namespace

std::optional<std::string> GetFileMd5(const std::wstring& fileName) {
    // One buffer per thread, kept for the thread's life: a check hashes thousands of files, and
    // under Wine allocating and freeing a block this size costs about as much as hashing a
    // 100 KiB file. The stream is closed before the function returns, so the next call may
    // reuse it.
    thread_local std::unique_ptr<char[]> streamBuffer;
    UniqueFile file(_wfopen(fileName.c_str(), L"rb"));
    if (!file)
        return std::nullopt;
    if (!streamBuffer)
        streamBuffer.reset(new char[kStreamBufferSize]);
    std::setvbuf(file.get(), streamBuffer.get(), _IOFBF, kStreamBufferSize);

    Md5State state;
    Md5Init(state);
    unsigned char chunk[kReadSize];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        if (got == 0)
            break;
        Md5Update(state, chunk, got);
        if (std::ferror(file.get()))
            break;
    }
    return Md5ToHex(Md5Final(state));
}

bool IsFileMd5Equal(const std::wstring& fileName, const std::string& expectedMd5) {
    const std::optional<std::string> digest = GetFileMd5(fileName);
    return digest && EqualsIgnoringAsciiCase(*digest, expectedMd5);
}

bool DigestTextEquals(const std::string& digest, const std::string& expected) {
    return EqualsIgnoringAsciiCase(digest, expected);
}

std::optional<FileDigests> GetFileMd5AndSha256(const std::wstring& fileName) {
    UniqueFileHandle file(CreateFileW(fileName.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        return std::nullopt;
    // Kept per thread, as the stream buffer above.
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer.reset(new char[kStreamBufferSize]);
    Md5State md5;
    Md5Init(md5);
    CSha256 sha256;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.get(), static_cast<DWORD>(kStreamBufferSize), &got,
                      nullptr))
            return std::nullopt;
        if (got == 0)
            break;
        Md5Update(md5, buffer.get(), got);
        if (!sha256.Update(buffer.get(), got))
            return std::nullopt;
    }
    std::optional<std::string> sha256Text = sha256.FinishHex();
    if (!sha256Text)
        return std::nullopt;
    return FileDigests{Md5ToHex(Md5Final(md5)), std::move(*sha256Text)};
}

#pragma once
// Hashing the release's files: MD5 always, SHA-256 when asked for, in one streaming read each,
// with the progress on standard error; and the same digests of bytes in memory. SHA-256 comes
// from Sha256Stream.h.

#include "tools/make-manifest/Sha256Stream.h"
#include "update/manifest/Md5.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace release_tool {

// Files hashed, bytes and rate on standard error, at most once a second, and a last line.
class CProgress {
public:
    CProgress(bool quiet, std::size_t files, unsigned long long bytes);

    void AddBytes(std::size_t bytes);
    void FileDone() { ++files_; }
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    double Seconds(Clock::time_point now) const;
    unsigned long long Rate(Clock::time_point now) const;

    bool quiet_;
    std::size_t totalFiles_, files_ = 0;
    unsigned long long totalBytes_, bytes_ = 0;
    Clock::time_point start_, lastShown_;
};

struct FileDigest {
    std::string md5;
    std::string sha256; // only when asked for
    unsigned long long size = 0;
};

// The digests of bytes fed in pieces of any size.
class CDigestStream {
public:
    explicit CDigestStream(bool withSha256 = true);
    void Update(const void* bytes, std::size_t size);
    // Nothing when the SHA-256 provider failed.
    std::optional<FileDigest> Finish();

private:
    Md5State md5_;
    std::optional<CSha256Stream> sha256_;
    unsigned long long size_ = 0;
};

// The digests of bytes in memory, the SHA-256 included.
std::optional<FileDigest> DigestOf(const std::string& bytes);

// Nothing when the file cannot be opened or read to its end. Memory does not grow with the
// file.
std::optional<FileDigest> HashFile(const std::filesystem::path& path, CProgress& progress,
                                   bool withSha256 = false);

} // namespace release_tool

/*
 * Hashes a file in one pass, feeding each piece to MD5 and, on request, to SHA-256, and counts the
 * bytes for the digest's size and the progress lines. HashFile makes a new CDigestStream for its
 * file but takes the CProgress from its caller, so the counts can run over a whole release. A
 * stream is fed with Update and closed once with Finish.
 */
#include "tools/make-manifest/Hashing.h"

#include "tools/make-manifest/Console.h"

#include <cstdio>
#include <fstream>
#include <vector>

namespace release_tool {

CProgress::CProgress(bool quiet, std::size_t files, unsigned long long bytes)
    : quiet_(quiet), totalFiles_(files), totalBytes_(bytes), start_(Clock::now()),
      lastShown_(start_) {}

void CProgress::AddBytes(std::size_t bytes) {
    // Counted before the quiet test, so the count is right in either mode.
    bytes_ += bytes;
    if (quiet_)
        return;
    const Clock::time_point now = Clock::now();
    if (now - lastShown_ >= std::chrono::seconds(1)) {
        lastShown_ = now;
        std::fprintf(stderr, "make-manifest: hashed %zu of %zu files, %s of %s, %s/s\n", files_,
                     totalFiles_, Mebibytes(bytes_).c_str(), Mebibytes(totalBytes_).c_str(),
                     Mebibytes(Rate(now)).c_str());
    }
}

void CProgress::Finish() {
    if (quiet_)
        return;
    const Clock::time_point now = Clock::now();
    std::fprintf(stderr, "make-manifest: hashed %zu files, %s in %.1f s, %s/s\n", files_,
                 Mebibytes(bytes_).c_str(), Seconds(now), Mebibytes(Rate(now)).c_str());
}

double CProgress::Seconds(Clock::time_point now) const {
    return std::chrono::duration<double>(now - start_).count();
}

unsigned long long CProgress::Rate(Clock::time_point now) const {
    const double seconds = Seconds(now);
    // The first call can come before the clock has moved, and a division by zero would give a
    // value that does not fit the integer. 6000 bytes in 4 seconds give 1500.
    return seconds > 0 ? static_cast<unsigned long long>(bytes_ / seconds) : 0;
}

CDigestStream::CDigestStream(bool withSha256) {
    Md5Init(md5_);
    if (withSha256)
        sha256_.emplace();
}

void CDigestStream::Update(const void* bytes, std::size_t size) {
    Md5Update(md5_, bytes, size);
    if (sha256_)
        sha256_->Update(bytes, size);
    size_ += size;
}

std::optional<FileDigest> CDigestStream::Finish() {
    FileDigest digest;
    digest.md5 = Md5ToHex(Md5Final(md5_));
    digest.size = size_;
    if (sha256_) {
        // A failed SHA-256 drops the MD5 too, so an empty sha256 in a result means that it was not
        // asked for.
        std::optional<std::string> hex = sha256_->FinishHex();
        if (!hex)
            return std::nullopt;
        digest.sha256 = std::move(*hex);
    }
    return digest;
}

std::optional<FileDigest> DigestOf(const std::string& bytes) {
    CDigestStream digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.Finish();
}

std::optional<FileDigest> HashFile(const std::filesystem::path& path, CProgress& progress,
                                   bool withSha256) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<char> buffer(64 * 1024);
    CDigestStream digest(withSha256);
    // The last read usually comes up short and marks the stream as failed, but its bytes still
    // count, hence gcount. A file of 150000 bytes gives pieces of 65536, 65536 and 18928.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        digest.Update(buffer.data(), got);
        progress.AddBytes(got);
    }
    // A normal end of file does not set bad, so this picks out real read errors.
    if (in.bad())
        return std::nullopt;
    std::optional<FileDigest> done = digest.Finish();
    if (done)
        progress.FileDone();
    return done;
}

} // namespace release_tool

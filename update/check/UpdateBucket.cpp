/*
 * Gives an install folder its lasting number: the file's first bytes are read and parsed, and when
 * either step yields nothing a new number is drawn and written out. The caller's variable is set
 * only once a number has been read back or stored, so on failure it keeps its old value.
 */
#include "update/check/UpdateBucket.h"

#include "base/UniqueHandle.h"
#include "base/WholeFile.h"
#include "update/manifest/OwnFiles.h"
#include "update/manifest/Rollout.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

namespace {

// "99\r\n" and one byte more, to tell a longer file from a bucket.
constexpr DWORD kReadBytes = 5;

// Nothing when the file is not there or cannot be read: both are drawn again.
std::optional<std::string> ReadHead(const std::wstring& path) {
    const UniqueFileHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::nullopt;
    char bytes[kReadBytes];
    DWORD got = 0, total = 0;
    // A failed read ends the loop as the end of the file does; the parser judges whatever bytes
    // came.
    while (total < kReadBytes &&
           ReadFile(file.get(), bytes + total, kReadBytes - total, &got, nullptr) && got > 0)
        total += got;
    return std::string(bytes, total);
}

} // namespace

// The range is not checked here: 100 would give five characters, which the parser refuses.
std::string FormatUpdateBucket(int bucket) {
    return std::to_string(bucket) + "\r\n";
}

std::optional<int> ParseUpdateBucket(std::string_view text) {
    // Tested first because on a shorter text size() - 2 would wrap and substr would throw. One or
    // two digits remain, so the result cannot pass 99.
    if (text.size() < 3 || text.size() > 4 || text.substr(text.size() - 2) != "\r\n")
        return std::nullopt;
    const std::string_view digits = text.substr(0, text.size() - 2);
    int bucket = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        bucket = bucket * 10 + (c - '0');
    }
    // "07" is refused, but a lone "0" is bucket 0.
    if (digits.size() == 2 && digits[0] == '0')
        return std::nullopt; // a leading zero: not the form the updater writes
    return bucket;
}

std::wstring UpdateBucketFile(const std::wstring& installDir) {
    // Widens the narrow constant character by character, which suits ASCII only.
    return installDir +
           std::wstring(kUpdateBucketPath, kUpdateBucketPath + std::strlen(kUpdateBucketPath));
}

bool DrawUpdateBucket(int& bucket) {
    // A byte below 200 gives each bucket twice, so none is more likely than another.
    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned char bytes[16];
        if (!BCRYPT_SUCCESS(
                BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        // The first byte that fits decides: 230 is skipped, 137 gives 37.
        for (unsigned char byte : bytes)
            if (byte < 2 * kBucketCount) {
                bucket = byte % kBucketCount;
                return true;
            }
    }
    return false;
}

Outcome LoadUpdateBucket(const std::wstring& path, int& bucket) {
    if (const std::optional<std::string> head = ReadHead(path))
        if (const std::optional<int> kept = ParseUpdateBucket(*head)) {
            bucket = *kept;
            return {};
        }
    int drawn = 0;
    if (!DrawUpdateBucket(drawn))
        return Outcome(Failure::Unreadable, 0, L"the system's random source gave no number");
    if (!WriteWholeFile(path, FormatUpdateBucket(drawn))) {
        // Read at once, before building the text can change the thread's last error.
        const DWORD error = GetLastError();
        return Outcome(Failure::CannotWrite, error,
                       L"it cannot be written (system error " + std::to_wstring(error) + L")");
    }
    bucket = drawn;
    return {};
}

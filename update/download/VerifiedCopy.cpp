#include "update/download/VerifiedCopy.h"

#include "base/Utf8.h"
#include "update/manifest/AsciiText.h"
#include "update/trust/CodeSignature.h"
#include "update/trust/FileDigest.h"

#include <optional>

Outcome VerifyCopy(const UpdateFileEntry& entry, const std::optional<FileDigests>& known) {
    std::optional<std::string> md5;
    std::optional<std::string> sha256;
    if (known) {
        md5 = known->md5;
        if (!entry.sha256.empty())
            sha256 = known->sha256;
    } else if (entry.sha256.empty()) {
        md5 = GetFileMd5(entry.tempPath);
    } else if (const std::optional<FileDigests> digests = GetFileMd5AndSha256(entry.tempPath)) {
        md5 = digests->md5;
        sha256 = digests->sha256;
    }
    if (!md5)
        return {Failure::Unreadable, 0, L"the copy cannot be read"};
    if (!DigestTextEquals(*md5, entry.checksum))
        // The manifest's text is bounded by the record; a hostile one shows as it was written.
        return {Failure::Mismatch, 0,
                L"MD5 " + WideFromUtf8(*md5) + L" is not " + WideFromUtf8(entry.checksum)};
    if (sha256 && !DigestTextEquals(*sha256, entry.sha256))
        return {Failure::Mismatch, 0, L"SHA-256 does not match"};
    return JudgeCode(entry.tempPath);
}

bool IsVerifiedCopy(const UpdateFileEntry& entry) {
    return VerifyCopy(entry, std::nullopt).ok();
}

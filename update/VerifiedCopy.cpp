#include "update/VerifiedCopy.h"

#include "base/Utf8.h"
#include "update/manifest/AsciiText.h"
#include "update/trust/CodeSignature.h"
#include "update/trust/FileDigest.h"
#include "update/trust/Sha256.h"

#include <optional>

bool IsVerifiedCopy(const UpdateFileEntry& entry) {
    if (entry.sha256.empty())
        return IsFileMd5Equal(entry.tempPath, entry.checksum) && IsTrustedCode(entry.tempPath);
    // Both digests from one read of the copy.
    const std::optional<FileDigests> digests = GetFileMd5AndSha256(entry.tempPath);
    return digests && DigestTextEquals(digests->md5, entry.checksum) &&
           DigestTextEquals(digests->sha256, entry.sha256) && IsTrustedCode(entry.tempPath);
}

std::wstring CopyProblem(const UpdateFileEntry& entry) {
    const std::optional<std::string> md5 = GetFileMd5(entry.tempPath);
    if (!md5)
        return L"the copy cannot be read";
    if (!EqualsIgnoringAsciiCase(*md5, entry.checksum))
        // The manifest's text is bounded by the record; a hostile one shows as it was written.
        return L"MD5 " + WideFromUtf8(*md5) + L" is not " + WideFromUtf8(entry.checksum);
    if (!entry.sha256.empty() && !IsPathSha256Equal(entry.tempPath, entry.sha256))
        return L"SHA-256 does not match";
    return CodeTrustProblem(entry.tempPath);
}

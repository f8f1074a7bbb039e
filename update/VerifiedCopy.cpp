#include "update/VerifiedCopy.h"

#include "update/trust/CodeSignature.h"
#include "update/trust/FileDigest.h"
#include "update/trust/Sha256.h"

bool IsVerifiedCopy(const UpdateFileEntry& entry) {
    return IsFileMd5Equal(entry.tempPath, entry.checksum) &&
           (entry.sha256.empty() || IsPathSha256Equal(entry.tempPath, entry.sha256)) &&
           IsTrustedCode(entry.tempPath);
}

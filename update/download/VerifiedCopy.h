#pragma once
// The one test a copy in the temporary folder passes before it is installed or handed over,
// whether it was just downloaded, built from a patch or found waiting: its MD5 equals the
// entry's checksum, its SHA-256 equals the entry's Sha256 when the manifest gives one, and an
// executable or library carries the publisher's signature (JudgeCode).

#include "base/Outcome.h"
#include "update/UpdateTypes.h"
#include "update/trust/FileDigest.h"

#include <optional>

// Done, or why not in the words of a log record: Unreadable ("the copy cannot be read"),
// Mismatch ("MD5 <got> is not <expected>", "SHA-256 does not match") or Untrusted ("not
// signed", ...). `known`: the copy's digests as it was written (CopyDigest.h), so that only the
// code signature test reads it; without them one read of the copy gives both digests.
Outcome VerifyCopy(const UpdateFileEntry& entry, const std::optional<FileDigests>& known);

// Its face: the copy passes.
bool IsVerifiedCopy(const UpdateFileEntry& entry);

#pragma once
// The one test a copy in the temporary folder passes before it is installed or handed over,
// whether it was just downloaded or was found waiting: its MD5 equals the entry's checksum, its
// SHA-256 equals the entry's Sha256 when the manifest gives one, and an executable or library
// carries the publisher's signature (IsTrustedCode).

#include "update/UpdateTypes.h"

#include <string>

bool IsVerifiedCopy(const UpdateFileEntry& entry);

// Why the copy fails that test, in the words of a log record ("MD5 <got> is not <expected>",
// "SHA-256 does not match", "not signed", ...); empty when it passes.
std::wstring CopyProblem(const UpdateFileEntry& entry);

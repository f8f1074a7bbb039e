#pragma once
// The one test a copy in the temporary folder passes before it is installed or handed over,
// whether it was just downloaded or was found waiting: its MD5 equals the entry's checksum, its
// SHA-256 equals the entry's Sha256 when the manifest gives one, and an executable or library
// carries the publisher's signature (IsTrustedCode).

#include "update/UpdateTypes.h"

bool IsVerifiedCopy(const UpdateFileEntry& entry);

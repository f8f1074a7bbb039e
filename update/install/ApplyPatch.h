#pragma once
// Builds a file from a patch: one Zstandard frame made with the whole old version of the file
// as its reference prefix, as `zstd --patch-from=OLD NEW` writes it at any level. Memory stays
// small whatever the sizes: the old file is read through a read-only mapping of it, the new one
// is written through a mapping of the output file, which the decoder also reads back as its
// window, and the patch streams through a buffer of one block. The old file is opened for
// reading with every sharing allowed, so a file in use, a running program included, can be the
// reference; it is never written.

#include "base/CopyObserver.h"
#include "base/Outcome.h"
#include "update/install/PatchFrame.h"

#include <string>

// Decodes the patch at `patchPath` against the file at `referencePath` into `outputPath`,
// created anew. `expectedSize` is the new file's size when known (the manifest's Size), else 0;
// a frame that states another size fails. Done, or what failed, in the words of a log record
// ("the patch does not decode: Corrupted block detected"): Unreadable (the installed file or the
// patch), TooLong (a file above kMaxPatchedFileBytes), Undecodable (a frame the updater does not
// apply, or one that does not decode), CannotWrite or OutOfMemory; `why` (may be null) gets the
// rule a frame broke, as the release tool's check names it. On any failure no file is left at
// `outputPath`. Done says only that the frame decoded: the caller verifies the file.
// `observer` (may be null) is told the new file starts, then given its bytes as they are
// decoded, so that it can be hashed without another read.
Outcome ApplyPatch(const std::wstring& referencePath, const std::wstring& patchPath,
                   const std::wstring& outputPath, unsigned long long expectedSize,
                   PatchFailure* why = nullptr, ICopyObserver* observer = nullptr);

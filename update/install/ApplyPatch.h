#pragma once
// Builds a file from a patch: one Zstandard frame made with the whole old version of the file
// as its reference prefix, as `zstd --patch-from=OLD NEW` writes it at any level. Memory stays
// small whatever the sizes: the old file is read through a read-only mapping of it, the new one
// is written through a mapping of the output file, which the decoder also reads back as its
// window, and the patch streams through a buffer of one block. The old file is opened for
// reading with every sharing allowed, so a file in use, a running program included, can be the
// reference; it is never written.

#include "update/install/PatchFrame.h"

#include <string>

struct PatchOutcome {
    PatchFailure failure = PatchFailure::None;
    unsigned long error = 0; // the system error of the call that failed, 0 when none
    std::string detail;      // the decoder's reason for Decode and NotOneFrame, else empty
    unsigned long long outputBytes = 0; // the new file's size when it was built
};

// Decodes the patch at `patchPath` against the file at `referencePath` into `outputPath`,
// created anew. `expectedSize` is the new file's size when known (the manifest's Size), else 0;
// a frame that states another size fails. On any failure no file is left at `outputPath`. The
// result says only that the frame decoded: the caller verifies the file.
PatchOutcome ApplyPatch(const std::wstring& referencePath, const std::wstring& patchPath,
                        const std::wstring& outputPath, unsigned long long expectedSize);

// The failure in words, for a log record ("the patch does not decode: Corrupted block
// detected").
std::wstring DescribePatchFailure(const PatchOutcome& outcome);

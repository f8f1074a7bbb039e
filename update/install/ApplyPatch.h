#pragma once
// Builds a file from a patch: one Zstandard frame made with the whole old version of the file
// as its reference prefix, as `zstd --patch-from=OLD NEW` writes it at any level. Memory stays
// small whatever the sizes: the old file is read through a read-only mapping of it, the new one
// is written through a mapping of the output file, which the decoder also reads back as its
// window, and the patch streams through a buffer of one block. The old file is opened for
// reading with every sharing allowed, so a file in use, a running program included, can be the
// reference; it is never written.

#include <string>

// The largest old or new file a patch is applied to. Both are mapped whole, in a 32-bit process
// without the large-address flag (2 GiB of address space).
constexpr unsigned long long kMaxPatchedFileBytes = 256ULL << 20;
// The decoder's window limit, set explicitly (the library's default refuses windows above
// 128 MiB): `--patch-from` gives a file of kMaxPatchedFileBytes a window of 2^29 bytes when the
// frame does not state its size. The window costs no memory here, the output being the window.
constexpr int kPatchWindowLogMax = 29;

enum class PatchFailure {
    None,
    ReferenceUnreadable, // the old file cannot be opened, measured or mapped
    ReferenceTooLarge,   // the old file is larger than kMaxPatchedFileBytes
    PatchUnreadable,     // the patch file cannot be opened or read
    NotOneFrame,         // no frame header, a skippable frame, a frame cut short, or bytes after it
    SizeUnknown,         // neither the frame nor the caller gives the new file's size
    SizeDiffers,         // the frame's size, or what it decodes to, is not the expected size
    TooLarge,            // the new file would be larger than kMaxPatchedFileBytes
    Decode,              // the decoder refused the frame (detail: its reason)
    OutputFailed,        // the new file cannot be created, sized or mapped
    OutOfMemory,         // no decoder or buffer could be had
};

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

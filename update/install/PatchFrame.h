#pragma once
// The rules a patch must keep for the updater to apply it, shared by ApplyPatch and the release
// tool's check of its patches, so that both judge a patch alike: one Zstandard frame, made with
// the whole old version of the file as its reference prefix, whose new size is known and within
// kMaxPatchedFileBytes and whose window is within 2^kPatchWindowLogMax. Portable: no Windows
// header, so the native release tool builds it with Debian's libzstd. Zstandard's advanced API
// (ZSTD_STATIC_LINKING_ONLY) must be on in the build.

#include <zstd.h>

#include <cstddef>
#include <functional>
#include <string>

// The largest old or new file a patch is applied to. Both are mapped whole, in a 32-bit process
// without the large-address flag (2 GiB of address space).
constexpr unsigned long long kMaxPatchedFileBytes = 256ULL << 20;
// The decoder's window limit, set explicitly (the library's default refuses windows above
// 128 MiB): `--patch-from` gives a file of kMaxPatchedFileBytes a window of 2^29 bytes when the
// frame does not state its size.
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

// The frame header at the start of a patch, judged.
struct PatchFrameHeader {
    PatchFailure failure = PatchFailure::None; // None, NotOneFrame, SizeUnknown, SizeDiffers or
                                               // TooLarge
    std::string detail;                        // why it is NotOneFrame
    unsigned long long size = 0;               // the new file's size, when None
};

// `start` holds the patch's first `bytes` bytes: ZSTD_FRAMEHEADERSIZE_MAX or more, or the whole
// patch. `expectedSize` is the new file's size when known (the manifest's Size), else 0: a frame
// that does not state its size takes it, one that states another fails.
PatchFrameHeader ReadPatchFrameHeader(const void* start, std::size_t bytes,
                                      unsigned long long expectedSize);

// Sets a fresh decoder up for a patch: the window limit, and the old version as the frame's
// prefix (it must stay in place until the frame is decoded). A Zstandard result code.
std::size_t PreparePatchDecoder(ZSTD_DCtx* decoder, const void* reference,
                                std::size_t referenceSize);

// What decoding a frame came to: None, PatchUnreadable, NotOneFrame, SizeDiffers or Decode
// (with the decoder's reason).
struct PatchFrameDecode {
    PatchFailure failure = PatchFailure::None;
    std::string detail;
};

// Puts the patch's next piece in `input`, an empty one at its end; false when it cannot be read.
using PatchPieceReader = std::function<bool(ZSTD_inBuffer& input)>;

// Decodes the rest of the patch into `output`, exactly `size` bytes: the new size that
// ReadPatchFrameHeader gave for the frame that starts in `input`, the first piece. `decoder`
// is prepared (PreparePatchDecoder); `output` becomes its window (ZSTD_d_stableOutBuffer), so
// it allocates none of its own, whatever window the frame asks for. Fails for a frame that
// decodes to another size, that the patch ends inside, or after which the patch has more bytes.
// `produced` (may be empty) is given each stretch of `output` as it is decoded, in order.
using PatchOutputSink = std::function<void(const char* bytes, std::size_t size)>;
PatchFrameDecode DecodePatchFrame(ZSTD_DCtx* decoder, ZSTD_inBuffer& input,
                                  const PatchPieceReader& readPiece, void* output, std::size_t size,
                                  const PatchOutputSink& produced = {});

// The failures that the frame itself causes, in words ("the patch does not decode: Corrupted
// block detected"); empty for the others, whose words depend on where the files are.
std::string DescribePatchFrameFailure(PatchFailure failure, const std::string& detail);

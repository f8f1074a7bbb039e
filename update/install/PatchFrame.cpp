/*
 * Judges a patch's frame header, decodes the frame against the old file and puts a failure into
 * words. The header check comes first, since it settles the size of the output that decoding
 * needs. PreparePatchDecoder must then run before DecodePatchFrame on the same decoder, which
 * carries the window limit and the reference from one to the other. Failures travel as a
 * PatchFailure with an optional detail, from which the text is made.
 */
#include "update/install/PatchFrame.h"

#include <zstd_errors.h>

PatchFrameHeader ReadPatchFrameHeader(const void* start, std::size_t bytes,
                                      unsigned long long expectedSize) {
    PatchFrameHeader judged;
    auto fail = [&](PatchFailure failure, std::string detail = {}) {
        judged.failure = failure;
        judged.detail = std::move(detail);
        return judged;
    };
    ZSTD_frameHeader header{};
    const std::size_t result = ZSTD_getFrameHeader(&header, start, bytes);
    if (ZSTD_isError(result))
        return fail(PatchFailure::NotOneFrame, ZSTD_getErrorName(result));
    // Neither an error nor 0 is the number of bytes the header needs, more than were given.
    if (result != 0)
        return fail(PatchFailure::NotOneFrame, "the patch ends inside its frame header");
    // Refused before the size is read: for a skippable frame that field holds the length of the
    // data to skip.
    if (header.frameType != ZSTD_frame)
        return fail(PatchFailure::NotOneFrame, "a skippable frame");
    const bool sizeStated = header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN;
    // An expected size of 0 means unknown, so a frame that states 0 bytes passes here as an empty
    // file.
    if (!sizeStated && expectedSize == 0)
        return fail(PatchFailure::SizeUnknown);
    if (sizeStated && expectedSize != 0 && header.frameContentSize != expectedSize)
        return fail(PatchFailure::SizeDiffers);
    const unsigned long long size = sizeStated ? header.frameContentSize : expectedSize;
    if (size > kMaxPatchedFileBytes)
        return fail(PatchFailure::TooLarge);
    judged.size = size;
    return judged;
}

// Returns zstd's own code, to be tested with ZSTD_isError. The decoder refers to the reference
// without copying it, so those bytes must stay readable until decoding ends. The prefix serves one
// frame only; another frame needs this call again.
std::size_t PreparePatchDecoder(ZSTD_DCtx* decoder, const void* reference,
                                std::size_t referenceSize) {
    // A streaming decoder refuses a frame whose window is above its limit, and a window that
    // reaches over a whole old file can pass the default one.
    const std::size_t set =
        ZSTD_DCtx_setParameter(decoder, ZSTD_d_windowLogMax, kPatchWindowLogMax);
    if (ZSTD_isError(set))
        return set;
    return ZSTD_DCtx_refPrefix(decoder, reference, referenceSize);
}

// `input` may already hold the first bytes of the patch. Whenever it is used up, `readPiece`
// refills it, and a size of 0 after that means the patch has ended.
PatchFrameDecode DecodePatchFrame(ZSTD_DCtx* decoder, ZSTD_inBuffer& input,
                                  const PatchPieceReader& readPiece, void* output, std::size_t size,
                                  const PatchOutputSink& produced) {
    auto fail = [](PatchFailure failure, std::string detail = {}) {
        return PatchFrameDecode{failure, std::move(detail)};
    };
    auto decoderFailed = [&](std::size_t code) {
        // Only a frame that does not state its size can want more room than the expected size.
        if (ZSTD_getErrorCode(code) == ZSTD_error_dstSize_tooSmall)
            return fail(PatchFailure::SizeDiffers);
        return fail(PatchFailure::Decode, ZSTD_getErrorName(code));
    };
    // The decoder then writes straight into `output` without a window buffer of its own, so `out`
    // must stay the same, and the bytes already decoded unchanged, between calls.
    const std::size_t stable = ZSTD_DCtx_setParameter(decoder, ZSTD_d_stableOutBuffer, 1);
    if (ZSTD_isError(stable))
        return decoderFailed(stable);
    static char noBytes;
    ZSTD_outBuffer out{size > 0 ? output : &noBytes, size, 0};
    for (;;) {
        const std::size_t inBefore = input.pos, outBefore = out.pos;
        const std::size_t result = ZSTD_decompressStream(decoder, &out, &input);
        if (ZSTD_isError(result))
            return decoderFailed(result);
        // Passes on just the new bytes: if the position goes from 100 to 164, the sink gets 64
        // bytes from offset 100.
        if (produced && out.pos > outBefore)
            produced(static_cast<const char*>(out.dst) + outBefore, out.pos - outBefore);
        if (result == 0)
            break; // the frame is whole, its checksum (when it has one) checked
        if (input.pos == input.size) {
            if (!readPiece(input))
                return fail(PatchFailure::PatchUnreadable);
            if (input.size == 0)
                return fail(PatchFailure::NotOneFrame, "the patch ends inside its frame");
        } else if (input.pos == inBefore && out.pos == outBefore) {
            // Input left, no room to put what it makes: the frame decodes to more than `size`.
            return fail(PatchFailure::SizeDiffers);
        }
    }
    // A patch is one frame: anything after it would be read by nobody.
    if (input.pos < input.size)
        return fail(PatchFailure::NotOneFrame, "bytes after the frame");
    // The frame may end exactly where a piece does, so only another read shows whether more
    // follows.
    if (!readPiece(input))
        return fail(PatchFailure::PatchUnreadable);
    if (input.size != 0)
        return fail(PatchFailure::NotOneFrame, "bytes after the frame");
    // A frame that states no size can also end early: 900 bytes decoded where 1000 were expected
    // fails here.
    if (out.pos != size)
        return fail(PatchFailure::SizeDiffers);
    return {};
}

// `detail` is used for NotOneFrame and Decode only; PatchUnreadable has no case and gives an empty
// text.
std::string DescribePatchFrameFailure(PatchFailure failure, const std::string& detail) {
    switch (failure) {
    case PatchFailure::NotOneFrame:
        return "the patch is not one Zstandard frame: " + detail;
    case PatchFailure::SizeUnknown:
        return "neither the patch nor the manifest gives the file's size";
    case PatchFailure::SizeDiffers:
        return "the patch does not give the file's Size";
    case PatchFailure::TooLarge:
        return "the new file would be larger than 256 MiB";
    case PatchFailure::Decode:
        return "the patch does not decode: " + detail;
    default:
        return {};
    }
}

/*
 * Proves that each patch in a manifest rebuilds the new file from the old versions it claims to
 * start from. CheckPatches finds a patch's object, verifies its bytes, looks up matching old
 * entries in the previous releases and hands each distinct old version to DecodePatch. That
 * decodes in memory and returns digests, which are compared with the manifest's. Problems are
 * collected as report lines, and one bad patch does not stop the check of the others.
 */
#include "tools/make-manifest/PatchCheck.h"

#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Hashing.h"
#include "tools/make-manifest/ObjectStore.h"
#include "update/manifest/AsciiText.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <set>

namespace fs = std::filesystem;

namespace release_tool {

namespace {

struct DecoderFree {
    void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};

// An old version that a Patch may start from: an entry of a previous release.
struct OldEntry {
    // `release` points into the caller's list of previous releases, which must stay alive and
    // unchanged while the entry is used.
    const PreviousRelease* release;
    const ManifestItem* item;
};

// The entries of the previous releases at the item's path whose Checksum is the Patch's From.
std::vector<OldEntry> OldEntriesOf(const ManifestItem& item, const ManifestPatch& patch,
                                   const std::vector<PreviousRelease>& previous) {
    std::vector<OldEntry> found;
    for (const PreviousRelease& release : previous) {
        // The lookup is by the new item's path, so an old file with the right Checksum at another
        // path is not found. The same version in several releases gives several entries;
        // CheckPatches sorts out the repeats.
        const ManifestItem* old = release.ItemAt(item.path);
        if (old && EqualsIgnoringAsciiCase(old->checksum, patch.from))
            found.push_back({&release, old});
    }
    return found;
}

} // namespace

// The work goes from cheap to costly: the reference's size, the first piece of the patch, its
// frame header, and only then the decoder and the output buffer. Size and digests are set at the
// very end, so after a failure they still have their initial values.
DecodedPatch DecodePatch(std::istream& patch, const std::string& reference,
                         unsigned long long expectedSize) {
    DecodedPatch decoded;
    auto fail = [&](PatchFailure failure, std::string detail = {}) {
        decoded.failure = failure;
        decoded.detail = std::move(detail);
        return decoded;
    };
    if (reference.size() > kMaxPatchedFileBytes)
        return fail(PatchFailure::ReferenceTooLarge);
    std::vector<char> in(ZSTD_DStreamInSize());
    // At the end of the file this succeeds with a piece of size 0; only a real read error returns
    // false. Each call overwrites the buffer, so the piece before must be used up by then.
    auto readPiece = [&](ZSTD_inBuffer& input) {
        patch.read(in.data(), static_cast<std::streamsize>(in.size()));
        if (patch.bad())
            return false;
        input = {in.data(), static_cast<std::size_t>(patch.gcount()), 0};
        return true;
    };
    ZSTD_inBuffer input{};
    if (!readPiece(input))
        return fail(PatchFailure::PatchUnreadable);
    // The header is read from the first piece without moving the input's position, so
    // DecodePatchFrame below starts again at the first byte of the frame.
    const PatchFrameHeader header = ReadPatchFrameHeader(input.src, input.size, expectedSize);
    if (header.failure != PatchFailure::None)
        return fail(header.failure, header.detail);

    std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder(ZSTD_createDCtx());
    if (!decoder)
        return fail(PatchFailure::OutOfMemory);
    const std::size_t prepared =
        PreparePatchDecoder(decoder.get(), reference.data(), reference.size());
    if (ZSTD_isError(prepared))
        return fail(PatchFailure::Decode, ZSTD_getErrorName(prepared));
    // One buffer of the new size, as the updater's output mapping: the decoder's window, so it
    // allocates none of its own (up to 2^29 bytes for a frame that does not state its size).
    std::vector<char> out;
    // The size comes from the patch's header, so running out of memory is reported as a result for
    // this patch and does not end the whole check.
    try {
        out.resize(static_cast<std::size_t>(header.size));
    } catch (const std::bad_alloc&) {
        return fail(PatchFailure::OutOfMemory);
    }
    const PatchFrameDecode frame =
        DecodePatchFrame(decoder.get(), input, readPiece, out.data(), out.size());
    if (frame.failure != PatchFailure::None)
        return fail(frame.failure, frame.detail);
    // One pass over the finished output gives the size, the MD5 and the SHA-256 together.
    CDigestStream digest;
    digest.Update(out.data(), out.size());
    const std::optional<FileDigest> done = digest.Finish();
    if (!done)
        return fail(PatchFailure::OutOfMemory);
    decoded.size = done->size;
    decoded.md5 = done->md5;
    decoded.sha256 = done->sha256;
    return decoded;
}

std::string DescribeDecodedPatch(const DecodedPatch& decoded) {
    switch (decoded.failure) {
    case PatchFailure::None:
        return "decoded";
    case PatchFailure::ReferenceTooLarge:
        return "the old version is larger than 256 MiB";
    case PatchFailure::PatchUnreadable:
        return "the patch cannot be read";
    case PatchFailure::OutOfMemory:
        return "out of memory";
    // The cases above concern files and memory; what is wrong with the frame itself is worded by
    // the shared function, with the detail kept by `fail`.
    default:
        return DescribePatchFrameFailure(decoded.failure, decoded.detail);
    }
}

// An empty result means that no problem was found. Nothing is written to the objects folder, and
// decoded files exist only in memory.
std::vector<std::string> CheckPatches(const Manifest& manifest, const fs::path& objects,
                                      const std::vector<PreviousRelease>& previous, bool quiet) {
    std::vector<std::string> report;
    std::size_t decodedCount = 0;
    for (const ManifestItem& item : manifest.items) {
        for (const ManifestPatch& patch : item.patches) {
            const std::string shown = Quote(item.path) + ": its Patch from " + patch.from + ": ";
            std::vector<std::string> problems;
            const std::string name = ObjectNamedByEntry(patch.url, patch.sha256, problems);
            for (const std::string& problem : problems)
                report.push_back(shown + problem);
            // Only a Url that names no object ends the check of this patch here. A Sha256 that
            // disagrees with the name has been reported, and the named object is still checked.
            if (name.empty())
                continue;
            std::string problem;
            CProgress silent(true, 0, 0);
            std::optional<FileDigest> digest;
            // The size is asked first so that an absent file is reported as absent and not as
            // unreadable. Both calls word their failure in the same `problem`.
            if (ObjectSize(objects, name, problem))
                digest = ReadVerifiedObject(objects, name, silent, problem);
            if (!digest) {
                report.push_back(shown + problem);
                continue;
            }
            const fs::path location = ObjectLocation(objects, name);
            // A Size of 0 is not compared. After a wrong Size the check goes on, since decoding
            // can show more.
            if (patch.size != 0 && static_cast<long long>(digest->size) != patch.size)
                report.push_back(shown + ShownObject(name) + " has " +
                                 std::to_string(digest->size) + " bytes, but the Size is " +
                                 std::to_string(patch.size));

            const std::vector<OldEntry> olds = OldEntriesOf(item, patch, previous);
            if (olds.empty()) {
                report.push_back(shown +
                                 (previous.empty() ? std::string("no --previous manifest is given")
                                                   : "no --previous manifest lists " +
                                                         Quote(item.path) + " with that Checksum") +
                                 ", so the old version it starts from is not known");
                continue;
            }
            std::set<std::string> tried; // by object: one old version is decoded against once
            for (const OldEntry& old : olds) {
                // Two releases that both list the unchanged old file lead to the same object, so
                // the second is skipped; insert tells whether the name was new.
                if (!tried.insert(ObjectNameOfItem(*old.item)).second)
                    continue;
                const std::string against = "the old version in " + Quote(old.release->name);
                std::string oldName, why;
                const std::optional<std::string> reference =
                    ReadOldVersion(objects, *old.item, oldName, why);
                if (!reference) {
                    report.push_back(shown + against + ": " + why);
                    continue;
                }
                // Opened anew for each old version, because decoding has to start at the first
                // byte of the patch.
                std::ifstream in(location, std::ios::binary);
                // An item size that is not positive is passed as 0.
                const DecodedPatch decoded =
                    DecodePatch(in, *reference, item.size > 0 ? item.size : 0);
                // Counts attempts, failed ones included: a patch tried against two different old
                // objects counts as two.
                ++decodedCount;
                if (decoded.failure != PatchFailure::None) {
                    report.push_back(shown + "against " + against + ": " +
                                     DescribeDecodedPatch(decoded));
                    continue;
                }
                // The Checksum is compared in every case and the SHA-256 only when the item has
                // one, so a single wrong result can give two report lines.
                if (!EqualsIgnoringAsciiCase(decoded.md5, item.checksum))
                    report.push_back(shown + "against " + against + " it gives the MD5 " +
                                     decoded.md5 + ", not the Checksum " + Quote(item.checksum));
                if (!item.sha256.empty() && !EqualsIgnoringAsciiCase(decoded.sha256, item.sha256))
                    report.push_back(shown + "against " + against + " it gives the SHA-256 " +
                                     decoded.sha256 + ", not the Sha256 " + Quote(item.sha256));
            }
        }
    }
    if (!quiet && decodedCount > 0)
        std::fprintf(stderr, "make-manifest: patches decoded against their old versions: %zu\n",
                     decodedCount);
    return report;
}

} // namespace release_tool

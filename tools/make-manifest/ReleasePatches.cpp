#include "tools/make-manifest/ReleasePatches.h"

#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Files.h"
#include "tools/make-manifest/Hashing.h"
#include "tools/make-manifest/ObjectStore.h"
#include "tools/make-manifest/PatchCheck.h"
#include "tools/make-manifest/UrlBase.h"
#include "update/install/PatchFrame.h"
#include "update/manifest/AsciiText.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

namespace release_tool {

namespace {

struct EncoderFree {
    void operator()(ZSTD_CCtx* encoder) const { ZSTD_freeCCtx(encoder); }
};

enum class Made { Patch, NotSmaller, Failed };

constexpr int kLongDistanceLevelMax = 12;

int CeilLog2(unsigned long long value) {
    int log = 0;
    while (log < 63 && (1ULL << log) < value)
        ++log;
    return log;
}

// The frame of `newBytes` with `oldBytes` as its prefix, into `patch` when it takes at most
// `capacity` bytes: the encoder stops as soon as it would take more.
Made MakePatch(const std::string& oldBytes, const std::string& newBytes, int level,
               std::size_t capacity, std::string& patch, std::string& problem) {
    if (capacity == 0)
        return Made::NotSmaller;
    std::unique_ptr<ZSTD_CCtx, EncoderFree> encoder(ZSTD_createCCtx());
    if (!encoder) {
        problem = "out of memory";
        return Made::Failed;
    }
    // Every byte of the old file within reach from every byte of the new one; at most 2^29 for
    // two files of 256 MiB, the updater's limit.
    const int windowLog = std::clamp(CeilLog2(oldBytes.size() + newBytes.size()),
                                     ZSTD_WINDOWLOG_MIN, kPatchWindowLogMax);
    // As zstd's --patch-from: long-distance matching when the level's match finder cycles
    // through less than the window. Then the level is at most kLongDistanceLevelMax: above it,
    // libzstd 1.5.4 in one thread takes the long matches only as candidates of its optimal
    // parser, which misses most of them (measured on a 36 MB text file with one line in 500
    // changed: 39 KB in 1.6 s at 12, 50 KB in 43 s at 15, 523 KB in 139 s at 19).
    const ZSTD_compressionParameters levelParameters =
        ZSTD_getCParams(level, newBytes.size(), oldBytes.size());
    const int cycleLog = static_cast<int>(levelParameters.chainLog) -
                         (levelParameters.strategy >= ZSTD_btlazy2 ? 1 : 0);
    const bool longDistance = windowLog > cycleLog;
    if (longDistance)
        level = std::min(level, kLongDistanceLevelMax);
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, level},
        {ZSTD_c_windowLog, windowLog},
        {ZSTD_c_enableLongDistanceMatching, longDistance ? ZSTD_ps_enable : ZSTD_ps_auto},
        {ZSTD_c_contentSizeFlag, 1},
        {ZSTD_c_checksumFlag, 1},
    };
    for (const auto& [parameter, value] : parameters) {
        const std::size_t set = ZSTD_CCtx_setParameter(encoder.get(), parameter, value);
        if (ZSTD_isError(set)) {
            problem = ZSTD_getErrorName(set);
            return Made::Failed;
        }
    }
    const std::size_t prefix = ZSTD_CCtx_refPrefix(encoder.get(), oldBytes.data(), oldBytes.size());
    if (ZSTD_isError(prefix)) {
        problem = ZSTD_getErrorName(prefix);
        return Made::Failed;
    }
    std::unique_ptr<char[]> buffer(new char[capacity]);
    const std::size_t written =
        ZSTD_compress2(encoder.get(), buffer.get(), capacity, newBytes.data(), newBytes.size());
    if (ZSTD_isError(written)) {
        if (ZSTD_getErrorCode(written) == ZSTD_error_dstSize_tooSmall)
            return Made::NotSmaller;
        problem = ZSTD_getErrorName(written);
        return Made::Failed;
    }
    patch.assign(buffer.get(), written);
    return Made::Patch;
}

struct OldVersion {
    const PreviousRelease* release;
    const ManifestItem* item;
};

// The versions the previous releases had at the item's path other than the item's own, by MD5
// (all that an install's copy is known by), in the order given: each MD5 once, with every entry
// that had it.
std::vector<std::vector<OldVersion>> OldVersionsOf(const ManifestItem& item,
                                                   const std::vector<PreviousRelease>& previous) {
    std::vector<std::vector<OldVersion>> olds;
    std::map<std::string, std::size_t> byMd5 = {{LowerAscii(item.checksum), SIZE_MAX}};
    for (const PreviousRelease& release : previous) {
        const ManifestItem* old = release.ItemAt(item.path);
        if (!old)
            continue;
        auto [found, added] = byMd5.emplace(LowerAscii(old->checksum), olds.size());
        if (added)
            olds.emplace_back();
        if (found->second != SIZE_MAX)
            olds[found->second].push_back({&release, old});
    }
    return olds;
}

} // namespace

bool AddPatches(std::vector<ManifestItem>& items, const std::vector<ReleaseFile>& files,
                const std::vector<PreviousRelease>& previous, const PatchSettings& settings,
                std::string& problem) {
    std::map<std::string, const ReleaseFile*> fileAt;
    for (const ReleaseFile& file : files)
        fileAt[file.path] = &file;
    auto note = [&](const std::string& text) {
        if (!settings.quiet)
            Say(stderr, "make-manifest: " + text);
    };
    std::size_t made = 0, notSmaller = 0;
    unsigned long long madeBytes = 0;
    for (ManifestItem& item : items) {
        const std::vector<std::vector<OldVersion>> olds = OldVersionsOf(item, previous);
        // An empty file is fetched at once; zstd 1.5.4's --patch-from cannot even make one.
        if (olds.empty() || item.size == 0)
            continue;
        const std::string shown = Quote(item.path) + ": ";
        if (static_cast<unsigned long long>(item.size) > kMaxPatchedFileBytes) {
            note(shown + "no patch: larger than 256 MiB, and the updater applies no patch to so "
                         "large a file");
            continue;
        }
        std::string why;
        const std::optional<std::string> newBytes =
            ReadFileUpTo(fileAt.at(item.path)->location, kMaxPatchedFileBytes, why);
        const std::optional<FileDigest> newDigest =
            newBytes ? DigestOf(*newBytes) : std::optional<FileDigest>();
        if (!newDigest || newDigest->md5 != item.checksum) {
            problem = shown + "changed while it was read";
            return false;
        }
        for (const std::vector<OldVersion>& version : olds) {
            // The first entry whose object can be had: each names the same bytes.
            std::optional<std::string> oldBytes;
            std::vector<std::string> missed;
            const OldVersion* old = nullptr;
            for (const OldVersion& entry : version) {
                std::string oldName;
                oldBytes = ReadOldVersion(settings.objects, *entry.item, oldName, why);
                if (oldBytes) {
                    old = &entry;
                    break;
                }
                missed.push_back(shown + "no patch from the version in " +
                                 Quote(entry.release->name) + ": " + why);
            }
            if (!old) {
                for (const std::string& line : missed)
                    note(line);
                continue;
            }
            const std::string from = "the version in " + Quote(old->release->name);
            std::string patch;
            // Listed only when smaller than half the file: else the whole file is little more.
            const Made result = MakePatch(*oldBytes, *newBytes, settings.level,
                                          (newBytes->size() - 1) / 2, patch, why);
            if (result == Made::NotSmaller) {
                ++notSmaller;
                continue;
            }
            if (result == Made::Failed) {
                problem = shown + "the patch from " + from + " cannot be made: " + why;
                return false;
            }
            // Decoded by the updater's rules before it goes out, as the manifest is read back.
            std::istringstream in(patch);
            const DecodedPatch decoded = DecodePatch(in, *oldBytes, newBytes->size());
            const std::optional<FileDigest> patchDigest = DigestOf(patch);
            if (decoded.failure != PatchFailure::None || decoded.md5 != newDigest->md5 ||
                decoded.sha256 != newDigest->sha256 || !patchDigest) {
                problem = "internal error: the patch of " + Quote(item.path) + " from " + from +
                          " does not decode to the file: " + DescribeDecodedPatch(decoded);
                return false;
            }
            std::string stored;
            if (StoreObjectBytes(settings.objects, patch, patchDigest->sha256, stored) ==
                StoreResult::Failed) {
                problem = shown + "the object of its patch from " + from + ", " +
                          Quote(patchDigest->sha256.substr(0, 2) + "/" + patchDigest->sha256) +
                          ", " + stored;
                return false;
            }
            ManifestPatch element;
            element.from = LowerAscii(old->item->checksum);
            element.url = ObjectUrl(settings.urlBase, patchDigest->sha256);
            element.size = static_cast<long long>(patch.size());
            element.sha256 = patchDigest->sha256;
            item.patches.push_back(std::move(element));
            ++made;
            madeBytes += patch.size();
            note(shown + "a patch from " + from + ", " + std::to_string(patch.size()) +
                 " bytes for " + std::to_string(newBytes->size()));
        }
    }
    if (!settings.quiet)
        std::fprintf(stderr,
                     "make-manifest: patches: %zu made (%s), %zu not below half their file's "
                     "size\n",
                     made, Mebibytes(madeBytes).c_str(), notSmaller);
    return true;
}

} // namespace release_tool

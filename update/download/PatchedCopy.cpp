#include "update/download/PatchedCopy.h"

#include "base/Log.h"
#include "update/download/VerifiedCopy.h"
#include "update/install/ApplyPatch.h"
#include "update/net/FileDownload.h"
#include "update/trust/Sha256.h"

#include <cstdint>

#include <windows.h>

#include <algorithm>
#include <string>

namespace {

constexpr int kMaxTransfers = 5;

// A patch without a Size is bounded by the longest frame that can rebuild a file a patch may
// make: a stored block adds three bytes to each 128 KiB, the frame's header a few more.
constexpr unsigned long long kMaxUnsizedPatchBytes = kMaxPatchedFileBytes + (1 << 20);

// Whether the patch file is the one the manifest names, as far as the manifest says.
bool IsWholePatch(const std::wstring& path, const UpdatePatch& patch) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    const unsigned long long length =
        (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (patch.size > 0 && length != static_cast<unsigned long long>(patch.size))
        return false;
    return patch.sha256.empty() || IsPathSha256Equal(path, patch.sha256);
}

// The copy's size, for its digests' check; none when it cannot be read, which no digest
// matches.
std::uint64_t CopySize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return ~std::uint64_t{0};
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A patch is never worth more than the file it rebuilds: it is bounded by the smaller of its
// own Size and its file's, where each is given.
unsigned long long PatchBound(const UpdateFileEntry& entry) {
    const long long patchSize = entry.patch->size;
    if (patchSize > 0 && entry.size > 0)
        return static_cast<unsigned long long>(std::min(patchSize, entry.size));
    if (patchSize > 0 || entry.size > 0)
        return static_cast<unsigned long long>(std::max(patchSize, entry.size));
    return kMaxUnsizedPatchBytes;
}

// Whether another transfer could end otherwise: not after a body longer than its bound, one
// slower than the floor for a whole window, or a refusal that a retry does not change (408 and
// 429 say to come back later).
bool WorthAnotherTry(const Outcome& outcome) {
    switch (outcome.what()) {
    case Failure::TooLong:
    case Failure::TooSlow:
        return false;
    case Failure::Refused:
        return outcome.status() < 400 || outcome.status() > 499 || outcome.status() == 408 ||
               outcome.status() == 429;
    default:
        return true;
    }
}

// `outcome`: how the last transfer ended; done when its patch was not the one named.
std::wstring FetchFailure(const Outcome& outcome, const UpdateFileEntry& entry) {
    const UpdatePatch& patch = *entry.patch;
    switch (outcome.what()) {
    case Failure::None:
        return L"the patch does not match its Size or Sha256";
    case Failure::CannotWrite:
        return L"the patch could not be written (system error " +
               std::to_wstring(outcome.systemError()) + L")";
    case Failure::TooLong:
        if (patch.size > 0 && (entry.size <= 0 || patch.size <= entry.size))
            return L"the patch is longer than its Size";
        if (entry.size > 0)
            return L"the patch is longer than its file's Size";
        return L"the patch is longer than any patch of a file up to 256 MiB";
    default:
        return L"the patch could not be fetched: " + outcome.reason();
    }
}

bool NotUsed(const UpdateFileEntry& entry, const std::wstring& reason) {
    WriteLog(LOG_ERROR,
             L"Patch not used (" + reason + L"), the whole file is downloaded : " + entry.tempPath);
    return false;
}

} // namespace

bool FetchThroughPatch(const UpdateFileEntry& entry, IDownLoadCallBack& progress,
                       const HttpSettings& http, CCopyDigest& digest,
                       const std::function<void()>& beforeTransfer) {
    const UpdatePatch& patch = *entry.patch;
    const std::wstring patchPath = entry.tempPath + kPatchSuffix;
    if (patch.size > 0 && entry.size > 0 && patch.size > entry.size)
        return NotUsed(entry, L"the patch is larger than its file");
    const unsigned long long maxBytes = PatchBound(entry);
    Outcome outcome;
    bool whole = false;
    for (int transfer = 0; transfer < kMaxTransfers && !whole; ++transfer) {
        beforeTransfer();
        outcome = DownloadFile({patch.url, patchPath, static_cast<DWORD>(patch.size), maxBytes},
                               &progress, http);
        whole = outcome && IsWholePatch(patchPath, patch);
        if (!whole)
            DeleteFileW(patchPath.c_str());
        if (!whole && !WorthAnotherTry(outcome))
            break;
    }
    if (!whole)
        return NotUsed(entry, FetchFailure(outcome, entry));

    // Fetched again it would be the same bytes: a patch that does not apply goes to the whole
    // file at once.
    const Outcome applied = ApplyPatch(entry.installedPath, patchPath, entry.tempPath,
                                       entry.size > 0 ? entry.size : 0, nullptr, &digest);
    DeleteFileW(patchPath.c_str());
    if (!applied) {
        digest.Finish(0);
        return NotUsed(entry, applied.reason());
    }
    if (const Outcome verdict = VerifyCopy(entry, digest.Finish(CopySize(entry.tempPath)));
        !verdict) {
        DeleteFileW(entry.tempPath.c_str());
        return NotUsed(entry, L"the copy it gives does not verify: " + verdict.reason());
    }
    WriteLog(LOG_INFO, L"Patch applied : " + entry.tempPath);
    return true;
}

long long BytesToFetch(const UpdateFileEntry& entry) {
    return entry.patch && entry.patch->size > 0 ? entry.patch->size : entry.size;
}

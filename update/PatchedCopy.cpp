#include "update/PatchedCopy.h"

#include "base/Log.h"
#include "update/VerifiedCopy.h"
#include "update/install/ApplyPatch.h"
#include "update/net/HttpTransfer.h"
#include "update/trust/Sha256.h"

#include <windows.h>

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

std::wstring FetchFailure(int result, const UpdatePatch& patch) {
    switch (result) {
    case DOWNLOAD_OK:
        return L"the patch does not match its Size or Sha256";
    case DOWNLOAD_REQUEST_FAILED:
        return L"the patch could not be fetched";
    case DOWNLOAD_FILE_FAILED:
        return L"the patch could not be written";
    case DOWNLOAD_TOO_LONG:
        return patch.size > 0 ? L"the patch is longer than its Size"
                              : L"the patch is longer than any patch of a file up to 256 MiB";
    default:
        return L"the patch could not be fetched (result " + std::to_wstring(result) + L")";
    }
}

bool NotUsed(const UpdateFileEntry& entry, const std::wstring& reason) {
    WriteLog(LOG_ERROR,
             L"Patch not used (" + reason + L"), the whole file is downloaded : " + entry.tempPath);
    return false;
}

} // namespace

bool FetchThroughPatch(const UpdateFileEntry& entry, IDownLoadCallBack& progress,
                       const std::function<void()>& beforeTransfer) {
    const UpdatePatch& patch = *entry.patch;
    const std::wstring patchPath = entry.tempPath + kPatchSuffix;
    const unsigned long long maxBytes =
        patch.size > 0 ? static_cast<unsigned long long>(patch.size) : kMaxUnsizedPatchBytes;
    int result = DOWNLOAD_REQUEST_FAILED;
    bool whole = false;
    for (int transfer = 0; transfer < kMaxTransfers && !whole; ++transfer) {
        beforeTransfer();
        result = HttpDownloadFile(patch.url, &progress, patchPath, static_cast<DWORD>(patch.size),
                                  maxBytes);
        whole = result == DOWNLOAD_OK && IsWholePatch(patchPath, patch);
        if (!whole)
            DeleteFileW(patchPath.c_str());
    }
    if (!whole)
        return NotUsed(entry, FetchFailure(result, patch));

    // Fetched again it would be the same bytes: a patch that does not apply goes to the whole
    // file at once.
    const PatchOutcome applied =
        ApplyPatch(entry.installedPath, patchPath, entry.tempPath, entry.size > 0 ? entry.size : 0);
    DeleteFileW(patchPath.c_str());
    if (applied.failure != PatchFailure::None)
        return NotUsed(entry, DescribePatchFailure(applied));
    if (!IsVerifiedCopy(entry)) {
        const std::wstring problem = CopyProblem(entry);
        DeleteFileW(entry.tempPath.c_str());
        return NotUsed(entry, L"the copy it gives does not verify" +
                                  (problem.empty() ? L"" : L": " + problem));
    }
    WriteLog(LOG_INFO, L"Patch applied : " + entry.tempPath);
    return true;
}

long long BytesToFetch(const UpdateFileEntry& entry) {
    return entry.patch && entry.patch->size > 0 ? entry.patch->size : entry.size;
}

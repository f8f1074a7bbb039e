#include "update/UpdateThread.h"

#include "base/Log.h"
#include "base/FilePath.h"
#include "update/PatchedCopy.h"
#include "update/VerifiedCopy.h"

#include <shlobj.h>

#include <optional>

namespace {

constexpr int kMaxTransfers = 5;

} // namespace

CUpdateDLCallBack::CUpdateDLCallBack() : running_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

CUpdateDLCallBack::~CUpdateDLCallBack() = default;

// The event is reset before the flag is raised and set after the flag is lowered: a worker that
// sees the flag raised finds the event reset and sleeps until the release.
void CUpdateDLCallBack::Hold() {
    if (running_)
        ResetEvent(running_.get());
    held_ = true;
}

void CUpdateDLCallBack::Release() {
    held_ = false;
    if (running_)
        SetEvent(running_.get());
}

void CUpdateDLCallBack::WaitWhileHeld() {
    if (held_ && running_)
        WaitForSingleObject(running_.get(), INFINITE);
}

int CUpdateDLCallBack::IsStopRequested() {
    return stopRequested;
}

void CUpdateDLCallBack::OnProgress(const std::wstring&, DWORD pieceBytes, DWORD) {
    // The piece is already on disk; a hold begun since keeps it from being counted or sent.
    WaitWhileHeld();
    if (!window)
        return;
    receivedBytes += pieceBytes;
    SendMessageW(window, WM_DOWNLOAD_FILES_PROGRESS, receivedBytes, totalBytes);
}

void CUpdateDLCallBack::OnComplete(const std::wstring&, DWORD) {}

void CUpdateDLCallBack::OnError(const std::wstring&, DWORD) {}

void CUpdateDLCallBack::OnStopped(const std::wstring&) {}

CUpdateThread::~CUpdateThread() = default;

void CUpdateThread::Run() {
    DownloadFiles();
}

void CUpdateThread::DownloadFiles() {
    WriteLog(LOG_INFO, L"Download Thread");
    if (!filesToDownload.empty()) {
        std::uint32_t total = 0;
        for (const UpdateFileEntry& entry : filesToDownload)
            total += static_cast<std::uint32_t>(BytesToFetch(entry));
        progress.totalBytes = total;
        progress.receivedBytes = 0;
        for (const UpdateFileEntry& entry : filesToDownload)
            if (!FetchEntry(entry))
                break;
    }
    if (!failedFiles.empty())
        Send(WM_DOWNLOAD_FILES_ERROR, reinterpret_cast<WPARAM>(&failedFiles));
    Send(WM_DOWNLOAD_FILES_FINISH, reinterpret_cast<WPARAM>(&downloadedFiles));
}

bool CUpdateThread::FetchEntry(const UpdateFileEntry& entry) {
    const std::wstring folder = FolderOfPath(entry.tempPath);
    // No copy may grow past its Size, or without one past the largest a manifest can state: a
    // server that never ends must not fill the disk.
    const unsigned long long maxBytes =
        entry.size > 0 ? static_cast<unsigned long long>(entry.size) : kMaxDownloadBytes;
    int result = DOWNLOAD_REQUEST_FAILED;
    bool verified = false;
    // A patch builds the copy from the installed file; when it cannot, the whole file follows.
    if (entry.patch && FetchThroughPatch(entry, progress, [this] { progress.WaitWhileHeld(); })) {
        result = DOWNLOAD_OK;
        verified = true;
    }
    // Only verification decides whether another transfer follows: a failed transfer leaves no
    // copy that verifies.
    for (int transfer = 0; transfer < kMaxTransfers && !verified; ++transfer) {
        progress.WaitWhileHeld();
        if (!folder.empty())
            SHCreateDirectoryExW(window, folder.c_str(), nullptr);
        result = HttpDownloadFile(entry.url, &progress, entry.tempPath,
                                  static_cast<DWORD>(entry.size), maxBytes);
        verified = IsVerifiedCopy(entry);
        if (!verified)
            DeleteFileW(entry.tempPath.c_str());
    }

    if (result == DOWNLOAD_FILE_FAILED) {
        WriteLogFormat(LOG_ERROR, L"CreateFileError: %s", entry.tempPath.c_str());
        failedFiles.push_back(entry);
        return true;
    }
    if (result == DOWNLOAD_TOO_LONG) {
        WriteLogFormat(LOG_ERROR, L"Download longer than its size, deleted : %s",
                       entry.tempPath.c_str());
        failedFiles.push_back(entry);
        return true;
    }
    // A request that failed last fails the entry even beside a copy that verifies; so does a
    // transfer that succeeded five times without a copy that verifies, whose last copy is
    // deleted: the window then offers it again and the replacement never meets a missing file.
    if (result != DOWNLOAD_OK || !verified) {
        failedFiles.push_back(entry);
        return true;
    }
    downloadedFiles.push_back(entry);
    if (entry.isUpdater) {
        handOffFlag_ = 0;
        Send(WM_DOWNLOAD_FILES_UPDATER, reinterpret_cast<WPARAM>(&handOffFlag_));
        if (handOffFlag_ != 0)
            return false;
    }
    return true;
}

void CUpdateThread::Send(UINT message, WPARAM wParam) {
    progress.WaitWhileHeld();
    SendMessageW(window, message, wParam, 0);
}

#include "update/UpdateThread.h"

#include "base/Log.h"
#include "base/FilePath.h"
#include "update/PartialCopy.h"
#include "update/PatchedCopy.h"
#include "update/VerifiedCopy.h"
#include "update/net/TransferFailure.h"

#include <algorithm>
#include <iterator>

#include <optional>

namespace {

// Why a whole copy did not verify: cut short against the entry's Size when it is, else what the
// verification found.
std::wstring ShortCopyProblem(const UpdateFileEntry& entry) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (entry.size > 0 &&
        GetFileAttributesExW(entry.tempPath.c_str(), GetFileExInfoStandard, &data)) {
        const unsigned long long got =
            (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        if (got < static_cast<unsigned long long>(entry.size))
            return L"cut short at " + std::to_wstring(got) + L" of " + std::to_wstring(entry.size) +
                   L" bytes";
    }
    return CopyProblem(entry);
}

// The reason in the record of an entry whose last try failed.
std::wstring FailureReason(const UpdateFileEntry& entry, DownloadOutcome outcome,
                           const std::wstring& copyProblem) {
    if (outcome.result == DOWNLOAD_OK)
        return copyProblem.empty() ? L"the copy does not verify" : copyProblem;
    if (outcome.length == 0 && entry.size > 0)
        outcome.length = static_cast<unsigned long long>(entry.size);
    return DescribeDownloadFailure(outcome);
}

constexpr int kMaxTransfers = 5;

// Results after which the copy's bytes may still be the start of the body.
bool KeepsCopy(int result) {
    return result == DOWNLOAD_OK || result == DOWNLOAD_TOO_SLOW || result == DOWNLOAD_READ_FAILED ||
           result == DOWNLOAD_REQUEST_FAILED || result == DOWNLOAD_NO_HEAD;
}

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
    // Under Wine each message costs a dozen round trips to the server process: only a value the
    // bar would show differently goes out, and the first of the run, since the bar may still
    // show the end of the run before.
    const int percent = DownloadPercent(receivedBytes, totalBytes);
    if (sentAny_ && percent == sentPercent_) {
        unsent_ = true;
        return;
    }
    SendProgress(percent);
}

void CUpdateDLCallBack::SendProgress(int percent) {
    sentAny_ = true;
    sentPercent_ = percent;
    unsent_ = false;
    SendMessageW(window, WM_DOWNLOAD_FILES_PROGRESS, receivedBytes, totalBytes);
}

// The end of a transfer reports the bytes counted since the last message.
void CUpdateDLCallBack::EndTransfer() {
    if (!unsent_ || !window)
        return;
    WaitWhileHeld();
    SendProgress(DownloadPercent(receivedBytes, totalBytes));
}

void CUpdateDLCallBack::OnComplete(const std::wstring&, DWORD) {
    EndTransfer();
}

void CUpdateDLCallBack::OnError(const std::wstring&, DWORD) {
    EndTransfer();
}

bool CUpdateDLCallBack::KeepWaitingForHead() {
    // The stop question holds the worker here as between pieces; a run whose window is gone has
    // ended, and nothing waits for this transfer any more.
    WaitWhileHeld();
    return stopRequested == 0 && (!window || IsWindow(window));
}

void CUpdateDLCallBack::OnStopped(const std::wstring&) {
    EndTransfer();
}

CUpdateThread::~CUpdateThread() = default;

void CUpdateThread::Run() {
    try {
        DownloadFiles();
    } catch (const std::bad_alloc&) {
        // Out of memory: the step ends as one whose entries not yet fetched all failed, so the
        // question still offers them again. The lists' memory is free again for the record.
        WriteLog(LOG_ERROR, L"Download stopped, out of memory: the files not fetched yet failed");
        const size_t from = std::min(next_, filesToDownload.size());
        // Moved, not copied: an entry's own text may be what did not fit.
        try {
            failedFiles.insert(failedFiles.end(),
                               std::make_move_iterator(filesToDownload.begin() +
                                                       static_cast<std::ptrdiff_t>(from)),
                               std::make_move_iterator(filesToDownload.end()));
        } catch (const std::bad_alloc&) {
            // No memory even for the list: every entry of the step stands for the failures, and
            // none for a file in place, so the question offers them all again.
            failedFiles.swap(filesToDownload);
            downloadedFiles.clear();
        }
        if (!failedFiles.empty())
            Send(WM_DOWNLOAD_FILES_ERROR, reinterpret_cast<WPARAM>(&failedFiles));
        Send(WM_DOWNLOAD_FILES_FINISH, reinterpret_cast<WPARAM>(&downloadedFiles));
    }
}

void CUpdateThread::DownloadFiles() {
    WriteLog(LOG_INFO, L"Download Thread");
    if (!filesToDownload.empty()) {
        std::uint32_t total = 0;
        for (const UpdateFileEntry& entry : filesToDownload)
            total += static_cast<std::uint32_t>(BytesToFetch(entry));
        progress.totalBytes = total;
        progress.receivedBytes = 0;
        // One listing of each folder says which entries have a copy or a record waiting.
        std::vector<std::wstring> folders;
        for (const UpdateFileEntry& entry : filesToDownload)
            folders.push_back(FolderOfPath(FullPathName(entry.tempPath)));
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        const CFolderListing present(folders);
        for (next_ = 0; next_ < filesToDownload.size(); ++next_)
            if (!FetchEntry(filesToDownload[next_], present))
                break;
    }
    if (!failedFiles.empty())
        Send(WM_DOWNLOAD_FILES_ERROR, reinterpret_cast<WPARAM>(&failedFiles));
    Send(WM_DOWNLOAD_FILES_FINISH, reinterpret_cast<WPARAM>(&downloadedFiles));
}

bool CUpdateThread::FetchEntry(const UpdateFileEntry& entry, const CFolderListing& present) {
    // No copy may grow past its Size, or without one past the largest a manifest can state: a
    // server that never ends must not fill the disk.
    const unsigned long long maxBytes =
        entry.size > 0 ? static_cast<unsigned long long>(entry.size) : kMaxDownloadBytes;
    // What a stopped or killed run left, when it is still this entry's (PartialCopy.h).
    DownloadResume resume;
    if (present.Has(PartialRecordPath(entry))) {
        resume = ResumeForEntry(entry, maxBytes);
    } else {
        resume.contentAddressed = IsContentAddressedUrl(entry.url, entry.sha256);
        resume.recordPath = PartialRecordPath(entry);
    }
    bool inTheWay = present.Has(entry.tempPath);
    int result = DOWNLOAD_REQUEST_FAILED;
    DownloadOutcome outcome;  // how the last transfer ended
    std::wstring copyProblem; // why the last whole copy did not verify
    bool verified = false;
    // A patch builds the copy from the installed file; when it cannot, the whole file follows.
    if (entry.patch) {
        const std::uint32_t before = progress.receivedBytes;
        verified = FetchThroughPatch(entry, progress, [this] { progress.WaitWhileHeld(); });
        if (verified)
            result = DOWNLOAD_OK;
        // The run expected the patch's Size (or the file's, without one): it now expects what
        // the patch really took, and the whole file when that follows.
        const std::uint32_t expected = progress.receivedBytes - before +
                                       (verified ? 0 : static_cast<std::uint32_t>(entry.size));
        progress.totalBytes += expected - static_cast<std::uint32_t>(BytesToFetch(entry));
    }
    // Only verification decides whether another transfer follows: a failed transfer leaves no
    // copy that verifies. A transfer cut short leaves the start of the body, which the next
    // one goes on from when it may.
    for (int transfer = 0; transfer < kMaxTransfers && !verified; ++transfer) {
        progress.WaitWhileHeld();
        outcome = {};
        result = Transfer(entry, maxBytes, resume, inTheWay, outcome);
        if (result == DOWNLOAD_OK && resume.Whole()) {
            // Whole: only now does the copy take the entry's name, and only a verified one
            // keeps it.
            if (!WrittenInPlace(entry) &&
                !MoveFileExW(PartialPath(entry).c_str(), entry.tempPath.c_str(),
                             MOVEFILE_REPLACE_EXISTING)) {
                result = DOWNLOAD_FILE_FAILED;
                outcome.error = GetLastError();
                DeleteFileW(PartialPath(entry).c_str());
            }
            if (resume.recorded)
                DeleteFileW(resume.recordPath.c_str());
            resume.recorded = false;
            resume.Forget();
            verified = result == DOWNLOAD_OK && IsVerifiedCopy(entry);
            // Only the last try's reason is told: finding it costs another read of the copy.
            if (result == DOWNLOAD_OK && !verified && transfer + 1 == kMaxTransfers)
                copyProblem = ShortCopyProblem(entry);
            if (!verified && !DeleteFileW(entry.tempPath.c_str()))
                inTheWay = GetFileAttributesW(entry.tempPath.c_str()) != INVALID_FILE_ATTRIBUTES;
        } else {
            if (result == DOWNLOAD_OK)
                copyProblem = L"cut short at " + std::to_wstring(resume.kept) + L" of " +
                              std::to_wstring(resume.total) + L" bytes";
            if (WrittenInPlace(entry)) {
                DeleteFileW(entry.tempPath.c_str());
            } else if (!KeepsCopy(result) || !resume.Resumable() || resume.kept == 0) {
                DeletePartialCopy(entry);
                resume.recorded = false;
                resume.Forget();
            }
        }
    }

    outcome.result = result;
    if (!verified)
        WriteLogFormat(LOG_ERROR, L"Download failed : %s : %s", entry.relativePath.c_str(),
                       FailureReason(entry, outcome, copyProblem).c_str());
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
    if (result == DOWNLOAD_TOO_SLOW) {
        WriteLogFormat(LOG_ERROR, L"Download slower than %lu bytes/s for %lu s : %s",
                       static_cast<unsigned long>(HttpMinSpeed()),
                       static_cast<unsigned long>(SpeedFloorWindowMs() / 1000),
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

int CUpdateThread::Transfer(const UpdateFileEntry& entry, unsigned long long maxBytes,
                            DownloadResume& resume, bool& inTheWay, DownloadOutcome& outcome) {
    // Whatever waits under the entry's name did not verify (the check would have taken it):
    // it makes way first, and one that cannot fails the try before any byte is fetched.
    if (inTheWay) {
        if (!DeleteFileW(entry.tempPath.c_str())) {
            outcome.error = GetLastError();
            if (GetFileAttributesW(entry.tempPath.c_str()) != INVALID_FILE_ATTRIBUTES)
                return DOWNLOAD_FILE_FAILED;
            outcome.error = 0;
        }
        inTheWay = false;
    }
    // A run that ended between the copy's last byte and its move left it whole.
    if (resume.Resumable() && resume.kept == resume.total && resume.kept > 0)
        return DOWNLOAD_OK;
    if (WrittenInPlace(entry))
        return HttpDownloadFile(entry.url, &progress, entry.tempPath,
                                static_cast<DWORD>(entry.size), maxBytes, nullptr, &outcome);
    return HttpDownloadFile(entry.url, &progress, PartialPath(entry),
                            static_cast<DWORD>(entry.size), maxBytes, &resume, &outcome);
}

void CUpdateThread::Send(UINT message, WPARAM wParam) {
    progress.WaitWhileHeld();
    SendMessageW(window, message, wParam, 0);
}

#include "update/download/UpdateThread.h"

#include "base/Log.h"
#include "base/FilePath.h"
#include "update/download/PartialCopy.h"
#include "update/download/PatchedCopy.h"
#include "update/download/VerifiedCopy.h"
#include "update/net/TransferFailure.h"

#include <algorithm>
#include <iterator>

#include <optional>

namespace {

// A whole copy that does not verify: cut short against the entry's Size when it is, else what
// the verification found.
Outcome ShortOrUnverified(const UpdateFileEntry& entry, Outcome verdict) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (entry.size > 0 &&
        GetFileAttributesExW(entry.tempPath.c_str(), GetFileExInfoStandard, &data)) {
        const unsigned long long got =
            (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        if (got < static_cast<unsigned long long>(entry.size))
            return CutShort(got, static_cast<unsigned long long>(entry.size));
    }
    return verdict;
}

constexpr int kMaxTransfers = 5;

// After these the copy's bytes may still be the start of the body.
bool KeepsCopy(const Outcome& outcome) {
    switch (outcome.what()) {
    case Failure::None:
    case Failure::CutShort:
    case Failure::TooSlow:
    case Failure::ReadFailed:
    case Failure::NoAnswer:
    case Failure::Refused:
    case Failure::NoHead:
        return true;
    default:
        return false;
    }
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
    if (held_ && running_) {
        parked_ = true;
        WaitForSingleObject(running_.get(), INFINITE);
        parked_ = false;
    }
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
    digest_.Begin(entry);
    // How the last try ended: its transfer, or the verification of its whole copy.
    Outcome last(Failure::NoAnswer, 0, L"no answer");
    bool verified = false;
    // A patch builds the copy from the installed file; when it cannot, the whole file follows.
    if (entry.patch) {
        const std::uint32_t before = progress.receivedBytes;
        verified =
            FetchThroughPatch(entry, progress, http, digest_, [this] { progress.WaitWhileHeld(); });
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
        unsigned long long held = 0;
        last = Transfer(entry, maxBytes, resume, inTheWay, held);
        if (last && resume.Whole()) {
            // Whole: only now does the copy take the entry's name, and only a verified one
            // keeps it.
            if (!WrittenInPlace(entry) &&
                !MoveFileExW(PartialPath(entry).c_str(), entry.tempPath.c_str(),
                             MOVEFILE_REPLACE_EXISTING)) {
                last = CannotWriteCopy(GetLastError());
                DeleteFileW(PartialPath(entry).c_str());
            }
            if (resume.recorded)
                DeleteFileW(resume.recordPath.c_str());
            resume.recorded = false;
            resume.Forget();
            if (last) {
                last = VerifyCopy(entry, digest_.Finish(held));
                verified = last.ok();
                if (!verified)
                    last = ShortOrUnverified(entry, std::move(last));
            }
            if (!verified && !DeleteFileW(entry.tempPath.c_str()))
                inTheWay = GetFileAttributesW(entry.tempPath.c_str()) != INVALID_FILE_ATTRIBUTES;
        } else {
            // The body ended before the length its answer gave: WinINet reads a cut as its end.
            if (last)
                last = CutShort(resume.kept, resume.total);
            if (WrittenInPlace(entry)) {
                DeleteFileW(entry.tempPath.c_str());
            } else if (!KeepsCopy(last) || !resume.Resumable() || resume.kept == 0) {
                DeletePartialCopy(entry);
                resume.recorded = false;
                resume.Forget();
            }
        }
    }

    if (verified) {
        downloadedFiles.push_back(entry);
        if (entry.isUpdater) {
            handOffFlag_ = 0;
            Send(WM_DOWNLOAD_FILES_UPDATER, reinterpret_cast<WPARAM>(&handOffFlag_));
            if (handOffFlag_ != 0)
                return false;
        }
        return true;
    }
    // Transfers that ran to their end five times without a copy that verifies fail the entry
    // too, its last copy deleted: the window then offers it again and the replacement never
    // meets a missing file.
    WriteLogFormat(LOG_ERROR, L"Download failed : %s : %s", entry.relativePath.c_str(),
                   last.reason().c_str());
    switch (last.what()) {
    case Failure::CannotWrite:
        WriteLogFormat(LOG_ERROR, L"CreateFileError: %s", entry.tempPath.c_str());
        break;
    case Failure::TooLong:
        WriteLogFormat(LOG_ERROR, L"Download longer than its size, deleted : %s",
                       entry.tempPath.c_str());
        break;
    case Failure::TooSlow:
        WriteLogFormat(LOG_ERROR, L"Download slower than %lu bytes/s for %lu s : %s",
                       static_cast<unsigned long>(http.minSpeed),
                       static_cast<unsigned long>(http.floorWindowMs / 1000),
                       entry.tempPath.c_str());
        break;
    default:
        break;
    }
    failedFiles.push_back(entry);
    return true;
}

Outcome CUpdateThread::Transfer(const UpdateFileEntry& entry, unsigned long long maxBytes,
                                DownloadResume& resume, bool& inTheWay, unsigned long long& held) {
    // Whatever waits under the entry's name did not verify (the check would have taken it):
    // it makes way first, and one that cannot fails the try before any byte is fetched.
    if (inTheWay) {
        if (!DeleteFileW(entry.tempPath.c_str())) {
            const DWORD error = GetLastError();
            if (GetFileAttributesW(entry.tempPath.c_str()) != INVALID_FILE_ATTRIBUTES)
                return CannotWriteCopy(error);
        }
        inTheWay = false;
    }
    // A run that ended between the copy's last byte and its move left it whole.
    if (resume.Resumable() && resume.kept == resume.total && resume.kept > 0) {
        held = resume.kept;
        return {};
    }
    FileRequest request{
        entry.url, PartialPath(entry), static_cast<DWORD>(entry.size), maxBytes, &resume, &digest_};
    if (WrittenInPlace(entry)) {
        request.targetPath = entry.tempPath;
        request.resume = nullptr;
    }
    return DownloadFile(request, &progress, http, &held);
}

void CUpdateThread::Send(UINT message, WPARAM wParam) {
    progress.WaitWhileHeld();
    SendMessageW(window, message, wParam, 0);
}

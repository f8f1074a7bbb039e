#include "update/UpdateSequence.h"

#include "base/FilePath.h"
#include "base/Log.h"
#include "update/trust/CodeSignature.h"
#include "update/install/ProcessHelper.h"
#include "update/ReplaceFileThread.h"
#include "update/check/UpdateCheckThread.h"
#include "update/download/UpdateThread.h"

#include <algorithm>
#include <cwchar>
#include <utility>

namespace {

// The message carries the address of a vector the worker owns, so the entries are copied before
// the handler returns. Appending keeps what earlier sources, or the download run before a retry,
// already delivered.
void AppendCopies(std::vector<UpdateFileEntry>& to, WPARAM list) {
    const auto& from = *reinterpret_cast<const std::vector<UpdateFileEntry>*>(list);
    to.insert(to.end(), from.begin(), from.end());
}

// Failures replace the old list instead of joining it: after a retry, only what failed in the
// latest run counts.
void ReplaceWithCopies(std::vector<UpdateFileEntry>& to, WPARAM list) {
    to = *reinterpret_cast<const std::vector<UpdateFileEntry>*>(list);
}

// Copies a value into a fixed source field; false when it does not fit whole.
bool CopyField(wchar_t (&field)[kSourceFieldChars], const std::wstring& value) {
    // Equal length is already too long, since the terminating null needs the last place: a field
    // of N characters takes at most N - 1.
    if (value.size() >= kSourceFieldChars)
        return false;
    wcscpy(field, value.c_str());
    return true;
}

// The zero timeout makes this a poll that never blocks the window. A missing handle counts as
// ended, while a failed wait counts as still running, which keeps the object alive.
bool ThreadHasEnded(const CUpdateThread& worker) {
    const HANDLE thread = worker.GetThreadHandle();
    return !thread || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

} // namespace

CUpdateSequence::CUpdateSequence(IUpdateHost& host, std::wstring manifestUrl)
    : host_(host), manifestUrl_(std::move(manifestUrl)) {}

CUpdateSequence::~CUpdateSequence() {
    // A worker still held or sending when the run ended keeps its object: the process ends
    // with it, and freeing it under a live thread would be worse.
    for (auto& worker : downloadWorkers_)
        if (!ThreadHasEnded(*worker))
            worker.release();
}

void CUpdateSequence::AddUpdateSource() {
    const std::wstring installDir = moduleDir + L"..\\";
    UpdateSource source{};
    if (!CopyField(source.manifestUrl, manifestUrl_) || !CopyField(source.installDir, installDir) ||
        !CopyField(source.tempDir, installDir + L"UpdateTemp\\")) {
        // A cut path would point somewhere else: do not update at all.
        WriteLog(LOG_ERROR, L"update source does not fit " +
                                std::to_wstring(kSourceFieldChars - 1) + L" characters: " +
                                installDir);
        sourceRejected_ = true;
        return;
    }
    updateSources.push_back(source);
}

void CUpdateSequence::OnStartTimer() {
    // A close request can end the run before the timer fires; no check may start after that.
    if (finished_)
        return;
    if (sourceRejected_) {
        exitMode = ExitLaunchNoCheck;
        FinishUpdate();
        return;
    }
    StartCheck();
}

void CUpdateSequence::StartCheck() {
    if (currentSource >= updateSources.size())
        return;
    const UpdateSource& source = updateSources[currentSource];
    auto* worker = new CUpdateCheckThread;
    worker->manifestUrl = source.manifestUrl;
    worker->http = http;
    worker->tempDir = source.tempDir;
    worker->installDir = source.installDir;
    worker->window = host_.HostWindow();
    worker->sourceIndex = currentSource;
    if (!worker->Resume()) {
        // As a check that found nothing: the run goes on and starts the main program.
        WriteLog(LOG_ERROR, L"StartCheck: the check thread could not be started");
        delete worker;
        OnWorkerMessage(WM_CHECK_UPDATE_FINISH, currentSource, 0);
        return;
    }
    WriteLog(LOG_INFO, L"StartCheck");
}

void CUpdateSequence::StartDownLoad() {
    WriteLog(LOG_INFO, L"StartDownLoad");
    host_.EnableStopButton(true);
    downloadFailures.clear();
    FreeEndedDownloadWorkers();
    auto worker = std::make_unique<CUpdateThread>();
    worker->filesToDownload = pendingDownloads;
    worker->http = http;
    worker->window = host_.HostWindow();
    worker->progress.window = host_.HostWindow();
    if (!worker->Resume()) {
        // As a download run in which every entry failed: the question offers to try again.
        WriteLog(LOG_ERROR, L"StartDownLoad: the download thread could not be started");
        downloadFailures = pendingDownloads;
        AfterDownload();
        return;
    }
    downloadWorker = worker.get();
    downloadWorkers_.push_back(std::move(worker));
}

// A worker cannot be freed on its own finish message, because its thread is still inside that
// send. Ended ones are therefore collected when the next download run starts, and the current
// worker is spared in any case.
void CUpdateSequence::FreeEndedDownloadWorkers() {
    downloadWorkers_.erase(std::remove_if(downloadWorkers_.begin(), downloadWorkers_.end(),
                                          [this](const std::unique_ptr<CUpdateThread>& w) {
                                              return w.get() != downloadWorker &&
                                                     ThreadHasEnded(*w);
                                          }),
                           downloadWorkers_.end());
}

// Nothing is installed while a download is missing. If 2 of 5 files fail, pendingInstalls already
// holds 3; the retry fetches just the 2 and appends them, so the replacement step gets all 5.
void CUpdateSequence::StartReplace() {
    if (!downloadFailures.empty()) {
        if (RetryAfterFailure(L"file_download_error")) {
            pendingDownloads = downloadFailures;
            StartDownLoad();
        }
        return;
    }
    // An updater entry can get here without a download, when the check found a verified copy in
    // the temporary folder. The hand-off then comes before any file is replaced.
    if (!updaterAsFile) {
        for (const UpdateFileEntry& entry : pendingInstalls)
            if (entry.isUpdater) {
                exitMode = ExitHandOff;
                FinishUpdate();
                return;
            }
    }
    WriteLog(LOG_INFO, L"StartReplace");
    replaceFailures.clear();
    auto* worker = new CReplaceFileThread;
    worker->filesToReplace = pendingInstalls;
    worker->filesToRemove = std::move(pendingRemovals);
    // A moved-from vector has unspecified contents; clearing it makes sure a retry hands over an
    // empty list.
    pendingRemovals.clear();
    worker->window = host_.HostWindow();
    if (!worker->Resume()) {
        // As a replacement run in which every entry failed; no step is left running for a
        // close request to wait for.
        WriteLog(LOG_ERROR, L"StartReplace: the replacement thread could not be started");
        delete worker;
        replaceFailures = pendingInstalls;
        OnReplaceFinished();
        return;
    }
    replacing_ = true;
}

void CUpdateSequence::OnReplaceFinished() {
    if (replaceFailures.empty()) {
        exitMode = ExitLaunch;
        FinishUpdate();
        return;
    }
    if (RetryAfterFailure(L"file_replace_error")) {
        // Files already replaced drop out, so the retry copies just the failed ones.
        pendingInstalls = replaceFailures;
        StartReplace();
    }
}

bool CUpdateSequence::RetryAfterFailure(const wchar_t* questionKey) {
    const int answer = host_.AskQuestion(L"tip_error", questionKey, MB_RETRYCANCEL | MB_ICONERROR);
    if (finished_)
        return false; // a close request ended the run while the question was open
    if (answer == IDRETRY)
        return true;
    exitMode = ExitLaunchNoCheck;
    FinishUpdate();
    return false;
}

void CUpdateSequence::FinishUpdate() {
    if (finished_)
        return;
    finished_ = true;
    const std::wstring mainProgram = moduleDir + L"QOVA.exe";
    if (exitMode == ExitHandOff) {
        const std::wstring source = moduleDir + L"..\\UpdateTemp\\Bin\\Updater.exe";
        const std::wstring target = moduleDir + L"New Updater.exe";
        // A copy an earlier run left is never started in place of this one: it goes first, and
        // only the copy made now may run.
        DeleteUnlessLinked(target);
        bool copied = CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
        if (copied) {
            WriteLogFormat(LOG_INFO, L"replace:[%s] TO [%s] ", source.c_str(), target.c_str());
        } else {
            CProcessHelper().KillProcessByName(target);
            DeleteUnlessLinked(target);
            copied = CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
            if (copied)
                WriteLogFormat(LOG_INFO, L"replace after kill:[%s] TO [%s] ", source.c_str(),
                               target.c_str());
            else
                WriteLogFormat(LOG_ERROR, L"Error when replace file after kill :%s",
                               source.c_str());
        }
        // Only the copy just made, signed by our own publisher, is ever started.
        const Outcome trusted = copied ? JudgeCode(target) : Outcome();
        if (copied && trusted) {
            host_.StartProgram(target, L"updater_as_file");
        } else {
            if (copied)
                WriteLogFormat(LOG_ERROR, L"New updater not started : %s : %s", target.c_str(),
                               trusted.reason().c_str());
            host_.StartProgram(mainProgram, L"NoUpdateCheck");
        }
    } else if (exitMode == ExitLaunch) {
        host_.StartProgram(mainProgram, L"");
    } else {
        host_.StartProgram(mainProgram, L"NoUpdateCheck");
    }
    host_.EndRun();
}

void CUpdateSequence::OnStopClicked() {
    if (finished_ || !downloadWorker || askingStop_)
        return;
    CUpdateThread* worker = downloadWorker;
    worker->progress.Hold();
    askingStop_ = true;
    const int answer = host_.AskQuestion(L"title_tip", L"want_to_stop_update", MB_YESNO);
    askingStop_ = false;
    if (finished_)
        return; // the run ended while the question was open (a close request)
    if (answer == IDYES) {
        exitMode = ExitLaunchNoCheck;
        FinishUpdate();
        return;
    }
    worker->progress.Release();
    if (downloadEndedWhileAsking_) {
        downloadEndedWhileAsking_ = false;
        AfterDownload();
    }
}

void CUpdateSequence::OnCloseRequest() {
    if (finished_)
        return;
    // Set before the wait for a running replacement, so the FinishUpdate that follows its end
    // message uses this mode.
    exitMode = ExitLaunchNoCheck;
    if (replacing_) {
        // Ending the process in the middle of a copy could leave a file half written.
        closeRequested_ = true;
        return;
    }
    FinishUpdate();
}

void CUpdateSequence::ShowProgress(int percent) {
    shownProgress_ = percent;
    host_.ShowProgress(percent);
}

void CUpdateSequence::AfterDownload() {
    host_.EnableStopButton(false);
    // From here a stop click is ignored, and the worker may be freed once its thread has ended.
    downloadWorker = nullptr;
    StartReplace();
}

void CUpdateSequence::OnWorkerMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CHECK_UPDATE_NEW_FILES:
    case WM_CHECK_UPDATE_TEMP_FILES:
    case WM_CHECK_UPDATE_REMOVE_FILES:
    case WM_CHECK_UPDATE_FINISH:
    case WM_DOWNLOAD_FILES_PROGRESS:
    case WM_DOWNLOAD_FILES_ERROR:
    case WM_DOWNLOAD_FILES_FINISH:
    case WM_DOWNLOAD_FILES_UPDATER:
    case WM_REPLACE_FILES_ERROR:
    case WM_REPLACE_FILES_FINISH:
        break;
    default:
        return;
    }
    // After FinishUpdate the run is over: late reports start nothing, and a download still
    // going is told to stop fetching.
    if (finished_) {
        if (message == WM_DOWNLOAD_FILES_UPDATER)
            *reinterpret_cast<int*>(wParam) = 1;
        return;
    }

    switch (message) {
    case WM_CHECK_UPDATE_NEW_FILES:
        AppendCopies(pendingDownloads, wParam);
        WriteLog(LOG_INFO, L"WM_CHECK_UPDATE_NEW_FILES");
        break;
    case WM_CHECK_UPDATE_TEMP_FILES:
        AppendCopies(pendingInstalls, wParam);
        WriteLog(LOG_INFO, L"WM_CHECK_UPDATE_TEMP_FILES");
        break;
    case WM_CHECK_UPDATE_REMOVE_FILES: {
        const auto& removals = *reinterpret_cast<const std::vector<UpdateRemoval>*>(wParam);
        pendingRemovals.insert(pendingRemovals.end(), removals.begin(), removals.end());
        WriteLog(LOG_INFO, L"WM_CHECK_UPDATE_REMOVE_FILES");
        break;
    }
    case WM_CHECK_UPDATE_FINISH: {
        WriteLog(LOG_INFO, L"WM_CHECK_UPDATE_FINISH");
        const auto index = static_cast<std::uint32_t>(wParam);
        const auto count = static_cast<std::uint32_t>(updateSources.size());
        if (count > 0)
            ShowProgress(static_cast<int>((index + 1) * kCheckedPercent / count));
        if (index + 1 < count) {
            currentSource = index + 1;
            StartCheck();
        } else {
            StartDownLoad();
        }
        break;
    }
    case WM_DOWNLOAD_FILES_PROGRESS: {
        const int percent =
            DownloadPercent(static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam));
        // The end of a transfer repeats the value shown: only a new one reaches the window.
        if (percent >= 0 && percent != shownProgress_)
            ShowProgress(percent);
        break;
    }
    case WM_DOWNLOAD_FILES_ERROR:
        ReplaceWithCopies(downloadFailures, wParam);
        WriteLog(LOG_INFO, L"WM_DOWNLOAD_FILES_ERROR");
        break;
    case WM_DOWNLOAD_FILES_UPDATER:
        if (!updaterAsFile) {
            *reinterpret_cast<int*>(wParam) = 1;
            exitMode = ExitHandOff;
            FinishUpdate();
            WriteLog(LOG_INFO, L"start_newUpdater");
        }
        WriteLog(LOG_INFO, L"WM_DOWNLOAD_FILES_UPDATER");
        break;
    case WM_DOWNLOAD_FILES_FINISH:
        AppendCopies(pendingInstalls, wParam);
        WriteLog(LOG_INFO, L"WM_DOWNLOAD_FILES_FINISH");
        if (askingStop_)
            downloadEndedWhileAsking_ = true; // go on once the stop question is answered
        else
            AfterDownload();
        break;
    case WM_REPLACE_FILES_ERROR:
        ReplaceWithCopies(replaceFailures, wParam);
        WriteLog(LOG_INFO, L"WM_REPLACE_FILES_ERROR");
        break;
    case WM_REPLACE_FILES_FINISH:
        replacing_ = false;
        WriteLog(LOG_INFO, L"WM_REPLACE_FILES_FINISH");
        ShowProgress(100);
        if (closeRequested_)
            FinishUpdate();
        else
            OnReplaceFinished();
        break;
    }
}

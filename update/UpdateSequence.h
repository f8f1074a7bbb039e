#pragma once
// The conductor of an update run, on the window's thread: check each source, download what is
// outdated, install what is verified, then start the main program or hand over to a new copy
// of the updater. Workers report through the worker messages, which the hosting window passes
// to OnWorkerMessage; questions, progress and program starts go through IUpdateHost.

#include "update/UpdateHost.h"
#include "update/net/HttpSettings.h"
#include "update/UpdateTypes.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CUpdateThread;

enum ExitMode { ExitLaunch = 0, ExitLaunchNoCheck = 1, ExitHandOff = 2 };

class CUpdateSequence : public IUpdateEvents {
public:
    // manifestUrl: the manifest of the one update source.
    CUpdateSequence(IUpdateHost& host, std::wstring manifestUrl);
    ~CUpdateSequence();
    CUpdateSequence(const CUpdateSequence&) = delete;
    CUpdateSequence& operator=(const CUpdateSequence&) = delete;

    // Set before the window is created.
    std::wstring moduleDir; // folder of the running executable, with a trailing backslash
    bool updaterAsFile = false;
    HttpSettings http; // how every transfer of the run reaches the servers

    // Records the one source: the manifest URL, the install folder above moduleDir. A value
    // that does not fit a source field is logged and ends the run at the start timer with the
    // main program started as "NoUpdateCheck".
    void AddUpdateSource();

    // IUpdateEvents, called by the hosting window on its thread.
    void OnWindowReady() override { AddUpdateSource(); }
    void OnStartTimer() override;
    // Holds the download and asks whether to stop.
    void OnStopClicked() override;
    // The system menu's Close or Alt+F4: ends the run, after a running replacement step.
    void OnCloseRequest() override;
    // The ten worker messages; others are ignored.
    void OnWorkerMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    bool finished() const { return finished_; }
    int exitMode = ExitLaunch;

    // The state of the run, visible to tests.
    std::vector<UpdateSource> updateSources;
    std::uint32_t currentSource = 0;
    std::vector<UpdateFileEntry> pendingDownloads;
    std::vector<UpdateFileEntry> downloadFailures;
    std::vector<UpdateFileEntry> pendingInstalls;
    std::vector<UpdateFileEntry> replaceFailures;
    // Handed to the first replacement step, which removes them only when it installs every file;
    // a retry after a failure removes nothing, and a later run's check finds them again.
    std::vector<UpdateRemoval> pendingRemovals;
    CUpdateThread* downloadWorker = nullptr;

private:
    void StartCheck();
    void StartDownLoad();
    void StartReplace();
    void OnReplaceFinished();
    // Asks whether to retry a failed step; on Cancel ends the run, the main program started
    // without its update check. False once the run has ended, also by a close while asking.
    bool RetryAfterFailure(const wchar_t* questionKey);
    void FinishUpdate();
    void AfterDownload();
    void ShowProgress(int percent);
    void FreeEndedDownloadWorkers();

    IUpdateHost& host_;
    const std::wstring manifestUrl_;
    bool finished_ = false;
    bool sourceRejected_ = false;
    bool replacing_ = false;
    bool closeRequested_ = false; // during the replacement: finish once it has ended
    bool askingStop_ = false;
    int shownProgress_ = -1;
    bool downloadEndedWhileAsking_ = false;
    // Every download worker of the run; freed once its thread has ended.
    std::vector<std::unique_ptr<CUpdateThread>> downloadWorkers_;
};

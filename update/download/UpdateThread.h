#pragma once
// The download worker: fetches each entry into the temporary folder with up to five transfers
// decided by verification (digest and code signature), each going on from the partial copy the
// last one (or an earlier run) left where the server allows it (PartialCopy.h), counts progress
// over every written piece of the run, takes each copy's digests as it is written
// (CopyDigest.h), hands the updater's own entry to the window as soon as
// it is verified, and reports WM_DOWNLOAD_FILES_ERROR (when something failed) and always, last,
// WM_DOWNLOAD_FILES_FINISH. Owned by the update sequence: its thread does not delete it.

#include "base/UniqueHandle.h"
#include "base/Outcome.h"
#include "update/net/FileDownload.h"
#include "update/net/HttpSettings.h"
#include "update/download/CopyDigest.h"
#include "update/download/PartialCopy.h"
#include "update/Thread.h"
#include "update/UpdateTypes.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

// Counts a transfer's pieces into WM_DOWNLOAD_FILES_PROGRESS messages, one when the bar's value
// changes, for the run's first piece and at the end of each transfer, and holds the worker
// still while the window asks whether to stop.
class CUpdateDLCallBack : public IDownLoadCallBack {
public:
    CUpdateDLCallBack();
    ~CUpdateDLCallBack();

    HWND window = nullptr;        // while null, progress is neither counted nor sent
    int stopRequested = 0;        // nothing in the program sets it
    std::uint32_t totalBytes = 0; // bytes expected in the run (wraps)
    std::uint32_t receivedBytes = 0;

    // Called on the window's thread; never blocks it. A held worker stops at its next piece or
    // before its next entry and holds no lock the window needs.
    void Hold();
    void Release();
    // Called by the worker between pieces, between entries and before its end messages.
    void WaitWhileHeld();
    // Whether the worker sleeps in its hold at this moment: what a window (or a test) may rely
    // on, that it sends and fetches nothing until the release.
    bool IsParked() const { return parked_; }

    int IsStopRequested() override;
    void OnProgress(const std::wstring& path, DWORD pieceBytes, DWORD expectedSize) override;
    void OnComplete(const std::wstring& path, DWORD expectedSize) override;
    void OnError(const std::wstring& path, DWORD errorCode) override;
    void OnStopped(const std::wstring& path) override;
    bool KeepWaitingForHead() override;

private:
    void SendProgress(int percent);
    void EndTransfer();

    bool sentAny_ = false; // a message went out in this run ...
    int sentPercent_ = -1; // ... with this bar value
    bool unsent_ = false;  // pieces were counted since
    // The flag spares the worker a wait on the event for every piece (under Wine each wait is a
    // round trip to the server process); the event is what a held worker sleeps on.
    std::atomic<bool> held_{false};
    std::atomic<bool> parked_{false};
    UniqueKernelHandle running_; // manual-reset event: set while not held
};

class CUpdateThread : public CThreadImpl<CUpdateThread, CThreadT<1>> {
public:
    static constexpr bool kDeletesItself = false;

    CUpdateThread() = default;
    virtual ~CUpdateThread();

    HWND window = nullptr;
    HttpSettings http;
    std::vector<UpdateFileEntry> filesToDownload;
    std::vector<UpdateFileEntry> downloadedFiles;
    std::vector<UpdateFileEntry> failedFiles;
    CUpdateDLCallBack progress;

    void Run(); // the thread routine
    void DownloadFiles();

private:
    // Fetches one entry with up to five transfers and files it; false when the window took the
    // hand-off and the run must end.
    bool FetchEntry(const UpdateFileEntry& entry, const CFolderListing& present);
    // One transfer of the entry into its partial copy, going on from `resume`, or, for a small
    // entry, straight under its name.
    // `inTheWay`: a file may wait under the entry's name; cleared once it is gone. `held`: the
    // bytes the copy holds after it.
    Outcome Transfer(const UpdateFileEntry& entry, unsigned long long maxBytes,
                     DownloadResume& resume, bool& inTheWay, unsigned long long& held);
    // Every message of the run goes out here: never while the window holds the worker.
    void Send(UINT message, WPARAM wParam);

    CCopyDigest digest_;
    int handOffFlag_ = 0;
    size_t next_ = 0; // the entry being fetched
};

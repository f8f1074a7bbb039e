#pragma once
// The replacement worker: installs each verified temporary file over the installed one (moved
// in one step once flushed, CInstallBatch, so a kill never leaves a torn file), ends the processes
// running an executable that is in use and installs once more, tries the libraries left so far
// again once a process has been ended, leaves a library still in use for a later run, removes the
// files the release dropped when every file was installed (RemoveDroppedFiles), and reports
// WM_REPLACE_FILES_ERROR (when something failed) and always, last, WM_REPLACE_FILES_FINISH.
// Deletes itself when its thread ends.

#include "update/Thread.h"
#include "update/UpdateTypes.h"

#include <windows.h>

#include <vector>

class CReplaceFileThread : public CThreadImpl<CReplaceFileThread, CThreadT<1>> {
public:
    static constexpr bool kDeletesItself = true;

    CReplaceFileThread() = default;
    virtual ~CReplaceFileThread();

    HWND window = nullptr;
    std::vector<UpdateFileEntry> filesToReplace;
    std::vector<UpdateRemoval> filesToRemove;
    std::vector<UpdateFileEntry> failedFiles;

    void Run(); // the thread routine
    // True when every file was installed: none failed, no library was left for a later run.
    bool ReplaceFiles();

private:
    // After running out of memory: the entries from the one being installed on have failed.
    void FailTheRest();

    size_t next_ = 0; // the entry being installed
};

#pragma once
// The replacement worker: copies each verified temporary file over the installed one, ends the
// processes running an executable that cannot be overwritten and copies once more, leaves a
// library that cannot be replaced for a later run, and reports WM_REPLACE_FILES_ERROR (when
// something failed) and always, last, WM_REPLACE_FILES_FINISH. Deletes itself when its thread
// ends.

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
    std::vector<UpdateFileEntry> failedFiles;

    void Run(); // the thread routine
    void ReplaceFiles();
};

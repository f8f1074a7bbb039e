#pragma once
// One update run at a time for one install folder: a named mutex whose name is made from the
// folder's normalised path (full path, long form, letters folded to capitals), hashed to fit a
// name. The process that holds it is the one run of that install; it lets go when the object
// goes, or, if it dies first, the mutex is abandoned, which counts as let go.

#include "base/UniqueHandle.h"

#include <windows.h>

#include <string>

class CInstallLock {
public:
    enum State {
        Held,        // this process runs the install's update
        Busy,        // another run of the same install held it for the whole wait
        Unavailable, // the mutex could not be made (the last error says why)
    };

    // Waits up to `waitMs` for another run of the same install folder to let go.
    CInstallLock(const std::wstring& installDir, DWORD waitMs);
    ~CInstallLock();
    CInstallLock(const CInstallLock&) = delete;
    CInstallLock& operator=(const CInstallLock&) = delete;

    State state() const { return state_; }

    // The mutex's name for an install folder: the same for every spelling of one folder.
    static std::wstring NameFor(const std::wstring& installDir);

private:
    UniqueKernelHandle mutex_;
    State state_ = Unavailable;
};

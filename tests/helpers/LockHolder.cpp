// A program that meets the install lock as another process would, for the lock's tests:
//   lock-holder EVENT LIFETIME lock INSTALL   holds the lock as an updater does, record included;
//   lock-holder EVENT LIFETIME squat INSTALL  holds only the mutex, as any program can;
// each signals the named event once it holds it, then sleeps LIFETIME ms, so a test that dies
// cannot leave it behind for long (exit code 2: the lock was not to be had);
//   lock-holder check INSTALL WAIT            ends with the state a start would find, waiting
//                                             WAIT ms, as its exit code.

#include "update/install/InstallLock.h"

#include <windows.h>

#include <cwchar>

namespace {

void Signal(const wchar_t* eventName) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName);
    if (event) {
        SetEvent(event);
        CloseHandle(event);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && wcscmp(argv[1], L"check") == 0)
        return CInstallLock(argv[2], static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)))
            .state();
    if (argc != 5)
        return 1;
    const DWORD lifetimeMs = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    if (wcscmp(argv[3], L"lock") == 0) {
        const CInstallLock lock(argv[4], 0);
        if (lock.state() != CInstallLock::Held)
            return 2;
        Signal(argv[1]);
        Sleep(lifetimeMs);
        return 0;
    }
    if (wcscmp(argv[3], L"squat") == 0) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, CInstallLock::NameFor(argv[4]).c_str());
        if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0)
            return 2;
        Signal(argv[1]);
        Sleep(lifetimeMs);
        return 0;
    }
    return 1;
}

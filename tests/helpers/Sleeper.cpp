// A program that stays running so that tests can meet a busy executable: it loads the library
// given as its third argument, if any, signals the named event given as its first argument once
// it runs, then sleeps for the milliseconds given as its second (60 s by default), so a test that
// dies cannot leave it behind for long.

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    // Loaded for good: the library stays in use while the program runs.
    if (argc > 3 && !LoadLibraryW(argv[3]))
        return 3;
    if (argc > 1) {
        HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
        if (started) {
            SetEvent(started);
            CloseHandle(started);
        }
    }
    Sleep(argc > 2 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 60000);
    return 0;
}

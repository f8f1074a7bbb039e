// Writes log records from a thread without pause while the process ends through the C runtime's
// exit, to show that the log's configuration outlives the program's objects:
//   log-at-exit.exe LOG_DIR
// The main thread writes "main returns" once the thread has written some records, then returns.

#include "base/Log.h"

#include <windows.h>

#include <string>

namespace {

// Built before, and so destroyed after, every other object of the program, the log's own
// included: the exit then lingers where those objects are gone and the thread still writes.
struct SlowExit {
    ~SlowExit() { Sleep(300); }
};
__attribute__((init_priority(101))) SlowExit g_slowExit;

HANDLE g_writing = nullptr;

DWORD WINAPI WriteWithoutEnd(void*) {
    for (unsigned n = 0;; ++n) {
        WriteLog(LOG_INFO, L"record " + std::to_wstring(n));
        if (n == 20)
            SetEvent(g_writing);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 2;
    SetLogConfig(L"log-at-exit.exe", argv[1]);
    g_writing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_writing || !CreateThread(nullptr, 0, WriteWithoutEnd, nullptr, 0, nullptr) ||
        WaitForSingleObject(g_writing, 10000) != WAIT_OBJECT_0)
        return 1;
    WriteLog(LOG_INFO, L"main returns");
    return 0;
}

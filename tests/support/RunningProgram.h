#pragma once
// Real processes of a test's own making: a program run to its end, and a copy of the sleeper
// helper (built beside the test executables) placed where the test wants a busy executable,
// started and kept running until the object goes away, when it is ended if it still runs. The
// sleeper can hold a library loaded; a copy of the lock holder holds an install's lock.

#include "base/UniqueHandle.h"

#include <windows.h>

#include <string>

// Runs a command line (a console program of the build: no window), waits for its end and gives
// its exit code; 0xFFFFFFFF when it did not start, or did not end in time (it is then ended).
// Its standard output goes to `outputFile` when one is named.
DWORD RunToEnd(const std::wstring& commandLine, DWORD timeoutMs = 60000,
               const std::wstring& outputFile = L"");

// The sleeper helper, the probe library and the lock holder beside the running test executable.
std::wstring SleeperExe();
std::wstring ProbeLibrary();
std::wstring LockHolderExe();

class RunningProgram {
public:
    // Copies the sleeper to `path` (making missing folders) unless a file is there already, starts
    // it and waits until it runs, with `library` loaded when one is given. It ends by itself after
    // `lifetimeMs`.
    explicit RunningProgram(const std::wstring& path, DWORD lifetimeMs = 60000,
                            const std::wstring& library = L"");
    // The same with another helper that takes the event and the lifetime first and signals the
    // event when it is ready (the lock holder), and the rest of its arguments. It counts as
    // started only once it has signalled.
    RunningProgram(const std::wstring& path, const std::wstring& program, DWORD lifetimeMs,
                   const std::wstring& arguments);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return started_; }
    DWORD id() const { return id_; }
    bool Running() const;
    // Whether it has exited within the time.
    bool WaitForExit(DWORD timeoutMs) const;

private:
    void Start(const std::wstring& path, const std::wstring& program, DWORD lifetimeMs,
               const std::wstring& arguments);

    UniqueKernelHandle process_;
    DWORD id_ = 0;
    bool started_ = false;
};

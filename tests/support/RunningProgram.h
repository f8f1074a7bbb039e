#pragma once
// A real process of a test's own making: a copy of the sleeper helper (built beside the test
// executables) placed where the test wants a busy executable, started and kept running until
// the object goes away, when it is ended if it still runs. It can hold a library loaded.

#include "base/UniqueHandle.h"

#include <windows.h>

#include <string>

// The sleeper helper and the probe library beside the running test executable.
std::wstring SleeperExe();
std::wstring ProbeLibrary();

class RunningProgram {
public:
    // Copies the sleeper to `path` (making missing folders) unless a file is there already, starts
    // it and waits until it runs, with `library` loaded when one is given. It ends by itself after
    // `lifetimeMs`.
    explicit RunningProgram(const std::wstring& path, DWORD lifetimeMs = 60000,
                            const std::wstring& library = L"");
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return started_; }
    DWORD id() const { return id_; }
    bool Running() const;
    // Whether it has exited within the time.
    bool WaitForExit(DWORD timeoutMs) const;

private:
    UniqueKernelHandle process_;
    DWORD id_ = 0;
    bool started_ = false;
};

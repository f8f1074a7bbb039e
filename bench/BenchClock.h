#pragma once
// What every benchmark measures with: a monotonic clock in seconds, and the process's memory as
// the kernel counts it.

#include "tests/support/HostCommand.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>

inline double Now() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// This process's memory as the kernel counts it, in bytes: `peak` is VmHWM, the high-water mark
// of its Linux process's resident set (mapped file pages included), `now` its VmRSS. A true peak:
// Wine's own peak counters can fall below an earlier reading. tools/peak-memory.sh finds the
// process by its command line and reads /proc/PID/status while this one waits for it, so the
// peak is final when read last. Nothing when it could not be read.
struct KernelMemory {
    SIZE_T peak = 0;
    SIZE_T now = 0;
};

inline std::optional<KernelMemory> ReadKernelMemory() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return std::nullopt;
    std::string command =
        "bash " + ShellQuote(std::string(UPDATER_SOURCE_DIR) + "/tools/peak-memory.sh");
    for (int i = 0; i < argc; ++i)
        command += " " + ShellQuote(Narrow(argv[i]));
    LocalFree(argv);
    std::string output;
    unsigned long long peakKiB = 0, nowKiB = 0;
    if (RunHostCommand(command, &output, 60000) != 0 ||
        std::sscanf(output.c_str(), "VmHWM %llu VmRSS %llu", &peakKiB, &nowKiB) != 2)
        return std::nullopt;
    return KernelMemory{static_cast<SIZE_T>(peakKiB * 1024), static_cast<SIZE_T>(nowKiB * 1024)};
}

// The peak alone, in bytes; 0 when it could not be read.
inline SIZE_T PeakResident() {
    const std::optional<KernelMemory> memory = ReadKernelMemory();
    return memory ? memory->peak : 0;
}

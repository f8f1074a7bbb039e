#pragma once
// What every benchmark measures with: a monotonic clock in seconds, the process's working set,
// now and at its peak, and the peak of its private bytes over a stretch of work.

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <thread>

inline double Now() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

inline PROCESS_MEMORY_COUNTERS_EX MemoryCounters() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
    return counters;
}

inline SIZE_T PeakWorkingSet() {
    return MemoryCounters().PeakWorkingSetSize;
}

inline SIZE_T WorkingSet() {
    return MemoryCounters().WorkingSetSize;
}

// The most private bytes the process held while it lived: a thread reads them every millisecond.
// Wine 8 leaves PrivateUsage at 0 and keeps the private bytes in PagefileUsage (on Windows the
// two are the same commit charge), and its PeakPagefileUsage is no peak: it is the current
// value, falling back when memory is freed. So each sample is the larger of the two, and Peak()
// the larger of the samples and the peak counter, which on Windows is a true peak.
class PrivateBytesPeak {
public:
    PrivateBytesPeak()
        : sampler_([this] {
              while (!stop_.load()) {
                  Sample();
                  Sleep(1);
              }
          }) {}
    PrivateBytesPeak(const PrivateBytesPeak&) = delete;
    PrivateBytesPeak& operator=(const PrivateBytesPeak&) = delete;
    ~PrivateBytesPeak() {
        stop_.store(true);
        sampler_.join();
    }

    SIZE_T Peak() {
        Sample();
        return std::max<SIZE_T>(sampled_.load(), MemoryCounters().PeakPagefileUsage);
    }

private:
    void Sample() {
        const PROCESS_MEMORY_COUNTERS_EX counters = MemoryCounters();
        const SIZE_T now = std::max(counters.PrivateUsage, counters.PagefileUsage);
        SIZE_T seen = sampled_.load();
        while (now > seen && !sampled_.compare_exchange_weak(seen, now)) {
        }
    }

    std::atomic<SIZE_T> sampled_{0};
    std::atomic<bool> stop_{false};
    std::thread sampler_;
};

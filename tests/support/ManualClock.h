#pragma once
// Clocks that tests drive, for the engine's bounds on time (the head of an answer, the floor
// under a body's speed): the test says how much time passes, and nothing waits for it.
// ManualClock stands still until the test moves it.

#include "base/TickClock.h"

#include <atomic>
#include <cstdint>

class ManualClock final : public ITickClock {
public:
    std::uint64_t NowMs() override { return now_; }
    void Advance(std::uint64_t milliseconds) { now_ += milliseconds; }

private:
    std::atomic<std::uint64_t> now_{1000000};
};

// A clock on which each look finds `stepMs` more gone: time passes only as fast as the code under
// test looks, so a bound of minutes is reached in a few of its polls.
class SteppingClock final : public ITickClock {
public:
    explicit SteppingClock(std::uint64_t stepMs) : step_(stepMs) {}
    std::uint64_t NowMs() override { return now_ += step_; }

private:
    const std::uint64_t step_;
    std::atomic<std::uint64_t> now_{1000000};
};

#pragma once
// Milliseconds that only go forward, on which the engine measures and bounds what takes time
// (a body's speed, the wait for an answer's head). Passed in, never read from the system
// directly, so that a test drives time instead of waiting for it to pass.

#include <cstdint>

class ITickClock {
public:
    virtual std::uint64_t NowMs() = 0;

protected:
    ~ITickClock() = default;
};

// The system's tick count (GetTickCount64).
ITickClock& SystemTickClock();

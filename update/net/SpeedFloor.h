#pragma once
// The floor under a transfer's speed: it is broken when fewer than bytesPerSecond x window
// bytes arrived in the last full window of the transfer's running time. Before a whole window
// has run it cannot be broken, so a small body or a slow first byte never breaks it; time spent
// paused (while the caller holds the transfer) does not run; a rate of 0 never breaks. Pure:
// the caller gives every time in milliseconds, so a table of times can test it.
//
// Bytes count at the time they are reported. The window is kept as 60 slots of a sixtieth of
// it each (at least 1 ms), so the bytes "in the last window" may include up to one slot more:
// the floor errs towards patience, never towards an early failure.

#include <cstdint>

class CSpeedFloor {
public:
    CSpeedFloor(std::uint32_t bytesPerSecond, std::uint32_t windowMs, std::uint64_t nowMs);

    void Arrived(std::uint64_t bytes, std::uint64_t nowMs);
    // Between the two the clock stands still; a Pause while paused or a Resume while running
    // changes nothing.
    void Pause(std::uint64_t nowMs);
    void Resume(std::uint64_t nowMs);
    bool Broken(std::uint64_t nowMs);

private:
    static constexpr unsigned kSlots = 60;
    // Slots from the window's start to now: kSlots, plus one for the slot now is in.
    static constexpr unsigned kRing = kSlots + 2;

    std::uint64_t Running(std::uint64_t nowMs) const;
    // Records the total reached at the start of every slot up to `slot`.
    void Advance(std::uint64_t slot);

    std::uint64_t floorBytes_; // bytes needed in each window
    std::uint64_t windowMs_;
    std::uint64_t slotMs_;
    std::uint64_t startMs_;
    std::uint64_t pausedMs_ = 0;
    std::uint64_t pausedAtMs_ = 0;
    bool paused_ = false;
    std::uint64_t total_ = 0;
    std::uint64_t lastSlot_ = 0;
    std::uint64_t atSlotStart_[kRing] = {}; // total_ when slot i % kRing began
};

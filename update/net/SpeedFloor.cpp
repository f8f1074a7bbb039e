#include "update/net/SpeedFloor.h"

CSpeedFloor::CSpeedFloor(std::uint32_t bytesPerSecond, std::uint32_t windowMs, std::uint64_t nowMs)
    : floorBytes_(std::uint64_t{bytesPerSecond} * windowMs / 1000), windowMs_(windowMs),
      // Rounded up, so that the window never spans more than kSlots slots.
      slotMs_(windowMs == 0 ? 1 : (std::uint64_t{windowMs} + kSlots - 1) / kSlots),
      startMs_(nowMs) {}

std::uint64_t CSpeedFloor::Running(std::uint64_t nowMs) const {
    const std::uint64_t end = paused_ ? pausedAtMs_ : nowMs;
    // A clock that went back (it cannot, but the caller gives the times) runs no time.
    return end > startMs_ + pausedMs_ ? end - startMs_ - pausedMs_ : 0;
}

void CSpeedFloor::Advance(std::uint64_t slot) {
    // Slots without a report begin with the total as it stood; more than a ring's worth of them
    // all do, so the loop never runs more than kRing times.
    if (slot > lastSlot_ + kRing)
        lastSlot_ = slot - kRing;
    while (lastSlot_ < slot) {
        ++lastSlot_;
        atSlotStart_[lastSlot_ % kRing] = total_;
    }
}

void CSpeedFloor::Arrived(std::uint64_t bytes, std::uint64_t nowMs) {
    Advance(Running(nowMs) / slotMs_);
    total_ += bytes;
}

void CSpeedFloor::Pause(std::uint64_t nowMs) {
    if (paused_)
        return;
    paused_ = true;
    pausedAtMs_ = nowMs;
}

void CSpeedFloor::Resume(std::uint64_t nowMs) {
    if (!paused_)
        return;
    paused_ = false;
    if (nowMs > pausedAtMs_)
        pausedMs_ += nowMs - pausedAtMs_;
}

bool CSpeedFloor::Broken(std::uint64_t nowMs) {
    const std::uint64_t running = Running(nowMs);
    if (floorBytes_ == 0 || running < windowMs_)
        return false;
    Advance(running / slotMs_);
    // The slot the window starts in: the total at its start is at most the total at the
    // window's start.
    const std::uint64_t first = (running - windowMs_) / slotMs_;
    return total_ - atSlotStart_[first % kRing] < floorBytes_;
}

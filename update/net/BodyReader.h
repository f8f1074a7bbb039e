#pragma once
// How the transfers read a body: from the network in blocks, handed on in pieces of at most
// 512 bytes, and timed against the floor under its speed.

#include "update/net/HttpSettings.h"
#include "update/net/SpeedFloor.h"

#include <windows.h>
#include <wininet.h>

#include <memory>

enum class Piece { Data, End, Failed };

// Reads the body of an answer in blocks of up to 256 KiB. Wine's WinINet turns every read of a
// body with a Content-Length into one socket receive (two Wine server round trips each); asking
// what is available first makes it fill its own 8 KiB buffer with one receive. Only when that
// buffer came back full is more on its way, and only then is a whole block asked for: a slow
// server is never waited on for more than it has sent. While reads give more than that buffer
// at once, the question is skipped: under Wine its receive of 8 KiB made a fast transfer take
// two fifths longer than the block reads alone. Windows buffers reads itself, and there the
// question costs little; its read waits until the block is full, so a read that took long asks
// the question again before the next. The clock is the settings' (HttpSettings.h).
class BodyReader {
public:
    // The most one read gives.
    static constexpr DWORD kBlockBytes = 256 * 1024;

    BodyReader(HINTERNET request, ITickClock& clock) : request_(request), clock_(clock) {}

    // Whatever the next read from the network gives, whole; valid until the next call.
    Piece NextBlock(const char*& data, DWORD& bytes);
    // The error of the read that failed.
    DWORD error() const { return error_; }

private:
    static constexpr DWORD kWineBufferBytes = 8 * 1024;
    static constexpr DWORD kSmallestRead = 512;
    // A read of a block quicker than this found the bytes waiting (above 2.6 MB/s).
    static constexpr std::uint64_t kQuickReadMs = 100;

    Piece Fill();
    Piece Failed(DWORD error);

    HINTERNET request_;
    ITickClock& clock_;
    std::unique_ptr<char[]> block_{new char[kBlockBytes]};
    DWORD filled_ = 0; // bytes of the last read
    DWORD lastRead_ = 0;            // the same, kept after its hand-over: 0 before the first
    std::uint64_t lastReadMs_ = 0; // how long it took
    DWORD error_ = 0;
    DWORD pendingError_ = 0; // a read that failed after handing over its bytes
};

// The floor under the speed of one body, on the settings' clock (SpeedFloor.h).
class BodyClock {
public:
    explicit BodyClock(const HttpSettings& settings)
        : clock_(*settings.clock),
          floor_(settings.minSpeed, settings.floorWindowMs, settings.clock->NowMs()) {}
    // False once the bytes that arrived leave the body below the floor.
    bool Arrived(DWORD bytes) {
        const std::uint64_t now = clock_.NowMs();
        floor_.Arrived(bytes, now);
        return !floor_.Broken(now);
    }
    // Between the two the clock stands still for the floor (the caller holds the transfer).
    void Pause() { floor_.Pause(clock_.NowMs()); }
    void Resume() { floor_.Resume(clock_.NowMs()); }

private:
    ITickClock& clock_;
    CSpeedFloor floor_;
};

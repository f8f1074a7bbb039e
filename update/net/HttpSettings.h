#pragma once
// How the transfers of a run reach the servers and how long they wait: made once at start-up
// from Config.ini and handed to every transfer, so that nothing of it is kept in the process
// and a test sets its own.

#include "base/TickClock.h"

#include <windows.h>

#include <cstddef>
#include <string>

// Straight (the default), as the machine's own internet settings say (WinINet's preconfigured
// access), or through a named HTTP proxy, which https passes through as a tunnel (CONNECT).
struct HttpProxy {
    enum Kind { Direct, System, Named } kind = Direct;
    std::wstring server; // Named: "host:port"
};

constexpr DWORD kHttpTimeoutMs = 60000;
constexpr DWORD kHeadTimeoutMs = 60000;
constexpr DWORD kDefaultMinSpeed = 1024;
constexpr DWORD kSpeedFloorWindowMs = 60000;
constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;

struct HttpSettings {
    HttpProxy proxy;
    // Connect, send and receive time-out of every handle.
    DWORD timeoutMs = kHttpTimeoutMs;
    // The bound on the head of every answer: from the first connect until the end of the head
    // of the answer that is no redirect, all hops together. WinINet reads the head inside
    // HttpSendRequestW, each read within the receive time-out, so a server that sends a byte
    // every few seconds would hold the request for ever.
    DWORD headTimeoutMs = kHeadTimeoutMs;
    // The floor under the speed of every body (SpeedFloor.h): a transfer fails when fewer than
    // minSpeed x the window's seconds arrived in the last full window; 0 turns it off.
    DWORD minSpeed = kDefaultMinSpeed;
    DWORD floorWindowMs = kSpeedFloorWindowMs;
    // The longest text HttpGetText takes (the manifest's bound).
    std::size_t textLimit = kMaxTextBytes;
    // Every bound above but the sockets' own time-outs is measured on it.
    ITickClock* clock = &SystemTickClock();
};

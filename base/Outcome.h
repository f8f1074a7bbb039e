#pragma once
// What an operation of the update engine came to: done, or what failed, with the system's error
// and the reason in the words of its log record. The reason is made once, where the failure is
// judged, and travels with the verdict: a caller never works out a second time why. The
// engine's rooms (transfer, trust, installation) and the workers' steps return it; interfaces
// of older shapes (a bool, a result code) are thin faces over it.

#include <windows.h>

#include <string>
#include <utility>

enum class Failure {
    None,
    // Transfers.
    NoAnswer,   // no session, a URL or a redirect refused, the request not sent
    Refused,    // the server answered with a status the transfer does not take (status())
    NoHead,     // no head of an answer within the bound
    ReadFailed, // a read failed in the body (a time-out, a reset)
    CutShort,   // the body ended before its announced length
    TooLong,    // the body is, or is announced, longer than its bound
    TooSlow,    // the body came slower than the speed floor
    Stopped,    // the caller asked to stop
    // Files.
    CannotWrite, // a file could not be created, written or moved
    InUse,       // another program holds a file that is to be written
    Unreadable,  // a file could not be opened or read
    // Verification.
    Mismatch,    // a file's digest is not the one the manifest gives
    Undecodable, // a patch the updater does not apply, or one that does not decode
    Untrusted,   // code not signed by our publisher, or a signature refused
    // Any step.
    OutOfMemory,
};

class Outcome {
public:
    // Done.
    Outcome() = default;
    Outcome(Failure what, DWORD systemError, std::wstring reason, DWORD status = 0)
        : what_(what), systemError_(systemError), status_(status), reason_(std::move(reason)) {}

    bool ok() const { return what_ == Failure::None; }
    explicit operator bool() const { return ok(); }
    Failure what() const { return what_; }
    // The system's (or WinINet's) error, 0 when none.
    DWORD systemError() const { return systemError_; }
    // For Refused: the answer's status.
    DWORD status() const { return status_; }
    // In the words of the record ("HTTP 404", "no answer head within 60 s"); empty when done.
    const std::wstring& reason() const { return reason_; }

private:
    Failure what_ = Failure::None;
    DWORD systemError_ = 0;
    DWORD status_ = 0;
    std::wstring reason_;
};

#pragma once
// The download of one file: the body of a 200 answer written to a target path, creating its
// missing folders first, a block of up to 256 KiB at a time with one write each, handed to an
// observer (one that hashes the copy, say) and then reported from memory piece by piece (at
// most 512 bytes) to a callback; the copy on disk may run ahead of the reported pieces by one
// block. While it is written the copy is shared for reading only, so that no other program
// changes bytes the observer has already taken. The file never holds more than its bound: a
// server that announces more, or sends more, fails the transfer and what it sent is deleted, so
// a server that never ends cannot fill the disk. A body below the speed floor, or one in which
// a read fails, fails it too, and keeps what was written; WinINet reads a body the server cut
// short as a normal end, which the caller tells by the copy's length. Success says only that
// the transfer ran to its end: the caller checks the file.
//
// With a DownloadResume the copy may go on from what an earlier try left at the target: when
// it may be resumed and holds fewer bytes than the first answer's length, the request asks for
// the rest (DownloadResume.h), and a 206 that continues the copy is appended; its kept bytes
// count against the bound, and the observer is told of them before the request goes out (one
// that cannot take them has the copy made anew). A 200 is the whole body, written anew; a 206 of
// another range or total, or a 416, sends the request once more without a range, and the copy
// starts from zero. Any other answer fails the transfer as without a resume, and the copy stays as
// it was. Every whole answer sets the resume's validator and length; when it names a record path,
// the record of a copy that may be resumed is written before its first byte, and deleted with the
// copy or when the copy may not be resumed.

#include "base/CopyObserver.h"
#include "base/Outcome.h"
#include "update/net/DownloadResume.h"
#include "update/net/HttpSettings.h"

#include <windows.h>

#include <string>

// Progress and outcome of one download. Runs on the transfer's thread, between reads.
class IDownLoadCallBack {
public:
    // Nonzero asks the transfer to stop; asked before each piece is written and once after the
    // last.
    virtual int IsStopRequested() = 0;
    // After each piece of which at least one byte was written.
    virtual void OnProgress(const std::wstring& path, DWORD pieceBytes, DWORD expectedSize) = 0;
    // Once, after the file is closed, when no stop was requested.
    virtual void OnComplete(const std::wstring& path, DWORD expectedSize) = 0;
    // Once, last, when the transfer failed with a nonzero system error code.
    virtual void OnError(const std::wstring& path, DWORD errorCode) = 0;
    // Once, after a stopped transfer has closed and deleted its file.
    virtual void OnStopped(const std::wstring& path) = 0;
    // Once, when the server answered with a status other than 200 (the transfer then fails
    // without a system error).
    virtual void OnRefused(const std::wstring& /*path*/, DWORD /*status*/) {}
    // Asked at least every kHeadPollMs while the transfer waits for the head of its answer; it
    // may hold the transfer there (that time does not count against the head bound). False
    // gives the request up: the transfer ends as stopped.
    virtual bool KeepWaitingForHead() { return IsStopRequested() == 0; }

protected:
    // Whoever owns the implementation destroys it.
    ~IDownLoadCallBack() = default;
};

// The largest Size a manifest states, the bound of a file without one.
constexpr unsigned long long kMaxDownloadBytes = 0x7FFFFFFF;

struct FileRequest {
    std::wstring url;
    std::wstring targetPath;
    // 0 means "use the server's Content-Length" (0 when it gives none); only for the callback.
    DWORD expectedSize = 0;
    unsigned long long maxBytes = kMaxDownloadBytes;
    DownloadResume* resume = nullptr;  // may be null: the copy is always made anew
    ICopyObserver* observer = nullptr; // may be null: gets the copy's bytes as they are written
};

// The download (callback may be null). Done, or: NoAnswer, Refused, NoHead, CannotWrite,
// TooLong (the copy deleted), TooSlow or ReadFailed (the copy kept), Stopped (the copy deleted,
// or, when the head was given up, untouched). `held` (may be null) gets the bytes the copy holds
// when the call returns.
Outcome DownloadFile(const FileRequest& request, IDownLoadCallBack* callback,
                     const HttpSettings& settings, unsigned long long* held = nullptr);

// HttpDownloadFile results: the face of DownloadFile that the workers have always known.
enum : int {
    DOWNLOAD_OK = 0,             // the body was read to its end
    DOWNLOAD_REQUEST_FAILED = 1, // no session, bad URL or redirect, not sent, or status not 200
    DOWNLOAD_STOPPED = 2,        // the callback asked to stop; the file is deleted
    DOWNLOAD_FILE_FAILED = 3,    // the target file could not be created or written; no file
    DOWNLOAD_TOO_LONG = 4,       // the body is, or is announced, longer than its bound; no file
    DOWNLOAD_TOO_SLOW = 5,       // the body came slower than the speed floor; the copy is kept
    DOWNLOAD_READ_FAILED = 6,    // a read failed in the body; the copy is kept
    DOWNLOAD_NO_HEAD = 7,        // no head of an answer within the bound; no file touched
};
int DownloadResult(const Outcome& outcome);

int HttpDownloadFile(const std::wstring& url, IDownLoadCallBack* callback,
                     const std::wstring& targetPath, DWORD expectedSize,
                     unsigned long long maxBytes = kMaxDownloadBytes,
                     DownloadResume* resume = nullptr,
                     const HttpSettings& settings = HttpSettings());

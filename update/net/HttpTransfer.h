#pragma once
// The two HTTP GET operations of the update engine, on WinINet. Both block the calling worker
// thread, open and close their own session, connection and request, and carry a cache-busting
// query ("?timerseed=N", appended to the URL as given) and a no-cache header, so that no cache
// answers in the server's place. http URLs are plain HTTP; https URLs use TLS with the
// certificate checked (a certificate that does not verify fails the request); any other
// scheme fails the transfer before a request is made. Redirects (301, 302, 303, 307, 308) are
// followed to the Location as given, resolved against the URL that answered: at most
// kMaxRedirects of them, every hop http or https, and once a hop was https never http again;
// a redirect against these rules fails the transfer. Every session has connect, send and receive
// time-outs, so a stalled server ends a transfer like a failed read, and every body has a floor
// under its speed (SetHttpMinSpeed), so a trickling one fails instead of running for ever.

#include "update/net/DownloadResume.h"

#include <windows.h>

#include <functional>
#include <string>

// Progress and outcome of one HttpDownloadFile. Runs on the transfer's thread, between reads.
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
    // may hold the transfer there (that time does not count against kHeadTimeoutMs). False gives
    // the request up: the transfer ends as stopped.
    virtual bool KeepWaitingForHead() { return IsStopRequested() == 0; }

protected:
    // Whoever owns the implementation destroys it.
    ~IDownLoadCallBack() = default;
};

constexpr int kMaxRedirects = 10;

// The User-Agent of every request, as servers and their logs have always seen it.
constexpr wchar_t kUserAgent[] = L"QJ";

// HttpDownloadFile results.
enum : int {
    DOWNLOAD_OK = 0,             // the body was read to its end (or until a read failed)
    DOWNLOAD_REQUEST_FAILED = 1, // no session, bad URL or redirect, not sent, or status not 200
    DOWNLOAD_STOPPED = 2,        // the callback asked to stop; the file is deleted
    DOWNLOAD_FILE_FAILED = 3,    // the target file could not be created or written; no file
    DOWNLOAD_TOO_LONG = 4,       // the body is, or is announced, longer than its bound; no file
    DOWNLOAD_TOO_SLOW = 5,       // the body came slower than the speed floor; the copy is kept
    DOWNLOAD_READ_FAILED = 6,    // a read failed in the body (a reset, no data within the
                                 // time-out); the copy is kept
    DOWNLOAD_NO_HEAD = 7,        // no head of an answer within kHeadTimeoutMs; no file touched
};

// How one HttpDownloadFile ended, for the record of a failed try.
struct DownloadOutcome {
    int result = DOWNLOAD_OK;
    DWORD status = 0;                // the answer's status, when it was not one the transfer takes
    DWORD error = 0;                 // the system or WinINet error, 0 when none
    unsigned long long received = 0; // bytes the copy holds at the end
    unsigned long long length = 0;   // the whole body's length, when known (else 0)
};

// Why HttpGetText gave empty text.
enum class HttpTextFailure {
    None,        // the body is the text (which may be empty)
    Request,     // no session, bad URL, not sent, or status not 200
    CutShort,    // the body ended before its announced length, or a read in it failed
    TooLong,     // the body is, or is announced, longer than kMaxTextBytes
    OutOfMemory, // the body could not be held
    TooSlow,     // the body came slower than the speed floor
    NoHead,      // no head of an answer within kHeadTimeoutMs
    Abandoned,   // the caller gave the wait for the head up
};
struct HttpTextOutcome {
    HttpTextFailure failure = HttpTextFailure::None;
    bool announced = false;        // the server gave a Content-Length ...
    unsigned long long length = 0; // ... of this many bytes
    size_t received = 0;           // body bytes read before the end or the failure
    DWORD status = 0;              // for Request: the answer's status when one came ...
    DWORD error = 0;               // ... else the system or WinINet error; for CutShort the
                                   // error of the read that failed (0: the server ended it)
};

// The body of a 200 response, or empty text on any failure; `outcome` (may be null) says which.
// A body shorter than its Content-Length is a failure, not a short text (WinINet reads a body
// cut short as a normal end), and so is one longer than kMaxTextBytes: the manifest is small,
// and a server must not exhaust the process; so is one that breaks the speed floor.
// `keepWaiting` (may be empty) is asked as IDownLoadCallBack::KeepWaitingForHead is.
std::string HttpGetText(const std::wstring& url, HttpTextOutcome* outcome = nullptr,
                        const std::function<bool()>& keepWaiting = {});
constexpr size_t kMaxTextBytes = 16 * 1024 * 1024;

// Writes the body of a 200 response to targetPath, creating its missing folders first.
// expectedSize 0 means "use the server's Content-Length" (0 when it gives none); the callback
// may be null. Success says only that the transfer ran to its end: the caller checks the file.
// The file never holds more than maxBytes: a server that announces more, or sends more, fails
// the transfer with DOWNLOAD_TOO_LONG and ERROR_FILE_TOO_LARGE, and what it sent is deleted, so
// a server that never ends cannot fill the disk. A body that breaks the speed floor fails it
// with DOWNLOAD_TOO_SLOW and ERROR_TIMEOUT, its copy kept; time spent in the callback does not
// count against the floor (the caller may hold the transfer there).
//
// With `resume` (may be null) the copy may go on from what an earlier try left at targetPath:
// when resume->Resumable() and the file holds fewer bytes than resume->total, the request asks
// for the rest (DownloadResume.h), and a 206 that continues the copy is appended; its kept bytes
// count against maxBytes. A 200 is the whole body, written anew; a 206 of another range or
// total, or a 416, sends the request once more without a range, and the copy starts from zero.
// Any other answer fails the transfer as without `resume`, and the copy stays as it was. Every
// whole answer sets resume's validator and length; when resume->recordPath is given, the record
// of a copy that may be resumed is written before its first byte, and deleted with the copy or
// when the copy may not be resumed. resume->kept is the copy's size when the call returns.
//
// A read that fails in the body fails the transfer with DOWNLOAD_READ_FAILED (OnError with its
// error) and keeps what was written, as a body below the speed floor does; WinINet reads a body
// the server cut short as a normal end, which the caller tells by the copy's length. `outcome`
// (may be null) says how the call ended.
constexpr unsigned long long kMaxDownloadBytes = 0x7FFFFFFF; // the largest Size a manifest states
int HttpDownloadFile(const std::wstring& url, IDownLoadCallBack* callback,
                     const std::wstring& targetPath, DWORD expectedSize,
                     unsigned long long maxBytes = kMaxDownloadBytes,
                     DownloadResume* resume = nullptr, DownloadOutcome* outcome = nullptr);

// How every later session reaches the servers: straight (the default), as the machine's own
// internet settings say (WinINet's preconfigured access), or through a named HTTP proxy, which
// https passes through as a tunnel (CONNECT). Set once at start-up, before any transfer.
struct HttpProxy {
    enum Kind { Direct, System, Named } kind = Direct;
    std::wstring server; // Named: "host:port"
};
void SetHttpProxy(const HttpProxy& proxy);

// Connect, send and receive time-out of every later session, in milliseconds (60 s unless a
// test shortens it).
void SetHttpTimeoutsForTesting(DWORD milliseconds);
constexpr DWORD kHttpTimeoutMs = 60000;
DWORD HttpTimeoutMs();

// The bound on the head of every answer: from the first connect until the end of the head of
// the answer that is no redirect, all hops together (60 s unless a test shortens it). WinINet
// reads the head inside HttpSendRequestW, each read within the receive time-out, so a server
// that sends a byte every few seconds would hold the request for ever. The head is awaited on
// a thread of its own, which the transfer gives up at the bound; that thread keeps its handles
// until its call returns or the process ends.
constexpr DWORD kHeadTimeoutMs = 60000;
void SetHeadTimeoutForTesting(DWORD milliseconds);
DWORD HeadTimeoutMs();
// How often a transfer waiting for a head asks its caller whether to go on waiting.
constexpr DWORD kHeadPollMs = 100;

// The bound of HttpGetText (kMaxTextBytes unless a test lowers it: reading 16 MiB in 512-byte
// pieces takes seconds).
void SetHttpTextLimitForTesting(size_t bytes);

// The floor under the speed of every later body (SpeedFloor.h): a transfer fails when fewer
// than bytesPerSecond x the window's seconds arrived in the last full window; 0 turns it off.
// Set once at start-up from the MinSpeed setting. The window is 60 s unless a test shortens it.
void SetHttpMinSpeed(DWORD bytesPerSecond);
DWORD HttpMinSpeed();
constexpr DWORD kDefaultMinSpeed = 1024;
void SetSpeedFloorWindowForTesting(DWORD milliseconds);
DWORD SpeedFloorWindowMs();
constexpr DWORD kSpeedFloorWindowMs = 60000;

// The pieces below are the pure steps of a transfer, exposed for tests.

// url + "?timerseed=" + number, whatever url already holds.
std::wstring AddCacheBuster(const std::wstring& url, int number);

struct HttpTarget {
    bool secure = false; // https: TLS with certificate checks
    std::wstring host;
    unsigned short port = 0; // the URL's port, or the scheme's default
    std::wstring object;     // path with query, as sent in the request line
};
// Splits a request URL with InternetCrackUrlW; false (last error
// ERROR_INTERNET_UNRECOGNIZED_SCHEME) for a scheme other than http or https, false when it has
// no host or cannot be split.
bool SplitRequestUrl(const std::wstring& url, HttpTarget& target);

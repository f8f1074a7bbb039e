#include "update/net/HttpTransfer.h"

#include "base/UniqueHandle.h"
#include "base/FilePath.h"
#include "update/net/SpeedFloor.h"
#include "update/net/UrlReference.h"

#include <shlobj.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

namespace {

constexpr DWORD kPieceBytes = 512;

std::atomic<DWORD> g_timeoutMs{kHttpTimeoutMs};
std::atomic<DWORD> g_headTimeoutMs{kHeadTimeoutMs};
std::atomic<size_t> g_textLimit{kMaxTextBytes};
std::atomic<DWORD> g_minSpeed{kDefaultMinSpeed};
std::atomic<DWORD> g_floorWindowMs{kSpeedFloorWindowMs};
std::mutex g_proxyLock;
HttpProxy g_proxy;

// The session as the Proxy setting asks. The named proxy is given for each scheme: Windows
// looks up an https proxy under "https=", Wine's WinINet takes the "http=" one for both.
HINTERNET OpenSession() {
    HttpProxy proxy;
    {
        std::lock_guard<std::mutex> lock(g_proxyLock);
        proxy = g_proxy;
    }
    switch (proxy.kind) {
    case HttpProxy::System:
        return InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    case HttpProxy::Named: {
        const std::wstring list = L"http=" + proxy.server + L" https=" + proxy.server;
        return InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_PROXY, list.c_str(), nullptr, 0);
    }
    case HttpProxy::Direct:
        break;
    }
    return InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
}

// Seeded afresh on every call, so two calls within one second carry the same number.
std::wstring MakeRequestUrl(const std::wstring& url) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return AddCacheBuster(url, std::rand());
}

void SetTimeouts(HINTERNET handle) {
    DWORD ms = g_timeoutMs;
    InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionW(handle, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionW(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
}

// One GET: its handles close in reverse order of opening (request, connection, session).
struct OpenRequest {
    UniqueInternetHandle session;
    UniqueInternetHandle connection;
    UniqueInternetHandle request;
    DWORD error = 0;             // last error of the step that failed
    bool headersRefused = false; // ... which was adding the caller's headers
};

// Closes in the order of the handles' birth, reversed.
void Close(OpenRequest& open) {
    open.request.reset();
    open.connection.reset();
    open.session.reset();
}

// Connects to the target and sends one GET with the headers (whole lines, may be empty); false
// (with `error`) when any step failed.
bool SendOne(const HttpTarget& target, const std::wstring& headers, OpenRequest& open) {
    // WinINet would follow a redirect to any scheme, and for ever: SendRequest follows them.
    // No cookies: the update server has no use for the user's cookie jar, an updater that runs
    // elevated must not read or write it, and under Wine the jar costs most of the wine server
    // round trips of a small transfer.
    const DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                        INTERNET_FLAG_NO_COOKIES | (target.secure ? INTERNET_FLAG_SECURE : 0);
    open.request.reset();
    open.connection.reset(InternetConnectW(open.session.get(), target.host.c_str(), target.port,
                                           L"", L"", INTERNET_SERVICE_HTTP, flags, 0));
    if (!open.connection) {
        open.error = GetLastError();
        return false;
    }
    SetTimeouts(open.connection.get());

    const wchar_t* acceptTypes[] = {L"*/*", nullptr};
    open.request.reset(HttpOpenRequestW(open.connection.get(), L"GET", target.object.c_str(),
                                        nullptr, nullptr, acceptTypes, flags, 0));
    if (!open.request) {
        open.error = GetLastError();
        return false;
    }
    SetTimeouts(open.request.get());
    HttpAddRequestHeadersW(open.request.get(), L"Cache-Control: no-cache\r\n",
                           static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    // Half of a range's headers (a Range without its If-Range) could append another version's
    // bytes: the caller sends the request again without them.
    if (!headers.empty() &&
        !HttpAddRequestHeadersW(open.request.get(), headers.c_str(), static_cast<DWORD>(-1),
                                HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
        open.error = GetLastError();
        open.headersRefused = true;
        return false;
    }
    if (!HttpSendRequestW(open.request.get(), nullptr, 0, nullptr, 0)) {
        open.error = GetLastError();
        return false;
    }
    return true;
}

bool QueryNumber(HINTERNET request, DWORD info, DWORD& value) {
    DWORD size = sizeof value;
    return HttpQueryInfoW(request, info | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr) != FALSE;
}

bool IsRedirectStatus(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location of a redirect answer, or nothing when the answer is no redirect or names no
// target (then it counts as an answer other than 200).
std::optional<std::wstring> RedirectLocation(HINTERNET request) {
    DWORD status = 0;
    if (!QueryNumber(request, HTTP_QUERY_STATUS_CODE, status) || !IsRedirectStatus(status))
        return std::nullopt;
    std::wstring location(256, L'\0');
    for (;;) {
        DWORD bytes = static_cast<DWORD>(location.size() * sizeof(wchar_t));
        if (HttpQueryInfoW(request, HTTP_QUERY_LOCATION, location.data(), &bytes, nullptr)) {
            location.resize(bytes / sizeof(wchar_t));
            if (location.empty())
                return std::nullopt;
            return location;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
            bytes <= location.size() * sizeof(wchar_t))
            return std::nullopt;
        location.resize(bytes / sizeof(wchar_t) + 1);
    }
}

// Opens the session and sends the request, following redirects (at most kMaxRedirects, every
// hop http or https, never from https back to http), each hop with the headers; false (with
// `error`) when any step failed. On success `open.request` is the answer that was no redirect.
// Blocks for as long as the server takes to send its heads.
bool SendRequestNow(const std::wstring& url, OpenRequest& open, const std::wstring& headers) {
    std::wstring requestUrl = url;
    open.session.reset(OpenSession());
    if (!open.session) {
        open.error = GetLastError();
        return false;
    }
    // Set on every handle: which handle's time-outs a request obeys differs between WinINet
    // versions (Wine's request ignores the session's).
    SetTimeouts(open.session.get());

    bool secure = false;
    for (int redirects = 0;; ++redirects) {
        HttpTarget target;
        if (!SplitRequestUrl(requestUrl, target)) {
            open.error = GetLastError();
            return false;
        }
        // Once a hop was secure, a plain one would hand the rest to whoever is on the network.
        if (secure && !target.secure) {
            open.error = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
            return false;
        }
        secure = secure || target.secure;
        if (!SendOne(target, headers, open))
            return false;
        const std::optional<std::wstring> location = RedirectLocation(open.request.get());
        if (!location)
            return true;
        if (redirects == kMaxRedirects) {
            open.error = ERROR_HTTP_REDIRECT_FAILED;
            return false;
        }
        requestUrl = ResolveUrlReference(requestUrl, *location);
    }
}

// One request's heads, awaited on a thread of its own: under Wine 8 closing the handles from
// another thread does not end a blocked HttpSendRequestW, so the worker cannot cut it short and
// gives it up instead. Whoever lets go last (the worker, or the helper once its call returns)
// closes the handles; the helper touches nothing else.
struct HeadExchange {
    std::wstring url;
    std::wstring headers;
    OpenRequest open;
    bool sent = false;
    UniqueKernelHandle done; // set once `open` and `sent` are final
};

DWORD WINAPI AwaitHeads(void* parameter) noexcept {
    std::unique_ptr<std::shared_ptr<HeadExchange>> held(
        static_cast<std::shared_ptr<HeadExchange>*>(parameter));
    HeadExchange& exchange = **held;
    try {
        exchange.sent = SendRequestNow(exchange.url, exchange.open, exchange.headers);
    } catch (const std::bad_alloc&) {
        exchange.sent = false;
        exchange.open.error = ERROR_NOT_ENOUGH_MEMORY;
    }
    SetEvent(exchange.done.get());
    return 0;
}

enum class Sent { Yes, Failed, NoHead, Abandoned };

constexpr SIZE_T kHeadThreadStackBytes = 256 * 1024;

// SendRequestNow within the head bound. The wait looks at `keepWaiting` at least every
// kHeadPollMs; time spent inside it does not count. Failed carries `open.error`.
Sent SendRequest(const std::wstring& url, OpenRequest& open, const std::wstring& headers,
                 const std::function<bool()>& keepWaiting) {
    std::shared_ptr<HeadExchange> exchange;
    try {
        exchange = std::make_shared<HeadExchange>();
        exchange->url = url;
        exchange->headers = headers;
    } catch (const std::bad_alloc&) {
        open.error = ERROR_NOT_ENOUGH_MEMORY;
        return Sent::Failed;
    }
    exchange->done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto* forHelper = new (std::nothrow) std::shared_ptr<HeadExchange>(exchange);
    if (!exchange->done || !forHelper) {
        open.error = exchange->done ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
        delete forHelper;
        return Sent::Failed;
    }
    // A small stack: a process short of address space (a 32-bit one at its end) can still make
    // one, and WinINet needs little.
    UniqueKernelHandle helper(CreateThread(nullptr, kHeadThreadStackBytes, &AwaitHeads, forHelper,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!helper) {
        open.error = GetLastError();
        delete forHelper;
        return Sent::Failed;
    }
    const ULONGLONG bound = g_headTimeoutMs;
    ULONGLONG waited = 0;
    for (;;) {
        const ULONGLONG start = GetTickCount64();
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(kHeadPollMs, bound - waited));
        if (WaitForSingleObject(exchange->done.get(), slice) == WAIT_OBJECT_0)
            break;
        waited += GetTickCount64() - start;
        if (waited >= bound)
            return Sent::NoHead;
        if (keepWaiting && !keepWaiting())
            return Sent::Abandoned;
    }
    if (!exchange->sent) {
        open.error = exchange->open.error;
        open.headersRefused = exchange->open.headersRefused;
        return Sent::Failed;
    }
    open.session = std::move(exchange->open.session);
    open.connection = std::move(exchange->open.connection);
    open.request = std::move(exchange->open.request);
    return Sent::Yes;
}

// The Content-Length header, read as text: a number that does not fit 32 bits is still a
// length. False when there is none or it is not a plain decimal number.
bool QueryContentLength(HINTERNET request, unsigned long long& length) {
    wchar_t text[32];
    DWORD size = sizeof text;
    if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr) || text[0] == 0)
        return false;
    length = 0;
    for (const wchar_t* c = text; *c; ++c) {
        if (*c < L'0' || *c > L'9' || length > (~0ULL - 9) / 10)
            return false;
        length = length * 10 + static_cast<unsigned>(*c - L'0');
    }
    return true;
}

// A header's text, empty when the answer has none. One longer than any value a rule here
// accepts comes back as "?": present, but of no use.
std::wstring QueryHeader(HINTERNET request, DWORD info) {
    wchar_t text[256];
    DWORD size = sizeof text;
    if (HttpQueryInfoW(request, info, text, &size, nullptr))
        return std::wstring(text, size / sizeof(wchar_t));
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? L"?" : L"";
}

// The floor under the speed of one body, on the system's clock.
class BodyClock {
public:
    BodyClock() : floor_(g_minSpeed, g_floorWindowMs, GetTickCount64()) {}
    // False once the piece that arrived leaves the body below the floor.
    bool Arrived(DWORD bytes) {
        const ULONGLONG now = GetTickCount64();
        floor_.Arrived(bytes, now);
        return !floor_.Broken(now);
    }
    void Pause() { floor_.Pause(GetTickCount64()); }
    void Resume() { floor_.Resume(GetTickCount64()); }

private:
    CSpeedFloor floor_;
};

enum class Piece { Data, End, Failed };

// Reads the body from the network in blocks of up to 64 KiB and hands it on in pieces of at
// most 512 bytes. Wine's WinINet turns every read of a body with a Content-Length into one
// socket receive (two Wine server round trips each); asking what is available first makes it
// fill its own 8 KiB buffer with one receive. Only when that buffer came back full is more on
// its way, and only then is a whole block asked for: a slow server is never waited on for more
// than it has sent. Windows buffers reads itself, and there the question costs little.
class BodyReader {
public:
    explicit BodyReader(HINTERNET request) : request_(request) {}

    // The next piece of at most 512 bytes, valid until the next call; `arrived` is what the
    // read from the network for it gave, 0 when the piece comes from the last one's block.
    Piece NextPiece(const char*& piece, DWORD& bytes, DWORD& arrived) {
        arrived = 0;
        if (at_ == filled_) {
            const Piece got = Fill();
            if (got != Piece::Data)
                return got;
            arrived = filled_;
        }
        piece = block_.get() + at_;
        bytes = std::min(kPieceBytes, filled_ - at_);
        at_ += bytes;
        return Piece::Data;
    }

    // Whatever the next read from the network gives, whole.
    Piece NextBlock(const char*& data, DWORD& bytes) {
        const Piece got = Fill();
        data = block_.get();
        bytes = filled_;
        at_ = filled_;
        return got;
    }

    // The error of the read that failed.
    DWORD error() const { return error_; }

private:
    static constexpr DWORD kBlockBytes = 64 * 1024;
    static constexpr DWORD kWineBufferBytes = 8 * 1024;

    Piece Fill() {
        at_ = filled_ = 0;
        if (pendingError_ != 0)
            return Failed(pendingError_);
        DWORD available = 0;
        if (!InternetQueryDataAvailable(request_, &available, 0, 0))
            return Failed(GetLastError());
        const DWORD ask = available >= kWineBufferBytes ? kBlockBytes
                          : available == 0              ? kPieceBytes
                                                        : available;
        if (!InternetReadFile(request_, block_.get(), ask, &filled_)) {
            const DWORD error = GetLastError();
            // Wine fails a block that the time-out ended, yet hands over what it had received:
            // those bytes are the body's, and the failure follows them.
            filled_ = std::min(filled_, ask);
            if (filled_ == 0)
                return Failed(error);
            pendingError_ = error != ERROR_SUCCESS ? error : ERROR_INTERNET_INTERNAL_ERROR;
            return Piece::Data;
        }
        return filled_ > 0 ? Piece::Data : Piece::End;
    }

    Piece Failed(DWORD error) {
        error_ = error != ERROR_SUCCESS ? error : ERROR_INTERNET_INTERNAL_ERROR;
        filled_ = 0;
        return Piece::Failed;
    }

    HINTERNET request_;
    std::unique_ptr<char[]> block_{new char[kBlockBytes]};
    DWORD filled_ = 0; // bytes of the last read ...
    DWORD at_ = 0;     // ... of which this many were handed on
    DWORD error_ = 0;
    DWORD pendingError_ = 0; // a read that failed after handing over its bytes
};

// Streams the body into the open file after the `held` bytes it holds, then closes it; returns
// the transfer's result and, for a failed write or read, the system's error, and leaves in
// `held` the bytes the file holds (0 when it was deleted). The file never holds more than
// maxBytes: the piece that would pass them fails the transfer. A body below the speed floor,
// or one in which a read fails, fails it too, and keeps what was written.
int ReadBody(HINTERNET request, UniqueFileHandle file, IDownLoadCallBack* callback,
             const std::wstring& path, DWORD expectedSize, unsigned long long maxBytes,
             unsigned long long& held, DWORD& error) {
    BodyReader reader(request);
    const char* piece = nullptr;
    DWORD read = 0;
    DWORD arrived = 0;
    bool tooLong = false;
    bool tooSlow = false;
    bool writeFailed = false;
    BodyClock clock;
    Piece got;
    while ((got = reader.NextPiece(piece, read, arrived)) == Piece::Data) {
        // The floor counts what arrived, not the pieces handed on.
        if (arrived > 0 && !clock.Arrived(arrived)) {
            tooSlow = true;
            break;
        }
        if (callback && callback->IsStopRequested())
            break;
        if (read > maxBytes - held) {
            tooLong = true;
            break;
        }
        held += read;
        DWORD written = 0;
        // A full disk is the transfer's failure, not a short copy to be fetched again.
        if (!WriteFile(file.get(), piece, read, &written, nullptr) || written != read) {
            error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_DISK_FULL;
            writeFailed = true;
            break;
        }
        if (callback) {
            // The callback may hold the transfer (the stop question): that time is not slow.
            clock.Pause();
            callback->OnProgress(path, read, expectedSize);
            clock.Resume();
        }
    }
    file.reset();

    if (tooSlow) {
        error = ERROR_TIMEOUT;
        return DOWNLOAD_TOO_SLOW;
    }
    if (got == Piece::Failed) {
        error = reader.error();
        return DOWNLOAD_READ_FAILED;
    }
    if (tooLong || writeFailed) {
        DeleteFileW(path.c_str());
        held = 0;
        if (tooLong)
            error = ERROR_FILE_TOO_LARGE;
        return tooLong ? DOWNLOAD_TOO_LONG : DOWNLOAD_FILE_FAILED;
    }
    if (!callback)
        return DOWNLOAD_OK;
    if (callback->IsStopRequested()) {
        DeleteFileW(path.c_str());
        held = 0;
        callback->OnStopped(path);
        return DOWNLOAD_STOPPED;
    }
    callback->OnComplete(path, expectedSize);
    return DOWNLOAD_OK;
}

// The bytes of the copy at `path` that the next request may go on from: none unless the copy
// may be resumed and holds part of its body, within the bound.
std::uint64_t KeptBytes(const DownloadResume* resume, const std::wstring& path,
                        unsigned long long maxBytes) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!resume || !resume->Resumable() || resume->total > maxBytes ||
        !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return size < resume->total ? size : 0;
}

enum class RangedAnswer {
    Continues,  // a 206 with the rest of the copy
    Whole,      // a 200: the whole body, the copy made anew
    StartAgain, // a 206 of something else, or a 416
    Other,      // any other answer: judged as without a range
};

RangedAnswer JudgeRangedAnswer(HINTERNET request, std::uint64_t kept, std::uint64_t total) {
    DWORD status = 0;
    if (!QueryNumber(request, HTTP_QUERY_STATUS_CODE, status))
        return RangedAnswer::Other;
    if (status == 200)
        return RangedAnswer::Whole;
    if (status == 416)
        return RangedAnswer::StartAgain;
    if (status != 206)
        return RangedAnswer::Other;
    ContentRange range;
    unsigned long long length = 0;
    const bool announced = QueryContentLength(request, length);
    if (!ParseContentRange(QueryHeader(request, HTTP_QUERY_CONTENT_RANGE), range) ||
        !ContinuesCopy(range, kept, total) || (announced && length != total - kept))
        return RangedAnswer::StartAgain;
    return RangedAnswer::Continues;
}

// Appends the rest of the body, a 206 that continues the copy, to its `copyBytes`.
int AppendBody(HINTERNET request, IDownLoadCallBack* callback, const std::wstring& path,
               DWORD expectedSize, unsigned long long maxBytes, const DownloadResume& resume,
               unsigned long long& copyBytes, DWORD& error) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(copyBytes);
    if (!file || !SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(file.get())) {
        error = GetLastError();
        return DOWNLOAD_FILE_FAILED;
    }
    if (expectedSize == 0)
        expectedSize = static_cast<DWORD>(resume.total);
    // Nothing past the length the first answer gave: more would be no part of that body.
    return ReadBody(request, std::move(file), callback, path, expectedSize,
                    std::min<unsigned long long>(maxBytes, resume.total), copyBytes, error);
}

// What the whole answer says about resuming its copy, and its record.
void LearnFromAnswer(HINTERNET request, const std::wstring& url, DownloadResume& resume) {
    resume.Forget();
    resume.lengthKnown = QueryContentLength(request, resume.total);
    resume.validator = ChooseValidator(QueryHeader(request, HTTP_QUERY_ETAG),
                                       QueryHeader(request, HTTP_QUERY_LAST_MODIFIED),
                                       QueryHeader(request, HTTP_QUERY_DATE));
    if (resume.recordPath.empty())
        return;
    // Written before the first byte: a run killed at any later moment leaves a record that
    // names the bytes beside it.
    if (resume.Resumable() && resume.total >= kMinRecordedBytes)
        resume.recorded =
            WriteResumeRecord(resume.recordPath, {url, resume.total, resume.validator});
    else if (resume.recorded && DeleteFileW(resume.recordPath.c_str()))
        resume.recorded = false;
}

// Writes the body of a plain answer into a copy made anew, whose size ends in `copyBytes`.
int WholeBody(HINTERNET request, const std::wstring& url, IDownLoadCallBack* callback,
              const std::wstring& path, DWORD expectedSize, unsigned long long maxBytes,
              DownloadResume* resume, unsigned long long& copyBytes, DWORD& error) {
    if (expectedSize == 0 && !QueryNumber(request, HTTP_QUERY_CONTENT_LENGTH, expectedSize))
        expectedSize = 0;
    DWORD status = 0;
    if (!QueryNumber(request, HTTP_QUERY_STATUS_CODE, status)) {
        error = GetLastError();
        return DOWNLOAD_REQUEST_FAILED;
    }
    // A clean answer other than 200: no system error to report, but its status.
    if (status != 200) {
        if (callback)
            callback->OnRefused(path, status);
        return DOWNLOAD_REQUEST_FAILED;
    }
    if (unsigned long long announced = 0;
        QueryContentLength(request, announced) && announced > maxBytes) {
        error = ERROR_FILE_TOO_LARGE;
        if (resume)
            resume->Forget();
        return DOWNLOAD_TOO_LONG;
    }
    const auto create = [&path] {
        return UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    UniqueFileHandle file = create();
    // Its folders are made only when missing: for many small files in one folder, making them
    // for each would cost more than the transfer.
    if (!file && GetLastError() == ERROR_PATH_NOT_FOUND) {
        const std::wstring folder = FolderOfPath(path);
        if (!folder.empty())
            SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        file = create();
    }
    if (!file) {
        error = GetLastError();
        return DOWNLOAD_FILE_FAILED;
    }
    copyBytes = 0;
    if (resume)
        LearnFromAnswer(request, url, *resume);
    return ReadBody(request, std::move(file), callback, path, expectedSize, maxBytes, copyBytes,
                    error);
}

} // namespace

std::wstring AddCacheBuster(const std::wstring& url, int number) {
    return url + L"?timerseed=" + std::to_wstring(number);
}

bool SplitRequestUrl(const std::wstring& url, HttpTarget& target) {
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    // Nonzero lengths with null pointers ask for positions in the URL. The extra information is
    // not asked for separately, so the path carries the query.
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    if (!InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return false;
    // Any other scheme would be sent as HTTP to that scheme's port.
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return false;
    }
    if (!parts.lpszHostName || parts.dwHostNameLength == 0) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return false;
    }
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.object.clear();
    if (parts.lpszUrlPath)
        target.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // "http://host?q" has no path of its own; the request line needs one.
    if (target.object.empty() || target.object[0] != L'/')
        target.object.insert(0, 1, L'/');
    return true;
}

void SetHttpProxy(const HttpProxy& proxy) {
    std::lock_guard<std::mutex> lock(g_proxyLock);
    g_proxy = proxy;
}

void SetHttpTimeoutsForTesting(DWORD milliseconds) {
    g_timeoutMs = milliseconds;
}

DWORD HttpTimeoutMs() {
    return g_timeoutMs;
}

void SetHeadTimeoutForTesting(DWORD milliseconds) {
    g_headTimeoutMs = milliseconds;
}

DWORD HeadTimeoutMs() {
    return g_headTimeoutMs;
}

void SetHttpTextLimitForTesting(size_t bytes) {
    g_textLimit = bytes;
}

void SetHttpMinSpeed(DWORD bytesPerSecond) {
    g_minSpeed = bytesPerSecond;
}

DWORD HttpMinSpeed() {
    return g_minSpeed;
}

void SetSpeedFloorWindowForTesting(DWORD milliseconds) {
    g_floorWindowMs = milliseconds;
}

DWORD SpeedFloorWindowMs() {
    return g_floorWindowMs;
}

std::string HttpGetText(const std::wstring& url, HttpTextOutcome* outcome,
                        const std::function<bool()>& keepWaiting) {
    HttpTextOutcome ignored;
    HttpTextOutcome& result = outcome ? *outcome : ignored;
    result = {};
    OpenRequest open;
    DWORD status = 0;
    switch (SendRequest(MakeRequestUrl(url), open, std::wstring(), keepWaiting)) {
    case Sent::Yes:
        break;
    case Sent::Failed:
        result.failure = HttpTextFailure::Request;
        result.error = open.error;
        return {};
    case Sent::NoHead:
        result.failure = HttpTextFailure::NoHead;
        return {};
    case Sent::Abandoned:
        result.failure = HttpTextFailure::Abandoned;
        return {};
    }
    if (!QueryNumber(open.request.get(), HTTP_QUERY_STATUS_CODE, status) || status != 200) {
        result.failure = HttpTextFailure::Request;
        result.status = status;
        result.error = status == 0 ? GetLastError() : 0;
        return {};
    }
    // An announced length above the bound fails at once; an unannounced one while reading.
    const size_t limit = g_textLimit;
    result.announced = QueryContentLength(open.request.get(), result.length);
    if (result.announced && result.length > limit) {
        result.failure = HttpTextFailure::TooLong;
        return {};
    }

    try {
        std::string body;
        if (result.announced)
            body.reserve(static_cast<size_t>(result.length));
        BodyReader reader(open.request.get());
        const char* piece = nullptr;
        DWORD read = 0;
        BodyClock clock;
        for (Piece got; (got = reader.NextBlock(piece, read)) != Piece::End;) {
            if (got == Piece::Failed) {
                result.failure = HttpTextFailure::CutShort;
                result.error = reader.error();
                break;
            }
            if (!clock.Arrived(read)) {
                result.failure = HttpTextFailure::TooSlow;
                break;
            }
            if (body.size() + read > limit) {
                result.failure = HttpTextFailure::TooLong;
                break;
            }
            body.append(piece, read);
        }
        result.received = body.size();
        // Wine's WinINet ends a body that the server cut short as if it were whole.
        if (result.failure == HttpTextFailure::None && result.announced &&
            body.size() < result.length)
            result.failure = HttpTextFailure::CutShort;
        if (result.failure != HttpTextFailure::None)
            return {};
        return body;
    } catch (const std::bad_alloc&) {
        result.failure = HttpTextFailure::OutOfMemory;
        return {};
    }
}

int HttpDownloadFile(const std::wstring& url, IDownLoadCallBack* callback,
                     const std::wstring& targetPath, DWORD expectedSize,
                     unsigned long long maxBytes, DownloadResume* resume,
                     DownloadOutcome* outcome) {
    int result = DOWNLOAD_OK;
    DWORD error = 0;
    DWORD status = 0;
    unsigned long long length = 0;
    // What the copy holds: what the request goes on from, or what the body left.
    unsigned long long copyBytes = KeptBytes(resume, targetPath, maxBytes);
    std::function<bool()> keepWaiting;
    if (callback)
        keepWaiting = [callback] { return callback->KeepWaitingForHead(); };
    {
        const std::wstring requestUrl = MakeRequestUrl(url);
        OpenRequest open;
        Sent sent = SendRequest(
            requestUrl, open,
            copyBytes > 0 ? RangeRequestHeaders(copyBytes, resume->validator) : L"", keepWaiting);
        bool continues = false;
        // Not the rest of this copy: it starts again from zero, from a whole answer.
        const auto startAgain = [&] {
            resume->Forget();
            copyBytes = 0;
            Close(open);
            open.error = 0;
            sent = SendRequest(requestUrl, open, L"", keepWaiting);
        };
        if (sent == Sent::Failed && open.headersRefused && copyBytes > 0) {
            startAgain();
        } else if (sent == Sent::Yes && copyBytes > 0) {
            switch (JudgeRangedAnswer(open.request.get(), copyBytes, resume->total)) {
            case RangedAnswer::Continues:
                continues = true;
                break;
            case RangedAnswer::StartAgain:
                startAgain();
                break;
            case RangedAnswer::Whole:
            case RangedAnswer::Other:
                break;
            }
        }
        switch (sent) {
        case Sent::Yes:
            if (continues) {
                length = resume->total;
                result = AppendBody(open.request.get(), callback, targetPath, expectedSize,
                                    maxBytes, *resume, copyBytes, error);
            } else {
                if (!QueryContentLength(open.request.get(), length))
                    length = 0;
                result = WholeBody(open.request.get(), url, callback, targetPath, expectedSize,
                                   maxBytes, resume, copyBytes, error);
            }
            if (result == DOWNLOAD_REQUEST_FAILED &&
                !QueryNumber(open.request.get(), HTTP_QUERY_STATUS_CODE, status))
                status = 0;
            break;
        case Sent::Failed:
            result = DOWNLOAD_REQUEST_FAILED;
            error = open.error;
            break;
        case Sent::NoHead:
            result = DOWNLOAD_NO_HEAD;
            error = ERROR_INTERNET_TIMEOUT;
            break;
        case Sent::Abandoned:
            result = DOWNLOAD_STOPPED;
            callback->OnStopped(targetPath);
            break;
        }
    }
    if (resume) {
        resume->kept = copyBytes;
        // A copy that is gone, or that no longer may be resumed, takes its record along.
        if (resume->recorded && (copyBytes == 0 || !resume->Resumable()) &&
            DeleteFileW(resume->recordPath.c_str()))
            resume->recorded = false;
    }
    if (outcome) {
        outcome->result = result;
        outcome->error = error;
        outcome->status = status;
        outcome->received = copyBytes;
        outcome->length = length;
    }
    if (error != 0 && callback)
        callback->OnError(targetPath, error);
    return result;
}

#include "update/net/HttpTransfer.h"

#include "base/UniqueHandle.h"
#include "base/FilePath.h"
#include "update/net/UrlReference.h"

#include <shlobj.h>
#include <wininet.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>

namespace {

constexpr DWORD kPieceBytes = 512;

std::atomic<DWORD> g_timeoutMs{kHttpTimeoutMs};
std::atomic<size_t> g_textLimit{kMaxTextBytes};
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
        return InternetOpenW(L"QJ", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    case HttpProxy::Named: {
        const std::wstring list = L"http=" + proxy.server + L" https=" + proxy.server;
        return InternetOpenW(L"QJ", INTERNET_OPEN_TYPE_PROXY, list.c_str(), nullptr, 0);
    }
    case HttpProxy::Direct:
        break;
    }
    return InternetOpenW(L"QJ", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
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
    DWORD error = 0; // last error of the step that failed
};

// Connects to the target and sends one GET; false (with `error`) when any step failed.
bool SendOne(const HttpTarget& target, OpenRequest& open) {
    // WinINet would follow a redirect to any scheme, and for ever: SendRequest follows them.
    const DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                        (target.secure ? INTERNET_FLAG_SECURE : 0);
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
// hop http or https, never from https back to http); false (with `error`) when any step
// failed. On success `open.request` is the answer that was no redirect.
bool SendRequest(const std::wstring& url, OpenRequest& open) {
    std::wstring requestUrl = MakeRequestUrl(url);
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
        if (!SendOne(target, open))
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

enum class Piece { Data, End, Failed };

// Reads the next piece of at most 512 bytes. Wine's WinINet turns every read of a body with a
// Content-Length into one socket receive (two Wine server round trips each); asking what is
// available first makes it fill its own buffer with one receive, so the same pieces come about
// 14 times faster. Windows buffers reads itself, and there the question costs little.
Piece ReadPiece(HINTERNET request, char (&piece)[kPieceBytes], DWORD& read) {
    DWORD available = 0;
    read = 0;
    if (!InternetQueryDataAvailable(request, &available, 0, 0) ||
        !InternetReadFile(request, piece, kPieceBytes, &read))
        return Piece::Failed;
    return read > 0 ? Piece::Data : Piece::End;
}

// Streams the body into the open file, then closes it; returns the transfer's result and, for a
// failed write, the system's error. The file never holds more than maxBytes: the piece that
// would pass them fails the transfer.
int ReadBody(HINTERNET request, UniqueFileHandle file, IDownLoadCallBack* callback,
             const std::wstring& path, DWORD expectedSize, unsigned long long maxBytes,
             DWORD& error) {
    char piece[kPieceBytes];
    DWORD read = 0;
    unsigned long long held = 0;
    bool tooLong = false;
    bool writeFailed = false;
    // A read that fails (a reset or a time-out) ends the body like its end: the caller's
    // digest check tells a shortened file.
    bool more = ReadPiece(request, piece, read) == Piece::Data;
    while (more) {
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
        if (callback)
            callback->OnProgress(path, read, expectedSize);
        more = ReadPiece(request, piece, read) == Piece::Data;
    }
    file.reset();

    if (tooLong || writeFailed) {
        DeleteFileW(path.c_str());
        if (tooLong)
            error = ERROR_FILE_TOO_LARGE;
        return tooLong ? DOWNLOAD_TOO_LONG : DOWNLOAD_FILE_FAILED;
    }
    if (!callback)
        return DOWNLOAD_OK;
    if (callback->IsStopRequested()) {
        DeleteFileW(path.c_str());
        callback->OnStopped(path);
        return DOWNLOAD_STOPPED;
    }
    callback->OnComplete(path, expectedSize);
    return DOWNLOAD_OK;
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

void SetHttpTextLimitForTesting(size_t bytes) {
    g_textLimit = bytes;
}

std::string HttpGetText(const std::wstring& url, HttpTextOutcome* outcome) {
    HttpTextOutcome ignored;
    HttpTextOutcome& result = outcome ? *outcome : ignored;
    result = {};
    OpenRequest open;
    DWORD status = 0;
    if (!SendRequest(url, open) ||
        !QueryNumber(open.request.get(), HTTP_QUERY_STATUS_CODE, status) || status != 200) {
        result.failure = HttpTextFailure::Request;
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
        char piece[kPieceBytes];
        DWORD read = 0;
        for (Piece got; (got = ReadPiece(open.request.get(), piece, read)) != Piece::End;) {
            if (got == Piece::Failed) {
                result.failure = HttpTextFailure::CutShort;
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
                     unsigned long long maxBytes) {
    int result = DOWNLOAD_OK;
    DWORD error = 0;
    {
        OpenRequest open;
        if (!SendRequest(url, open)) {
            result = DOWNLOAD_REQUEST_FAILED;
            error = open.error;
        } else {
            if (expectedSize == 0 &&
                !QueryNumber(open.request.get(), HTTP_QUERY_CONTENT_LENGTH, expectedSize))
                expectedSize = 0;
            DWORD status = 0;
            if (!QueryNumber(open.request.get(), HTTP_QUERY_STATUS_CODE, status)) {
                result = DOWNLOAD_REQUEST_FAILED;
                error = GetLastError();
            } else if (status != 200) {
                // A clean answer other than 200: no system error to report.
                result = DOWNLOAD_REQUEST_FAILED;
            } else if (unsigned long long announced = 0;
                       QueryContentLength(open.request.get(), announced) && announced > maxBytes) {
                result = DOWNLOAD_TOO_LONG;
                error = ERROR_FILE_TOO_LARGE;
            } else {
                const std::wstring folder = FolderOfPath(targetPath);
                if (!folder.empty())
                    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
                UniqueFileHandle file(CreateFileW(targetPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
                if (!file) {
                    result = DOWNLOAD_FILE_FAILED;
                    error = GetLastError();
                } else {
                    result = ReadBody(open.request.get(), std::move(file), callback, targetPath,
                                      expectedSize, maxBytes, error);
                }
            }
        }
    }
    if (error != 0 && callback)
        callback->OnError(targetPath, error);
    return result;
}

#include "update/net/HttpRequest.h"

#include "update/net/TransferFailure.h"
#include "update/net/UrlReference.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <optional>

namespace {

// The session as the Proxy setting asks. The named proxy is given for each scheme: Windows
// looks up an https proxy under "https=", Wine's WinINet takes the "http=" one for both.
HINTERNET OpenSession(const HttpProxy& proxy) {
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

// Set on every handle: which handle's time-outs a request obeys differs between WinINet
// versions (Wine's request ignores the session's).
void SetTimeouts(HINTERNET handle, DWORD milliseconds) {
    InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &milliseconds, sizeof milliseconds);
    InternetSetOptionW(handle, INTERNET_OPTION_SEND_TIMEOUT, &milliseconds, sizeof milliseconds);
    InternetSetOptionW(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &milliseconds, sizeof milliseconds);
}

// Connects to the target and sends one GET with the headers (whole lines, may be empty); the
// error of the step that failed, 0 when sent.
DWORD SendOne(const HttpTarget& target, const std::wstring& headers, DWORD timeoutMs,
              HttpAnswer& answer) {
    // WinINet would follow a redirect to any scheme, and for ever: SendRequest follows them.
    // No cookies: the update server has no use for the user's cookie jar, an updater that runs
    // elevated must not read or write it, and under Wine the jar costs most of the wine server
    // round trips of a small transfer.
    const DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                        INTERNET_FLAG_NO_COOKIES | (target.secure ? INTERNET_FLAG_SECURE : 0);
    answer.request.reset();
    answer.connection.reset(InternetConnectW(answer.session.get(), target.host.c_str(), target.port,
                                             L"", L"", INTERNET_SERVICE_HTTP, flags, 0));
    if (!answer.connection)
        return GetLastError();
    SetTimeouts(answer.connection.get(), timeoutMs);

    const wchar_t* acceptTypes[] = {L"*/*", nullptr};
    answer.request.reset(HttpOpenRequestW(answer.connection.get(), L"GET", target.object.c_str(),
                                          nullptr, nullptr, acceptTypes, flags, 0));
    if (!answer.request)
        return GetLastError();
    SetTimeouts(answer.request.get(), timeoutMs);
    HttpAddRequestHeadersW(answer.request.get(), L"Cache-Control: no-cache\r\n",
                           static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    if (!headers.empty() &&
        !HttpAddRequestHeadersW(answer.request.get(), headers.c_str(), static_cast<DWORD>(-1),
                                HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
        answer.headersRefused = true;
        return GetLastError();
    }
    if (!HttpSendRequestW(answer.request.get(), nullptr, 0, nullptr, 0))
        return GetLastError();
    return 0;
}

bool IsRedirectStatus(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location of a redirect answer, or nothing when the answer is no redirect or names no
// target (then it counts as an answer other than 200).
std::optional<std::wstring> RedirectLocation(HINTERNET request) {
    DWORD status = 0;
    if (!QueryStatus(request, status) || !IsRedirectStatus(status))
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
// hop http or https, never from https back to http), each hop with the headers; the error of
// the step that failed, 0 when `answer` is the answer that was no redirect. Blocks for as long
// as the servers take to send their heads.
DWORD SendRequestNow(const std::wstring& url, const std::wstring& headers,
                     const HttpSettings& settings, HttpAnswer& answer) {
    std::wstring requestUrl = url;
    answer.session.reset(OpenSession(settings.proxy));
    if (!answer.session)
        return GetLastError();
    SetTimeouts(answer.session.get(), settings.timeoutMs);

    bool secure = false;
    for (int redirects = 0;; ++redirects) {
        HttpTarget target;
        if (!SplitRequestUrl(requestUrl, target))
            return GetLastError();
        // Once a hop was secure, a plain one would hand the rest to whoever is on the network.
        if (secure && !target.secure)
            return ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
        secure = secure || target.secure;
        if (const DWORD error = SendOne(target, headers, settings.timeoutMs, answer))
            return error;
        const std::optional<std::wstring> location = RedirectLocation(answer.get());
        if (!location)
            return 0;
        if (redirects == kMaxRedirects)
            return ERROR_HTTP_REDIRECT_FAILED;
        requestUrl = ResolveUrlReference(requestUrl, *location);
    }
}

// One request's heads, awaited on another thread (HeadWaiters). Whoever lets go last (the
// caller, or that thread once its call returns) closes the handles.
struct HeadExchange {
    std::wstring url;
    std::wstring headers;
    HttpSettings settings;
    HttpAnswer answer;
    DWORD error = 0;
    UniqueKernelHandle done; // set once `answer` and `error` are final
};

// A small stack: a process short of address space (a 32-bit one near its end) can still make
// one, and WinINet needs little.
constexpr SIZE_T kHeadThreadStackBytes = 256 * 1024;

// The threads that await heads, kept between requests: under Wine a thread's start and end cost
// about 1 ms (every loaded library hears of both), more than the whole request of a small file.
// A thread whose request never ends is simply not given another; a new one takes the next.
// Never destroyed: a thread may still return to it while the process exits.
class HeadWaiters {
public:
    static HeadWaiters& Get() {
        static HeadWaiters* const waiters = new HeadWaiters;
        return *waiters;
    }

    // Hands the exchange to an idle thread, or to a new one; false when none could start.
    bool Run(const std::shared_ptr<HeadExchange>& exchange) {
        Waiter* waiter = nullptr;
        AcquireSRWLockExclusive(&lock_);
        if (idleCount_ > 0)
            waiter = idle_[--idleCount_];
        ReleaseSRWLockExclusive(&lock_);
        if (waiter) {
            waiter->exchange = exchange;
            SetEvent(waiter->wake.get());
            return true;
        }
        waiter = new (std::nothrow) Waiter;
        if (!waiter) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        waiter->exchange = exchange;
        waiter->wake.reset(CreateEventW(nullptr, FALSE, TRUE, nullptr));
        UniqueKernelHandle thread;
        if (waiter->wake)
            thread.reset(CreateThread(nullptr, kHeadThreadStackBytes, &Loop, waiter,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
        if (!thread) {
            const DWORD error = GetLastError();
            delete waiter;
            SetLastError(error);
            return false;
        }
        return true;
    }

private:
    // Idle threads kept: more than the check and the download ever ask for at once.
    static constexpr int kMaxIdle = 4;

    struct Waiter {
        UniqueKernelHandle wake; // auto-reset: set when `exchange` is this thread's to run
        std::shared_ptr<HeadExchange> exchange;
    };

    static DWORD WINAPI Loop(void* parameter) noexcept {
        Waiter* const waiter = static_cast<Waiter*>(parameter);
        do {
            WaitForSingleObject(waiter->wake.get(), INFINITE);
            // Whoever lets go of the exchange last (the caller, or this thread now) closes its
            // handles; this thread touches nothing else of it.
            const std::shared_ptr<HeadExchange> exchange = std::move(waiter->exchange);
            try {
                exchange->error = SendRequestNow(exchange->url, exchange->headers,
                                                 exchange->settings, exchange->answer);
            } catch (const std::bad_alloc&) {
                exchange->error = ERROR_NOT_ENOUGH_MEMORY;
            }
            SetEvent(exchange->done.get());
        } while (Get().Rest(waiter));
        delete waiter;
        return 0;
    }

    // Back among the idle; false when enough are idle already, and the thread ends.
    bool Rest(Waiter* waiter) {
        AcquireSRWLockExclusive(&lock_);
        const bool kept = idleCount_ < kMaxIdle;
        if (kept)
            idle_[idleCount_++] = waiter;
        ReleaseSRWLockExclusive(&lock_);
        return kept;
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    Waiter* idle_[kMaxIdle] = {};
    int idleCount_ = 0;
};

Outcome NoAnswer(DWORD error) {
    return {Failure::NoAnswer, error, DescribeTransferFailure(0, error)};
}

} // namespace

std::wstring AddCacheBuster(const std::wstring& url, int number) {
    return url + L"?timerseed=" + std::to_wstring(number);
}

std::wstring MakeRequestUrl(const std::wstring& url) {
    // Seeded afresh on every call, so two calls within one second carry the same number.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return AddCacheBuster(url, std::rand());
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

void HttpAnswer::Close() {
    request.reset();
    connection.reset();
    session.reset();
}

Outcome SendRequest(const std::wstring& requestUrl, const std::wstring& headers,
                    const HttpSettings& settings, const std::function<bool()>& keepWaiting,
                    HttpAnswer& answer) {
    answer = {};
    std::shared_ptr<HeadExchange> exchange;
    try {
        exchange = std::make_shared<HeadExchange>();
        exchange->url = requestUrl;
        exchange->headers = headers;
        exchange->settings = settings;
    } catch (const std::bad_alloc&) {
        return NoAnswer(ERROR_NOT_ENOUGH_MEMORY);
    }
    exchange->done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!exchange->done)
        return NoAnswer(GetLastError());
    if (!HeadWaiters::Get().Run(exchange))
        return NoAnswer(GetLastError());

    ITickClock& clock = *settings.clock;
    const std::uint64_t bound = settings.headTimeoutMs;
    std::uint64_t waited = 0;
    for (;;) {
        const std::uint64_t start = clock.NowMs();
        const bool arrived =
            WaitForSingleObject(exchange->done.get(), kHeadPollMs) == WAIT_OBJECT_0;
        waited += clock.NowMs() - start;
        if (waited >= bound)
            return {Failure::NoHead, ERROR_INTERNET_TIMEOUT,
                    L"no answer head within " + std::to_wstring(settings.headTimeoutMs / 1000) +
                        L" s"};
        if (arrived)
            break;
        if (keepWaiting && !keepWaiting())
            return {Failure::Stopped, 0, L"stopped"};
    }
    if (exchange->error != 0) {
        answer.headersRefused = exchange->answer.headersRefused;
        return NoAnswer(exchange->error);
    }
    answer = std::move(exchange->answer);
    return {};
}

bool QueryStatus(HINTERNET request, DWORD& status) {
    DWORD size = sizeof status;
    return HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                          nullptr) != FALSE;
}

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

std::wstring QueryHeader(HINTERNET request, DWORD info) {
    wchar_t text[256];
    DWORD size = sizeof text;
    if (HttpQueryInfoW(request, info, text, &size, nullptr))
        return std::wstring(text, size / sizeof(wchar_t));
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? L"?" : L"";
}

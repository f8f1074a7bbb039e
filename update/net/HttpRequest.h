#pragma once
// One GET on WinINet as every transfer of the engine sends it, up to the head of its answer:
// its own session, connection and request, a cache-busting query ("?timerseed=N", appended to
// the URL as given) and a no-cache header, so that no cache answers in the server's place. http
// URLs are plain HTTP; https URLs use TLS with the certificate checked (a certificate that does
// not verify fails the request); any other scheme fails before a request is made. Redirects
// (301, 302, 303, 307, 308) are followed to the Location as given, resolved against the URL
// that answered: at most kMaxRedirects of them, every hop http or https, and once a hop was
// https never http again. Every handle has the settings' connect, send and receive time-outs,
// and the head of the answer, all hops together, must come within the settings' head bound: it
// is awaited on another thread, which is given up at the bound (under Wine 8 closing the
// handles from another thread does not end a blocked HttpSendRequestW), and which keeps its
// handles until its call returns or the process ends. Those threads are kept for the next
// requests once their call returned: under Wine a thread's start and end cost more than the
// whole request of a small file.

#include "base/Outcome.h"
#include "base/UniqueHandle.h"
#include "update/net/HttpSettings.h"

#include <windows.h>
#include <wininet.h>

#include <functional>
#include <string>

struct InternetHandleTraits {
    using pointer = HINTERNET;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { InternetCloseHandle(h); }
};
using UniqueInternetHandle = UniqueHandle<InternetHandleTraits>;

constexpr int kMaxRedirects = 10;

// The User-Agent of every request, as servers and their logs have always seen it.
constexpr wchar_t kUserAgent[] = L"QJ";

// How often a request waiting for a head asks its caller whether to go on waiting.
constexpr DWORD kHeadPollMs = 100;

// url + "?timerseed=" + number, whatever url already holds.
std::wstring AddCacheBuster(const std::wstring& url, int number);
// The URL with the cache-buster of the current second: two calls within one second carry the
// same number.
std::wstring MakeRequestUrl(const std::wstring& url);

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

// The answer whose head arrived, its handles closed in reverse order of opening.
struct HttpAnswer {
    UniqueInternetHandle session;
    UniqueInternetHandle connection;
    UniqueInternetHandle request;
    // The request failed adding the caller's headers: half of a range's headers (a Range
    // without its If-Range) could append another version's bytes, so the caller sends it again
    // without them.
    bool headersRefused = false;

    HINTERNET get() const { return request.get(); }
    void Close();
};

// Sends the GET of requestUrl (made by MakeRequestUrl) with `headers` (whole lines, may be
// empty) on every hop. Done: `answer` holds the answer that is no redirect, whatever its status.
// Else NoAnswer with the error of the step that failed, NoHead past the bound, or Stopped when
// `keepWaiting` (asked at least every kHeadPollMs while the head is awaited; may be empty) said
// no. Time spent inside keepWaiting does not count against the bound: the caller may hold the
// request there.
Outcome SendRequest(const std::wstring& requestUrl, const std::wstring& headers,
                    const HttpSettings& settings, const std::function<bool()>& keepWaiting,
                    HttpAnswer& answer);

// The answer's status; false when it cannot be read.
bool QueryStatus(HINTERNET request, DWORD& status);
// The Content-Length header, read as text: a number that does not fit 32 bits is still a
// length. False when there is none or it is not a plain decimal number.
bool QueryContentLength(HINTERNET request, unsigned long long& length);
// A header's text, empty when the answer has none. One longer than any value a rule here
// accepts comes back as "?": present, but of no use.
std::wstring QueryHeader(HINTERNET request, DWORD info);

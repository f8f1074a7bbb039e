// The native build's fetch: libcurl for the connection, TLS and the HTTP framing, with the
// updater's rules kept by our code (see Fetch.h): libcurl follows no redirect, each Location is
// resolved as the updater resolves it, and the status line and the header fields that decide
// what is taken are read here. Every byte of an answer is the server's and may be hostile: the
// header is bounded, lengths are digits only, a chunked body is held to the same bound as any
// other.

#include "tools/make-manifest/Fetch.h"

#include "update/manifest/AsciiText.h"
#include "update/net/UrlReference.h"

#include <curl/curl.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace release_tool {

namespace {

constexpr int kMaxRedirects = 10;
constexpr long kTimeoutSeconds = 60;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

std::string Lower(std::string text) {
    for (char& c : text)
        c = FoldAscii(c);
    return text;
}

// What the URL says before its path: whether it is https, and its authority ("host:port").
// False for anything but an http(s) URL with a host, a user name in it included.
bool ReadUrl(const std::string& url, bool& secure, std::string& authority) {
    std::size_t start;
    if (StartsWithIgnoringAsciiCase<char>(url, "http://"))
        start = 7;
    else if (StartsWithIgnoringAsciiCase<char>(url, "https://"))
        start = 8;
    else
        return false;
    secure = start == 8;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return false;
    authority = url.substr(start, url.find_first_of("/?#", start) - start);
    if (authority.empty() || authority.find('@') != std::string::npos || authority[0] == ':')
        return false;
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(port.c_str()) == 0 || std::atoi(port.c_str()) > 65535)
            return false;
    }
    return true;
}

// A Location's bytes through the updater's wide URL code and back, each byte kept.
std::wstring WidenBytes(const std::string& text) {
    std::wstring wide;
    for (char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

std::string NarrowBytes(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 0x100 ? static_cast<char>(c) : '?';
    return narrow;
}

using Sink = std::function<bool(const char*, std::size_t)>;

// One request's answer as our code reads it while libcurl receives it.
struct Exchange {
    unsigned long long maxBytes = 0;
    const Sink* sink = nullptr;
    std::size_t headerBytes = 0;
    bool statusRead = false, headDone = false, chunked = false;
    int status = 0;
    std::optional<unsigned long long> length;
    std::string location;
    unsigned long long received = 0;
    std::string problem; // set where our code stopped the transfer
};

// The status line: "HTTP/1.1 200 OK", or without the reason; three digits after the version.
bool ReadStatusLine(const std::string& line, int& status) {
    const std::size_t afterCode = line.find_first_not_of("0123456789", 9);
    if (line.compare(0, 7, "HTTP/1.") != 0 || line.size() < 12 || line[8] != ' ' ||
        (afterCode != 12 && !(afterCode == std::string::npos && line.size() == 12)))
        return false;
    status = std::atoi(line.substr(9, 3).c_str());
    return true;
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t OnHeader(char* bytes, std::size_t size, std::size_t count, void* context) {
    Exchange& exchange = *static_cast<Exchange*>(context);
    const std::size_t total = size * count;
    exchange.headerBytes += total;
    if (exchange.headerBytes > kMaxHeaderBytes) {
        exchange.problem = "an answer header longer than 64 KiB";
        return 0;
    }
    std::string line(bytes, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!exchange.statusRead) {
        if (!ReadStatusLine(line, exchange.status)) {
            exchange.problem = "an answer that is not HTTP";
            return 0;
        }
        exchange.statusRead = true;
        return total;
    }
    if (line.empty()) {
        if (exchange.status >= 100 && exchange.status < 200) {
            exchange.statusRead = false; // an interim answer: the real one follows
            return total;
        }
        exchange.headDone = true;
        // Only a 200 answer's body is taken; a redirect is followed by our code.
        if (exchange.status != 200)
            return 0;
        if (!exchange.chunked && exchange.length && *exchange.length > exchange.maxBytes) {
            exchange.problem = "announced as " + std::to_string(*exchange.length) +
                               " bytes, longer than " + std::to_string(exchange.maxBytes);
            return 0;
        }
        return total;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        return total;
    const std::string name = Lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (name == "content-length") {
        if (value.empty() || value.size() > 19 ||
            value.find_first_not_of("0123456789") != std::string::npos ||
            (exchange.length && *exchange.length != std::stoull(value))) {
            exchange.problem = "a Content-Length that is no length";
            return 0;
        }
        exchange.length = std::stoull(value);
    } else if (name == "transfer-encoding") {
        exchange.chunked = Lower(value).find("chunked") != std::string::npos;
    } else if (name == "location") {
        exchange.location = value;
    }
    return total;
}

std::size_t OnBody(char* bytes, std::size_t size, std::size_t count, void* context) {
    Exchange& exchange = *static_cast<Exchange*>(context);
    const std::size_t total = size * count;
    if (!exchange.headDone || exchange.status != 200)
        return 0;
    if (exchange.received + total > exchange.maxBytes) {
        exchange.problem = "longer than " + std::to_string(exchange.maxBytes) + " bytes";
        return 0;
    }
    exchange.received += total;
    if (!(*exchange.sink)(bytes, total)) {
        exchange.problem = "cannot be written";
        return 0;
    }
    return total;
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl's failure in the words of the updater's records.
std::string Describe(CURLcode code, const Exchange& exchange, const std::string& authority,
                     const char* detail) {
    const std::string words = *detail ? detail : curl_easy_strerror(code);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "cannot find " + authority + ": " + words;
    case CURLE_COULDNT_CONNECT:
        return "cannot connect to " + authority + ": " + words;
    case CURLE_PEER_FAILED_VERIFICATION:
        return "the server's certificate is refused: " + words;
    case CURLE_SSL_CONNECT_ERROR:
        return "the TLS handshake failed: " + words;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        if (!exchange.statusRead)
            return "an answer that is not HTTP";
        if (!exchange.headDone)
            return "a malformed answer header (" + words + ")";
        break;
    default:
        break;
    }
    if (!exchange.statusRead)
        return code == CURLE_GOT_NOTHING ? "the server closed without an answer"
                                         : "no answer (" + words + ")";
    if (!exchange.headDone)
        return "cut short in its header (" + words + ")";
    if (exchange.chunked)
        return "cut short in its chunks after " + std::to_string(exchange.received) + " bytes";
    if (exchange.length)
        return "cut short at " + std::to_string(exchange.received) + " of " +
               std::to_string(*exchange.length) + " bytes";
    return "cut short: a read failed after " + std::to_string(exchange.received) + " bytes";
}

bool Fetch(const std::string& url, unsigned long long maxBytes, const std::string& trustFile,
           const Sink& sink, std::string& problem) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // The updater's cache buster, seeded as it seeds it.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::string current = url + "?timerseed=" + std::to_string(std::rand());
    bool wasSecure = false;
    for (int hop = 0;; ++hop) {
        bool secure = false;
        std::string authority;
        if (!ReadUrl(current, secure, authority)) {
            problem = hop == 0 ? "not an http:// or https:// URL"
                               : "redirected to " + current + ", which is no http(s) URL";
            return false;
        }
        if (wasSecure && !secure) {
            problem = "redirected from https to " + current;
            return false;
        }
        wasSecure = secure;
        std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
        std::unique_ptr<curl_slist, ListFree> headers(
            curl_slist_append(nullptr, "Cache-Control: no-cache"));
        if (!easy || !headers) {
            problem = "libcurl cannot start";
            return false;
        }
        Exchange exchange;
        exchange.maxBytes = maxBytes;
        exchange.sink = &sink;
        char detail[CURL_ERROR_SIZE] = {};
        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_URL, current.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(e, CURLOPT_USERAGENT, "QJ");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(e, CURLOPT_PROXY, ""); // as the tool always did: no proxy of the shell's
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
        // Every read within 60 s: less than a byte a second for that long fails the transfer.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!trustFile.empty()) {
            // The clients' root and nothing else, as for every other chain the tool judges.
            curl_easy_setopt(e, CURLOPT_CAINFO, trustFile.c_str());
            curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
        const CURLcode code = curl_easy_perform(e);
        if (!exchange.problem.empty()) {
            problem = exchange.problem;
            return false;
        }
        if (exchange.headDone && IsRedirect(exchange.status) && !exchange.location.empty()) {
            if (hop == kMaxRedirects) {
                problem = "more than " + std::to_string(kMaxRedirects) + " redirects";
                return false;
            }
            current = NarrowBytes(
                ResolveUrlReference(WidenBytes(current), WidenBytes(exchange.location)));
            continue;
        }
        if (exchange.headDone && exchange.status != 200) {
            problem = "HTTP " + std::to_string(exchange.status);
            return false;
        }
        if (code != CURLE_OK) {
            problem = Describe(code, exchange, authority, detail);
            return false;
        }
        return true;
    }
}

} // namespace

std::optional<std::string> FetchText(const std::string& url, std::size_t maxBytes,
                                     std::string& problem, const std::string& trustFile) {
    std::string body;
    if (!Fetch(
            url, maxBytes, trustFile,
            [&](const char* bytes, std::size_t size) {
                body.append(bytes, size);
                return true;
            },
            problem))
        return std::nullopt;
    return body;
}

bool FetchToFile(const std::string& url, const std::filesystem::path& target,
                 unsigned long long maxBytes, std::string& problem, const std::string& trustFile) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        problem = "cannot be written to a temporary file";
        return false;
    }
    const bool fetched = Fetch(
        url, maxBytes, trustFile,
        [&](const char* bytes, std::size_t size) {
            out.write(bytes, static_cast<std::streamsize>(size));
            return static_cast<bool>(out);
        },
        problem);
    out.close();
    if (fetched && !out) {
        problem = "cannot be written to a temporary file";
        return false;
    }
    return fetched;
}

} // namespace release_tool

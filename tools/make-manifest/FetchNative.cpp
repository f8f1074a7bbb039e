// The native build's fetch: HTTP/1.1 over a socket, TLS by OpenSSL, with the updater's rules
// (see Fetch.h). Every byte of an answer is the server's and may be hostile: the header is
// bounded, lengths are digits only, a chunked body is held to the same bound as any other.

#include "tools/make-manifest/Fetch.h"

#include "update/manifest/AsciiText.h"
#include "update/net/UrlReference.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>

namespace release_tool {

namespace {

constexpr int kMaxRedirects = 10;
// This limits each single socket call, not the transfer as a whole.
constexpr int kTimeoutSeconds = 60;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// Header names and the transfer coding may come in either case, so ReadHead folds them before
// comparing.
std::string Lower(std::string text) {
    for (char& c : text)
        c = FoldAscii(c);
    return text;
}

// host goes to the address lookup and the certificate check, so an IPv6 address loses its brackets
// there. hostHeader keeps the authority as the URL wrote it, brackets and port included, for the
// Host field.
struct Target {
    bool secure = false;
    std::string host, port, hostHeader, path;
};

// The parts of an http(s) URL; false for anything else, a user name in it included.
bool SplitUrl(const std::string& url, Target& target) {
    std::size_t start;
    if (StartsWithIgnoringAsciiCase<char>(url, "http://")) {
        start = 7;
    } else if (StartsWithIgnoringAsciiCase<char>(url, "https://")) {
        start = 8;
        target.secure = true;
    } else {
        return false;
    }
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string authority = url.substr(start, end - start);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    // The path and the host are pasted into the request as they stand, so a space or line break,
    // perhaps from a redirect's Location, would split the request line or add header fields.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return false;
    target.hostHeader = authority;
    const std::size_t colon = authority.rfind(':');
    const bool bracketed = authority[0] == '[';
    // An IPv6 address has colons of its own, so only a colon after the bracket starts a port:
    // "[::1]:8080" splits at 5, beyond the bracket at 4, while the last colon of "[::1]" is at 2
    // and the default port applies.
    if (colon != std::string::npos && (!bracketed || colon > authority.find(']'))) {
        target.host = authority.substr(0, colon);
        target.port = authority.substr(colon + 1);
        // The size and digit tests come first so that atoi sees at most five digits and cannot
        // overflow.
        if (target.port.empty() || target.port.size() > 5 ||
            target.port.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(target.port.c_str()) > 65535 || std::atoi(target.port.c_str()) == 0)
            return false;
    } else {
        target.host = authority;
        target.port = target.secure ? "443" : "80";
    }
    if (bracketed) {
        if (target.host.size() < 3 || target.host.back() != ']')
            return false;
        target.host = target.host.substr(1, target.host.size() - 2);
    }
    std::string path = end == std::string::npos ? "/" : url.substr(end);
    path = path.substr(0, path.find('#'));
    target.path = path.empty() || path[0] != '/' ? "/" + path : path;
    return !target.host.empty();
}

// One connection, plain or TLS, closed when it goes away.
class Connection {
public:
    // The TLS session goes before its context and the socket last. Each member is tested because
    // Open can fail at any stage; SSL_free leaves the descriptor open, as SSL_set_fd does not hand
    // over its ownership.
    ~Connection() {
        if (ssl_)
            SSL_free(ssl_);
        if (context_)
            SSL_CTX_free(context_);
        if (socket_ >= 0)
            close(socket_);
    }

    // Call this once on a fresh object. A name may resolve to several addresses, which are tried
    // in order until one connects; on failure the destructor releases whatever was already made.
    bool Open(const Target& target, std::string& problem) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int resolved = getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
        if (resolved != 0) {
            problem = "cannot find " + target.host + ": " + gai_strerror(resolved);
            return false;
        }
        std::string why = "no address";
        for (addrinfo* at = found; at && socket_ < 0; at = at->ai_next) {
            const int s = socket(at->ai_family, at->ai_socktype, at->ai_protocol);
            if (s < 0)
                continue;
            // Set before connect, so that both time-outs are in force for the TLS handshake and
            // the reads and writes that follow.
            timeval timeout{kTimeoutSeconds, 0};
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            if (connect(s, at->ai_addr, at->ai_addrlen) == 0)
                socket_ = s;
            else {
                // The error is read before close, which may change errno. Only the reason of the
                // last failed connect is kept for the message.
                why = std::error_code(errno, std::generic_category()).message();
                close(s);
            }
        }
        freeaddrinfo(found);
        if (socket_ < 0) {
            problem = "cannot connect to " + target.hostHeader + ": " + why;
            return false;
        }
        return !target.secure || StartTls(target, problem);
    }

    // Either kind of write may take only part of the bytes, so the loop goes on from where the
    // last one stopped. MSG_NOSIGNAL turns a connection closed by the peer into an error return
    // instead of a SIGPIPE that would end the tool.
    bool Write(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const long n =
                ssl_ ? SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                     : send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Up to `size` bytes; 0 at the end, -1 on a failed read (a time-out included).
    long Read(char* into, std::size_t size) {
        if (ssl_) {
            const int n = SSL_read(ssl_, into, static_cast<int>(size));
            if (n > 0)
                return n;
            // Only a proper TLS close counts as the end. A connection that just drops gives -1, so
            // a body without a Content-Length cannot pass as complete when it was cut. The error
            // queue is cleared after SSL_get_error has consulted it, since leftovers would mislead
            // the next call.
            const int error = SSL_get_error(ssl_, n);
            ERR_clear_error();
            return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        return static_cast<long>(recv(socket_, into, size, 0));
    }

private:
    bool StartTls(const Target& target, std::string& problem) {
        context_ = SSL_CTX_new(TLS_client_method());
        ssl_ = context_ ? SSL_new(context_) : nullptr;
        if (!ssl_) {
            problem = "TLS cannot start";
            return false;
        }
        // Loads the system's roots, or those SSL_CERT_FILE names, into the context's store, which
        // the session uses when it verifies. Without roots no server certificate could be
        // accepted.
        SSL_CTX_set_default_verify_paths(context_);
        // Without this mode a client finishes the handshake even when the certificate does not
        // verify.
        SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
        // The name the certificate must carry, as the updater checks it like a browser.
        SSL_set_tlsext_host_name(ssl_, target.host.c_str());
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The line that sends the server name only helps the server choose a certificate; this one
        // makes the handshake fail when the certificate is for another name. Both must be set
        // before SSL_connect.
        SSL_set1_host(ssl_, target.host.c_str());
        SSL_set_fd(ssl_, socket_);
        if (SSL_connect(ssl_) != 1) {
            // X509_V_OK here means that the handshake broke for a reason other than the
            // certificate, so the general message is used.
            const long verified = SSL_get_verify_result(ssl_);
            problem = verified != X509_V_OK ? std::string("the server's certificate is refused: ") +
                                                  X509_verify_cert_error_string(verified)
                                            : "the TLS handshake failed";
            ERR_clear_error();
            return false;
        }
        return true;
    }

    int socket_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
};

// What one answer says before its body.
struct Head {
    int status = 0;
    bool chunked = false;
    // Empty when no length was announced, which differs from a length of 0: without one, ReadBody
    // takes a plain body up to the close of the connection.
    std::optional<unsigned long long> length;
    std::string location;
};

// Reads the status line and the header fields; what came after them is left in `rest`.
bool ReadHead(Connection& connection, Head& head, std::string& rest, std::string& problem) {
    std::string bytes;
    char buffer[4096];
    std::size_t end;
    while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
        // Tested before each read, so at most one buffer of 4096 bytes is held beyond the limit.
        if (bytes.size() > kMaxHeaderBytes) {
            problem = "an answer header longer than 64 KiB";
            return false;
        }
        const long n = connection.Read(buffer, sizeof buffer);
        if (n <= 0) {
            problem = n == 0 ? "the server closed without an answer" : "no answer (a read failed)";
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // A read can run past the blank line into the body. Those bytes are gone from the socket, so
    // ReadBody must start with them.
    rest = bytes.substr(end + 4);
    bytes.resize(end);
    std::size_t lineEnd = bytes.find("\r\n");
    const std::string status = bytes.substr(0, lineEnd);
    // "HTTP/1.1 200 OK", or without the reason: three digits after the version.
    const std::size_t afterCode = status.find_first_not_of("0123456789", 9);
    // For "HTTP/1.1 200 OK" the first non-digit from 9 on is at 12, which passes; "HTTP/1.1 2000"
    // has none and is 13 long, so it is refused. The size test also keeps the index 8 in range.
    if (status.compare(0, 7, "HTTP/1.") != 0 || status.size() < 12 || status[8] != ' ' ||
        (afterCode != 12 && !(afterCode == std::string::npos && status.size() == 12))) {
        problem = "an answer that is not HTTP";
        return false;
    }
    head.status = std::atoi(status.substr(9, 3).c_str());
    // lineEnd is the break that ended the previous line, so the next starts two bytes later. The
    // last field has no break after it, because the blank line was cut off: lineEnd becomes npos,
    // substr takes the remainder and the loop ends.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = bytes.find("\r\n", start);
        const std::string line = bytes.substr(start, lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = Lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // For a value of blanks only, the line before has erased everything; npos + 1 is then 0,
        // and erasing from 0 in an empty string is allowed.
        value.erase(value.find_last_not_of(" \t") + 1);
        if (name == "content-length") {
            // Nineteen digits are at most 9999999999999999999, which fits 64 bits, so stoull
            // cannot throw. A repeated field is accepted only when it gives the same number.
            if (value.empty() || value.size() > 19 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                (head.length && *head.length != std::stoull(value))) {
                problem = "a Content-Length that is no length";
                return false;
            }
            head.length = std::stoull(value);
        } else if (name == "transfer-encoding") {
            head.chunked = Lower(value).find("chunked") != std::string::npos;
        } else if (name == "location") {
            head.location = value;
        }
    }
    return true;
}

using Sink = std::function<bool(const char*, std::size_t)>;

// The body to `sink`, held to `maxBytes`.
bool ReadBody(Connection& connection, const Head& head, std::string rest,
              unsigned long long maxBytes, const Sink& sink, std::string& problem) {
    unsigned long long received = 0;
    char buffer[64 * 1024];
    auto take = [&](const char* bytes, std::size_t size) {
        // The bound is tested before the sink sees the piece, so the sink never receives more than
        // maxBytes in total.
        if (received + size > maxBytes) {
            problem = "longer than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        received += size;
        if (!sink(bytes, size)) {
            problem = "cannot be written";
            return false;
        }
        return true;
    };
    // More bytes into `rest`; false at the end or on a failed read.
    auto more = [&]() {
        const long n = connection.Read(buffer, sizeof buffer);
        if (n <= 0)
            return false;
        rest.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    // Chunks take precedence over a Content-Length, which is then ignored. In this branch rest is
    // the buffer of bytes read but not yet used, and it starts at a chunk's size line on each
    // turn.
    if (head.chunked) {
        for (;;) {
            std::size_t lineEnd;
            while ((lineEnd = rest.find("\r\n")) == std::string::npos)
                if (rest.size() > 1024 || !more()) {
                    problem =
                        "cut short in its chunks after " + std::to_string(received) + " bytes";
                    return false;
                }
            // An extension after a semicolon is dropped: "1a;x=1" gives "1a", a chunk of 26 bytes.
            // Fifteen hexadecimal digits stay below 2 to the power of 60, so stoull cannot
            // overflow.
            const std::string sizeText = rest.substr(0, rest.find_first_of(";\r"));
            if (sizeText.empty() || sizeText.size() > 15 ||
                sizeText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                problem = "a chunk size that is no size";
                return false;
            }
            unsigned long long chunk = std::stoull(sizeText, nullptr, 16);
            rest.erase(0, lineEnd + 2);
            // A chunk of size zero ends the body. Trailer fields after it stay unread, which does
            // no harm because the connection is not used again.
            if (chunk == 0)
                return true;
            while (chunk > 0) {
                if (rest.empty() && !more()) {
                    problem =
                        "cut short in its chunks after " + std::to_string(received) + " bytes";
                    return false;
                }
                // A chunk may span many reads, and one read may hold several chunks, so only what
                // belongs to this chunk is taken and the remainder stays in rest.
                const std::size_t piece =
                    static_cast<std::size_t>(std::min<unsigned long long>(chunk, rest.size()));
                if (!take(rest.data(), piece))
                    return false;
                rest.erase(0, piece);
                chunk -= piece;
            }
            // The line break after the data may come in a later read. It has to be dropped, or the
            // next turn would find an empty size line and refuse the body.
            while (rest.size() < 2)
                if (!more()) {
                    problem =
                        "cut short in its chunks after " + std::to_string(received) + " bytes";
                    return false;
                }
            rest.erase(0, 2);
        }
    }
    // Refuses an oversized body by its announcement, before any of it reaches the sink.
    if (head.length && *head.length > maxBytes) {
        problem = "announced as " + std::to_string(*head.length) + " bytes, longer than " +
                  std::to_string(maxBytes);
        return false;
    }
    for (;;) {
        // Bytes beyond the announced length are dropped: with a length of 10 and 12 bytes in rest,
        // 10 are kept. This runs before the first read, so a body that came whole with the header,
        // or a length of 0, ends without waiting for the server.
        if (head.length && received + rest.size() > *head.length)
            rest.resize(static_cast<std::size_t>(*head.length - received));
        if (!rest.empty() && !take(rest.data(), rest.size()))
            return false;
        rest.clear();
        if (head.length && received == *head.length)
            return true;
        const long n = connection.Read(buffer, sizeof buffer);
        // Without a length, the server's orderly close is the only sign of the end; with one, a
        // close at this point means that bytes are lacking.
        if (n == 0 && !head.length)
            return true;
        if (n <= 0) {
            problem = head.length
                          ? "cut short at " + std::to_string(received) + " of " +
                                std::to_string(*head.length) + " bytes"
                          : "cut short: a read failed after " + std::to_string(received) + " bytes";
            return false;
        }
        rest.assign(buffer, static_cast<std::size_t>(n));
    }
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// Each byte becomes one wide character, with no decoding; ASCII text comes back unchanged through
// Narrow.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Each turn of the loop makes one request on its own connection and either follows a redirect or
// ends. The sink is given only the body of the final 200 answer, never that of a redirect or an
// error, but it may have received part of that body when this returns false.
bool Fetch(const std::string& url, unsigned long long maxBytes, const Sink& sink,
           std::string& problem) {
    // The updater's cache buster, seeded as it seeds it.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::string current = url + "?timerseed=" + std::to_string(std::rand());
    bool wasSecure = false;
    for (int hop = 0;; ++hop) {
        Target target;
        if (!SplitUrl(current, target)) {
            problem = hop == 0 ? "not an http:// or https:// URL"
                               : "redirected to " + current + ", which is no http(s) URL";
            return false;
        }
        // Compares with the previous hop only, which is enough: http to https is allowed, and once
        // a hop was secure the next must be too.
        if (wasSecure && !target.secure) {
            problem = "redirected from https to " + current;
            return false;
        }
        wasSecure = target.secure;
        Connection connection;
        if (!connection.Open(target, problem))
            return false;
        const std::string request = "GET " + target.path +
                                    " HTTP/1.1\r\nHost: " + target.hostHeader +
                                    "\r\nUser-Agent: QJ\r\nAccept: */*\r\nCache-Control: "
                                    "no-cache\r\nConnection: close\r\n\r\n";
        if (!connection.Write(request)) {
            problem = "the request cannot be sent";
            return false;
        }
        Head head;
        std::string rest;
        if (!ReadHead(connection, head, rest, problem))
            return false;
        const bool redirect = head.status == 301 || head.status == 302 || head.status == 303 ||
                              head.status == 307 || head.status == 308;
        // A redirect without a Location falls through to the status test and is reported as, say,
        // "HTTP 302".
        if (redirect && !head.location.empty()) {
            // Hops 0 to 9 may each follow a redirect, so up to 11 requests are made; a redirect
            // answered at hop 10 is refused.
            if (hop == kMaxRedirects) {
                problem = "more than " + std::to_string(kMaxRedirects) + " redirects";
                return false;
            }
            // Location may be relative, so it is resolved against the URL that gave it. The result
            // goes through SplitUrl on the next turn like the first URL.
            current = Narrow(ResolveUrlReference(Widen(current), Widen(head.location)));
            continue;
        }
        if (head.status != 200) {
            problem = "HTTP " + std::to_string(head.status);
            return false;
        }
        return ReadBody(connection, head, rest, maxBytes, sink, problem);
    }
}

} // namespace

std::optional<std::string> FetchText(const std::string& url, std::size_t maxBytes,
                                     std::string& problem) {
    std::string body;
    if (!Fetch(
            url, maxBytes,
            [&](const char* bytes, std::size_t size) {
                body.append(bytes, size);
                return true;
            },
            problem))
        return std::nullopt;
    // Reached only after a complete transfer; a partly received body is discarded on failure.
    return body;
}

bool FetchToFile(const std::string& url, const std::filesystem::path& target,
                 unsigned long long maxBytes, std::string& problem) {
    // The target is emptied before the fetch starts, and a failed fetch leaves it with whatever
    // had arrived, so callers must go by the return value and not by the file's presence.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        problem = "cannot be written to a temporary file";
        return false;
    }
    const bool fetched = Fetch(
        url, maxBytes,
        [&](const char* bytes, std::size_t size) {
            out.write(bytes, static_cast<std::streamsize>(size));
            return static_cast<bool>(out);
        },
        problem);
    // Closing flushes the last buffered bytes, so a full disk may show only here. The stream is
    // tested after it, and only when the fetch succeeded, so that an earlier problem is not
    // overwritten.
    out.close();
    if (fetched && !out) {
        problem = "cannot be written to a temporary file";
        return false;
    }
    return fetched;
}

} // namespace release_tool

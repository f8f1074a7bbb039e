/*
 * Serves HTTP on a loopback port from a table of routes, records each request it could parse, and
 * can answer badly on demand: late, slowly, stalled, cut short or reset. The constructor starts an
 * accept thread, which gives each connection a thread running Serve: one request head in, one
 * answer out, then the end. Routes and records are shared by these threads and the test, under
 * mutex_. Sockets do not block, and waits are short polls or include stopEvent_, so the destructor
 * can raise the stop signal and join every thread.
 */
#include "tests/support/HttpServer.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace {

// Also bounds how long a thread waiting in Ready takes to notice the stop flag.
constexpr DWORD kPollMs = 20;
constexpr size_t kMaxHead = 64 * 1024;

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, hence the casts to unsigned char.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

const char* ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Waits until the socket is readable (or writable) or the poll interval passes.
bool Ready(SOCKET socket, bool forWriting) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    // The interval is in microseconds: 20 ms is 20000. Windows ignores select's first argument,
    // and an error counts as not ready.
    timeval wait{0, static_cast<long>(kPollMs * 1000)};
    return select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr, &wait) > 0;
}

void MakeNonBlocking(SOCKET socket) {
    u_long on = 1;
    ioctlsocket(socket, FIONBIO, &on);
}

// A number of decimal digits that fits; false for none or too many.
bool ParseDigits(const std::string& text, long long& value) {
    // Eighteen digits stay below the largest long long (about 9.2e18), so stoll cannot throw.
    // Signs and spaces are refused too.
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text);
    return true;
}

// "bytes=N-" or "bytes=N-M": the first byte and the last (-1: to the end); false for any
// other form, which a server that takes no such ranges ignores.
bool ParseRangeHeader(const std::string& value, long long& first, long long& last) {
    // "bytes=-500" fails on its empty first number, "bytes=0-1,5-6" on the comma, and "bytes=5-3"
    // on its order. After a false result first and last may have changed, so use them only after
    // true.
    if (value.rfind("bytes=", 0) != 0)
        return false;
    const std::string range = value.substr(6);
    const size_t dash = range.find('-');
    if (dash == std::string::npos || !ParseDigits(range.substr(0, dash), first))
        return false;
    const std::string end = range.substr(dash + 1);
    if (end.empty()) {
        last = -1;
        return true;
    }
    return ParseDigits(end, last) && last >= first;
}

} // namespace

std::string HttpRequestRecord::Header(const std::string& name) const {
    // The first header of that name wins. An absent header and an empty one both give an empty
    // text; HasHeader tells them apart.
    for (const auto& header : headers)
        if (EqualsIgnoringCase(header.first, name))
            return header.second;
    return {};
}

bool HttpRequestRecord::HasHeader(const std::string& name) const {
    for (const auto& header : headers)
        if (EqualsIgnoringCase(header.first, name))
            return true;
    return false;
}

bool ParseHttpRequestHead(const std::string& head, HttpRequestRecord& record) {
    const size_t lineEnd = head.find("\r\n");
    if (lineEnd == std::string::npos)
        return false;
    record.requestLine = head.substr(0, lineEnd);
    // The target is what lies between the first and the last space, so a line with a single space
    // is refused.
    const size_t space1 = record.requestLine.find(' ');
    const size_t space2 = record.requestLine.rfind(' ');
    if (space1 == std::string::npos || space2 == space1)
        return false;
    record.method = record.requestLine.substr(0, space1);
    record.target = record.requestLine.substr(space1 + 1, space2 - space1 - 1);
    const size_t question = record.target.find('?');
    // "/f?x=1" gives path "/f" and query "x=1". Without a question mark, substr up to npos takes
    // the whole target.
    record.path = record.target.substr(0, question);
    record.query = question == std::string::npos ? "" : record.target.substr(question + 1);

    record.headers.clear();
    size_t at = lineEnd + 2;
    for (;;) {
        const size_t end = head.find("\r\n", at);
        // An empty line ends the headers.
        if (end == std::string::npos || end == at)
            break;
        const std::string line = head.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        record.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        at = end + 2;
    }
    return true;
}

// Held by unique_ptr in the list, so the address its thread uses stays the same when the list
// grows. The socket is closed by whoever joins the thread, unless closed is set.
struct HttpServer::Connection {
    SOCKET socket = INVALID_SOCKET;
    std::thread thread;
    std::atomic<bool> done{false};
    bool closed = false; // the serving thread closed the socket itself (a reset)
};

HttpServer::HttpServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    // A manual-reset event: once set it stays set, so it wakes every waiting thread and ends every
    // later wait.
    stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    // On failure no accept thread starts, which is why the destructor tests joinable().
    if (listener_ == INVALID_SOCKET ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, SOMAXCONN) != 0)
        return;
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // A client can vanish between select and accept; a blocking accept would then hold the thread,
    // and the destructor that joins it.
    MakeNonBlocking(listener_);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() {
    // The stop signal comes before the joins, and the accept thread is joined first, so that the
    // list no longer changes while it is walked below.
    stopping_ = true;
    SetEvent(stopEvent_);
    if (acceptThread_.joinable())
        acceptThread_.join();
    // Every connection thread polls the stop flag, stalled ones included.
    for (auto& connection : connections_) {
        if (connection->thread.joinable())
            connection->thread.join();
        if (!connection->closed)
            closesocket(connection->socket);
    }
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    CloseHandle(stopEvent_);
    WSACleanup();
}

std::wstring HttpServer::Url(const std::string& path) const {
    // Each char is widened on its own, which fits ASCII paths. The path brings its own leading
    // slash.
    return L"http://127.0.0.1:" + std::to_wstring(port_) + std::wstring(path.begin(), path.end());
}

void HttpServer::SetRoute(const std::string& path, const HttpRoute& route) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting a route again restarts its count of served requests at 0. An answer under way keeps
    // the old route alive through its shared pointer.
    routes_[path] = RouteState{std::make_shared<const HttpRoute>(route), 0};
}

void HttpServer::RemoveRoute(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.erase(path);
}

std::vector<HttpRequestRecord> HttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int HttpServer::RequestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(
        std::count_if(requests_.begin(), requests_.end(),
                      [&](const HttpRequestRecord& r) { return r.path == path; }));
}

bool HttpServer::WaitForRequests(const std::string& path, int count, DWORD timeoutMs) const {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    // Counts requests that were parsed and recorded; their answers may still be under way.
    while (RequestCount(path) < count) {
        if (GetTickCount64() >= end)
            return false;
        Sleep(5);
    }
    return true;
}

bool HttpServer::WaitUntilIdle(DWORD timeoutMs) const {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Also true of an empty list: before the first request is recorded this returns at
            // once, so wait for the request first.
            if (std::all_of(requests_.begin(), requests_.end(),
                            [](const HttpRequestRecord& r) { return r.finished; }))
                return true;
        }
        if (GetTickCount64() >= end)
            return false;
        Sleep(5);
    }
}

bool HttpServer::WaitForStop(DWORD ms) const {
    // Doubles as a sleep that the stop signal cuts short: false when the time passed, true when
    // the server stops.
    return WaitForSingleObject(stopEvent_, ms) == WAIT_OBJECT_0;
}

size_t HttpServer::AddRecord(const HttpRequestRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(record);
    // Callers keep an index, not a reference, because another connection's push_back may move the
    // records.
    return requests_.size() - 1;
}

template <typename F> void HttpServer::UpdateRecord(size_t index, F change) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs with mutex_ held, so the change must not call anything that locks it again.
    change(requests_[index]);
}

void HttpServer::AcceptLoop() {
    while (!stopping_) {
        if (!Ready(listener_, false))
            continue;
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        MakeNonBlocking(client);
        auto connection = std::make_unique<Connection>();
        connection->socket = client;
        Connection* raw = connection.get();
        // The socket is set before the thread starts, and done is set as its last step, so joining
        // a done thread hardly waits.
        raw->thread = std::thread([this, raw] {
            Serve(*raw);
            raw->done = true;
        });
        // Only this thread touches the list until the destructor joins it.
        for (auto& old : connections_) {
            // Ended connections are cleared away only when a new client arrives or in the
            // destructor; until then their sockets stay open. INVALID_SOCKET marks those to erase.
            if (old->done && old->thread.joinable()) {
                old->thread.join();
                if (!old->closed)
                    closesocket(old->socket);
                old->socket = INVALID_SOCKET;
            }
        }
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [](const std::unique_ptr<Connection>& c) {
                                              return c->socket == INVALID_SOCKET;
                                          }),
                           connections_.end());
        connections_.push_back(std::move(connection));
    }
}

bool HttpServer::SendAll(SOCKET socket, const char* data, size_t size) {
    while (size > 0) {
        if (stopping_)
            return false;
        // At most 64 KiB per call, so the stop flag is looked at between pieces. A full send
        // buffer is no failure: the loop waits for room and tries again.
        const int sent = send(socket, data, static_cast<int>(std::min<size_t>(size, 65536)), 0);
        if (sent > 0) {
            data += sent;
            size -= sent;
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        Ready(socket, true);
    }
    return true;
}

void HttpServer::Serve(Connection& connection) {
    const SOCKET socket = connection.socket;
    std::string head;
    char buffer[4096];
    // Reads until the blank line; bytes that follow it are not looked at. A client that leaves
    // early, or a head over the limit, gets no answer and no record.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (stopping_ || head.size() > kMaxHead)
            return;
        if (!Ready(socket, false))
            continue;
        const int got = recv(socket, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK))
            return;
        if (got > 0)
            head.append(buffer, got);
    }

    HttpRequestRecord record;
    if (!ParseHttpRequestHead(head, record))
        return;

    // Shared, not copied: a route's body may be large, and a test may leave no memory to spare.
    std::shared_ptr<const HttpRoute> shared;
    bool failing = false;
    int answer = 0; // which of the route's answers, 0 for the route itself
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = routes_.find(record.path);
        if (found != routes_.end()) {
            shared = found->second.route;
            // With failFirst 2 and one entry in thenServe, requests 0 and 1 fail, request 2 gets
            // the route itself (answer 0), and request 3 gets thenServe[0]. Request 4 computes 2,
            // capped to 1, so the last entry repeats.
            const int served = found->second.served++;
            failing = served < shared->failFirst;
            answer =
                std::min(served - shared->failFirst, static_cast<int>(shared->thenServe.size()));
        }
    }
    // A failure becomes a plain route of its own, so it passes through the same sending code. The
    // negative answer of a failing request is reset to 0.
    if (!shared || failing) {
        HttpRoute failed;
        failed.status = shared ? shared->failStatus : 404;
        failed.body = shared ? "failed" : "Not Found";
        shared = std::make_shared<const HttpRoute>(std::move(failed));
        answer = 0;
    }
    const HttpRoute& route = answer > 0 ? shared->thenServe[answer - 1] : *shared;

    // The part of the body this answer sends.
    const long long wholeSize = static_cast<long long>(route.body.size());
    long long bodyStart = 0;
    long long bodySize = wholeSize;
    int status = route.status;
    std::string rangeHeaders;
    long long first = 0, last = -1;
    const std::string ifRange = record.Header("If-Range");
    // Without If-Range a range is honoured as it stands. With one, it must equal a validator the
    // route has; otherwise the whole body goes out with status 200.
    const bool validatorMatches = !record.HasHeader("If-Range") ||
                                  (!route.etag.empty() && ifRange == route.etag) ||
                                  (!route.lastModified.empty() && ifRange == route.lastModified);
    if (route.ranges && status == 200 && validatorMatches &&
        ParseRangeHeader(record.Header("Range"), first, last)) {
        // An empty body has no first byte, so even "bytes=0-" gets 416.
        if (first >= wholeSize) {
            status = 416;
            bodySize = 0;
            rangeHeaders = "Content-Range: bytes */" + std::to_string(wholeSize) + "\r\n";
        } else {
            // For a body of 10 bytes, "bytes=4-" and "bytes=4-99" both end at byte 9: 9 - 4 + 1 =
            // 6 bytes, "bytes 4-9/10".
            if (last < 0 || last >= wholeSize)
                last = wholeSize - 1;
            status = 206;
            bodyStart = first;
            bodySize = last - first + 1;
            rangeHeaders = "Content-Range: bytes " + std::to_string(first) + "-" +
                           std::to_string(last) + "/" + std::to_string(wholeSize) + "\r\n";
        }
    }
    // Recorded before anything is sent, so a client that holds an answer finds its request in the
    // records.
    record.status = status;
    const size_t index = AddRecord(record);

    std::string response =
        "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
    if (route.sendContentLength)
        response += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    response += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    if (!route.etag.empty())
        response += "ETag: " + route.etag + "\r\n";
    if (!route.lastModified.empty())
        response += "Last-Modified: " + route.lastModified + "\r\n";
    response += rangeHeaders + route.extraHeaders + "\r\n";

    if (route.headByteDelayMs > 0) {
        // A head that never ends, each byte well within any read time-out.
        const std::string start = "HTTP/1.1 200 OK\r\nX-Trickle: ";
        // The response built above is not used here. Only the server's stop or a failed send ends
        // the loop.
        for (size_t i = 0; !WaitForStop(route.headByteDelayMs); ++i) {
            const char byte = i < start.size() ? start[i] : 'a';
            if (!SendAll(socket, &byte, 1))
                break;
        }
        UpdateRecord(index, [](HttpRequestRecord& r) { r.finished = true; });
        return;
    }
    if (route.headGate) {
        const HANDLE either[] = {route.headGate, stopEvent_};
        // If both are signalled the lower index is reported, so an open gate wins over the stop.
        if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0) {
            UpdateRecord(index, [](HttpRequestRecord& r) { r.finished = true; });
            return;
        }
    }
    if (SendAll(socket, response.data(), response.size())) {
        const char* const body = route.body.data() + bodyStart;
        // An endless body is bounded only by the cut and reset counts. Content-Length still names
        // bodySize, so a lower limit gives the client a truncated body.
        long long limit = route.endless && bodySize > 0 ? LLONG_MAX : bodySize;
        if (route.closeAfterBytes >= 0)
            limit = std::min(limit, route.closeAfterBytes);
        if (route.resetAfterBytes >= 0)
            limit = std::min(limit, route.resetAfterBytes);
        long long sent = 0;
        // At least 1, since a piece of 0 bytes would never bring the loop to its limit.
        const long long pieceSize = std::max<long long>(1, static_cast<long long>(route.pieceSize));
        for (;;) {
            // Tested before the limit, so a stall at exactly the body's size keeps the connection
            // open instead of ending it.
            if (route.stallAfterBytes >= 0 && sent >= route.stallAfterBytes) {
                WaitForStop(INFINITE);
                break;
            }
            if (sent >= limit)
                break;
            // An endless body repeats: with 4 bytes and 10 sent, at is 2 and the piece is at most
            // the 2 bytes left before the wrap.
            const long long at = sent % std::max(bodySize, 1LL);
            long long piece = std::min({pieceSize, limit - sent, bodySize - at});
            // Shortens the piece so that sending halts exactly at the stall point.
            if (route.stallAfterBytes > sent)
                piece = std::min(piece, route.stallAfterBytes - sent);
            if (route.pieceDelayMs > 0 && WaitForStop(route.pieceDelayMs))
                break;
            // The clock moves before the piece is sent, so the time has passed by the time the
            // client reads it.
            if (route.clock)
                route.clock->Advance(route.pieceTakesMs);
            if (!SendAll(socket, body + at, static_cast<size_t>(piece)))
                break;
            sent += piece;
            // Counts what the socket accepted, which the client may not have read yet.
            UpdateRecord(index, [sent](HttpRequestRecord& r) { r.bodyBytesSent = sent; });
        }
    }

    if (route.resetAfterBytes >= 0) {
        // An abortive close: the client's next read fails instead of ending the body.
        linger abort{1, 0};
        // With a linger time of 0, closesocket drops unsent data and resets the connection. This
        // thread must close the socket itself, and closed keeps the others from closing a handle
        // that may have been reused.
        setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                   sizeof abort);
        closesocket(socket);
        connection.closed = true;
        UpdateRecord(index, [](HttpRequestRecord& r) { r.finished = true; });
        return;
    }
    // A graceful end: the client sees the end of the body, not a reset that could discard it.
    shutdown(socket, SD_SEND);
    // Closing a socket with unread input can cause a reset, so input is drained until the client
    // closes, for 2 s at most. The record is finished only after that, and WaitUntilIdle waits for
    // it.
    const ULONGLONG end = GetTickCount64() + 2000;
    while (!stopping_ && GetTickCount64() < end) {
        if (!Ready(socket, false))
            continue;
        const int got = recv(socket, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK))
            break;
    }
    UpdateRecord(index, [](HttpRequestRecord& r) { r.finished = true; });
}

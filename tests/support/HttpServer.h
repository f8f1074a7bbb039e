#pragma once
// An HTTP/1.1 server on 127.0.0.1 at an ephemeral port, run on threads of its own inside the
// test process. Routes are keyed by path (the query is ignored for matching but logged) and can
// be changed while the server runs; an unknown path answers 404. Every response closes its
// connection. The destructor stops the server, also with stalled connections.
//
// A route may answer ranges ("Range: bytes=N-" or "bytes=N-M", one range) with 206 and a
// Content-Range, honouring If-Range against its ETag or Last-Modified as a server does (a
// validator that does not match gets the whole body with 200); one that does not answers every
// request with 200 and the whole body, whatever it asks. Cutting, stalling and slowing apply to
// the body of each answer, a range's included.

#include "tests/support/ManualClock.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpRoute {
    int status = 200;
    std::string body;
    bool sendContentLength = true;
    std::string extraHeaders;       // whole header lines, each ending in "\r\n"
    long long closeAfterBytes = -1; // close after this many body bytes; -1: send the body whole
    long long stallAfterBytes = -1; // after this many body bytes (0: right after the headers)
                                    // send nothing more until the server stops; -1: never
    long long resetAfterBytes = -1; // after this many body bytes the connection is reset (RST)
    bool endless = false;           // the body again and again, until the client goes away or
                                    // the server stops (a Content-Length is then a lie)
    HANDLE headGate = nullptr;      // the head goes out once this event is set (the test owns
                                    // it); until then the server answers nothing
    DWORD headByteDelayMs = 0;      // trickle: the status line and then a header line that
                                    // never ends, one byte after each such wait
    // A slow server in the test's time: before each piece of the body, `clock` is moved on by
    // this many milliseconds, and nothing waits.
    ManualClock* clock = nullptr;
    DWORD pieceTakesMs = 0;
    size_t pieceSize = 16384; // the body goes out in pieces of this size
    DWORD pieceDelayMs = 0;   // wait before each piece
    int failFirst = 0;        // the first K requests since the route was set fail ...
    int failStatus = 500;     // ... with this status and a short body
    bool ranges = false;      // answer Range requests (see above)
    std::string etag;         // sent as ETag when not empty, as given (quotes included)
    std::string lastModified; // sent as Last-Modified when not empty
    // The answers to the requests after the first that did not fail, in turn, the last one
    // for every request after them (the file changed on the server between two tries, say).
    std::vector<HttpRoute> thenServe;
};

struct HttpRequestRecord {
    std::string requestLine; // "GET /a?b HTTP/1.1"
    std::string method;
    std::string target; // as sent: path and query
    std::string path;   // without the query
    std::string query;  // after "?", empty when none
    std::vector<std::pair<std::string, std::string>> headers;
    int status = 0;              // what the server answered
    long long bodyBytesSent = 0; // body bytes handed to the connection
    bool finished = false;       // the server is done with this request

    // The first header of that name (ASCII case-insensitive), or empty.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// Parses the head of a request ("line\r\nName: value\r\n...\r\n\r\n"); false when malformed.
bool ParseHttpRequestHead(const std::string& head, HttpRequestRecord& record);

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    unsigned short port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::wstring Url(const std::string& path) const;

    // Sets or replaces a route; its count of failed-first requests starts again.
    void SetRoute(const std::string& path, const HttpRoute& route);
    void RemoveRoute(const std::string& path);

    std::vector<HttpRequestRecord> Requests() const;
    int RequestCount(const std::string& path) const;
    // Waits until `count` requests for the path have arrived (the server may still be answering).
    bool WaitForRequests(const std::string& path, int count, DWORD timeoutMs) const;
    // Waits until every request that has arrived is finished.
    bool WaitUntilIdle(DWORD timeoutMs) const;

private:
    struct RouteState {
        std::shared_ptr<const HttpRoute> route;
        int served = 0;
    };
    struct Connection;

    void AcceptLoop();
    void Serve(Connection& connection);
    // Sends all bytes unless the server stops or the peer goes away.
    bool SendAll(SOCKET socket, const char* data, size_t size);
    bool WaitForStop(DWORD ms) const;
    size_t AddRecord(const HttpRequestRecord& record);
    template <typename F> void UpdateRecord(size_t index, F change);

    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    HANDLE stopEvent_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::map<std::string, RouteState> routes_;
    std::vector<HttpRequestRecord> requests_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

/*
 * Tests the local HTTP server from outside, with a plain socket client that keeps the raw bytes,
 * so that wrong lengths, early closes and stalls are seen as they went over the wire. Each test
 * sets routes on a server of its own, sends requests through RawGet and compares the answer, and
 * often the server's request log as well. Log entries that are read in detail are read after
 * WaitUntilIdle, because the client can have its answer before the server has finished with the
 * connection. The last test calls the request parser directly, without a socket.
 */
#include "tests/support/HttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace {

// The flag closed is set just when the server ended the connection in order. After a failed
// connect, a time-out or a socket error it stays false, which lets a test tell a finished answer
// from a stalled one.
struct RawResponse {
    std::string head; // status line and headers, up to the blank line
    std::string body; // every byte after it until the server closed
    bool closed = false;
};

// A bare Winsock client: one request, then everything the server sends until it closes (or
// until nothing arrives for `quietMs`).
RawResponse RawGet(unsigned short port, const std::string& target, DWORD quietMs = 5000,
                   const std::string& extraHeaders = "") {
    RawResponse response;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return response;
    }
    // The request does not ask for the connection to be closed, yet the loop below reads until it
    // is. A server that kept it open would cost each call the full quietMs and leave closed false.
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    DWORD timeout = quietMs;
    // This time-out applies to each recv, not to the whole answer: a slow body may take longer
    // than quietMs in all as long as no single gap does.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string all;
    char buffer[4096];
    for (;;) {
        const int got = recv(s, buffer, sizeof buffer, 0);
        if (got == 0)
            response.closed = true;
        // Zero is the server's close and a negative result a time-out or an error; both end the
        // reading, and what came before is kept.
        if (got <= 0)
            break;
        all.append(buffer, got);
    }
    closesocket(s);
    const size_t end = all.find("\r\n\r\n");
    // The head keeps the line break of its last header, so a search for a header with its "\r\n"
    // works for the last one too. In "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nhi" the blank line is found
    // at 21, the head is the first 23 bytes and the body starts at 25. Without a blank line
    // everything counts as head.
    response.head = all.substr(0, end == std::string::npos ? all.size() : end + 2);
    if (end != std::string::npos)
        response.body = all.substr(end + 4);
    return response;
}

// RawGet needs Winsock started in this process, so tests that call it use this fixture. A server
// local to the test body is destroyed before TearDown runs, while Winsock is still up.
struct WinsockTest : testing::Test {
    void SetUp() override {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    void TearDown() override { WSACleanup(); }
};

using HttpServerTest = WinsockTest;

TEST_F(HttpServerTest, ServesStatusBodyAndContentLengthAsRouted) {
    HttpServer server;
    ASSERT_NE(server.port(), 0);
    HttpRoute plain;
    plain.body = "hello";
    plain.extraHeaders = "X-Extra: 1\r\n";
    server.SetRoute("/a", plain);
    HttpRoute unannounced;
    unannounced.body = std::string(3000, 'x');
    // Without a length the client learns the end of the body from the close alone. The 3000 bytes
    // go out as four pieces of 700 and one of 200, so the last, shorter piece is covered too.
    unannounced.sendContentLength = false;
    unannounced.pieceSize = 700;
    server.SetRoute("/b", unannounced);

    // The query plays no part in finding the route: "/a?x=1" is answered by "/a".
    RawResponse a = RawGet(server.port(), "/a?x=1");
    EXPECT_EQ(a.head.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(a.head.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_NE(a.head.find("\r\nX-Extra: 1\r\n"), std::string::npos);
    EXPECT_EQ(a.body, "hello");
    EXPECT_TRUE(a.closed);

    RawResponse b = RawGet(server.port(), "/b");
    EXPECT_EQ(b.head.find("Content-Length"), std::string::npos);
    EXPECT_EQ(b.body, unannounced.body);

    RawResponse missing = RawGet(server.port(), "/nothing");
    EXPECT_EQ(missing.head.substr(0, 12), "HTTP/1.1 404");
}

TEST_F(HttpServerTest, ClosesAfterTheGivenBytesOfAnAnnouncedBody) {
    HttpServer server;
    HttpRoute route;
    route.body = std::string(1000, 'z');
    route.closeAfterBytes = 500;
    // The cut does not fall on a piece boundary: three pieces of 128 make 384 bytes, and the
    // fourth has to be shortened to 116 to stop at 500.
    route.pieceSize = 128;
    server.SetRoute("/cut", route);

    RawResponse r = RawGet(server.port(), "/cut");
    // The head still announces the full 1000 bytes, which is what makes the answer a broken one to
    // a client.
    EXPECT_NE(r.head.find("Content-Length: 1000\r\n"), std::string::npos);
    EXPECT_EQ(r.body.size(), 500u);
    EXPECT_TRUE(r.closed);
    ASSERT_TRUE(server.WaitUntilIdle(5000));
    EXPECT_EQ(server.Requests().at(0).bodyBytesSent, 500);
}

TEST_F(HttpServerTest, FailsTheFirstRequestsUntilTheRouteIsSetAgain) {
    HttpServer server;
    HttpRoute route;
    route.body = "ok";
    route.failFirst = 2;
    route.failStatus = 404;
    server.SetRoute("/f", route);

    EXPECT_EQ(RawGet(server.port(), "/f").head.substr(0, 12), "HTTP/1.1 404");
    EXPECT_EQ(RawGet(server.port(), "/f").head.substr(0, 12), "HTTP/1.1 404");
    RawResponse third = RawGet(server.port(), "/f");
    EXPECT_EQ(third.head.substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(third.body, "ok");

    // Changed while running: the count of failures starts again.
    route.failFirst = 1;
    route.failStatus = 500;
    route.body = "mended";
    server.SetRoute("/f", route);
    EXPECT_EQ(RawGet(server.port(), "/f").head.substr(0, 12), "HTTP/1.1 500");
    EXPECT_EQ(RawGet(server.port(), "/f").body, "mended");
    // Setting the route again restarts the failures but not the request count: three requests
    // before and two after make 5.
    EXPECT_EQ(server.RequestCount("/f"), 5);
}

// A route that takes ranges answers them as a server does, If-Range included; one that does
// not sends the whole body, whatever the request asks.
TEST_F(HttpServerTest, AnswersRangesAndIfRangeAsARealServer) {
    HttpServer server;
    HttpRoute route;
    route.body = "0123456789";
    route.ranges = true;
    route.etag = "\"v1\"";
    route.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    server.SetRoute("/r", route);
    HttpRoute ignoring = route;
    ignoring.ranges = false;
    server.SetRoute("/whole", ignoring);

    // With a body of 10 bytes the last valid position is 9, so 8-99 is shortened to 8-9, while a
    // start of 10 lies past the end and gives 416. If-Range may name the ETag or the date; when it
    // does not match, the range is dropped and the whole body comes with 200.
    const struct {
        const char* path;
        std::string headers;
        const char* status;
        const char* contentRange; // expected Content-Range line, or "" for none
        const char* body;
    } cases[] = {
        {"/r", "Range: bytes=4-\r\n", "206", "Content-Range: bytes 4-9/10\r\n", "456789"},
        {"/r", "Range: bytes=2-3\r\n", "206", "Content-Range: bytes 2-3/10\r\n", "23"},
        {"/r", "Range: bytes=8-99\r\n", "206", "Content-Range: bytes 8-9/10\r\n", "89"},
        {"/r", "Range: bytes=4-\r\nIf-Range: \"v1\"\r\n", "206", "Content-Range: bytes 4-9/10\r\n",
         "456789"},
        {"/r", "Range: bytes=4-\r\nIf-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "206",
         "Content-Range: bytes 4-9/10\r\n", "456789"},
        // The file changed: the whole of it.
        {"/r", "Range: bytes=4-\r\nIf-Range: \"v0\"\r\n", "200", "", "0123456789"},
        {"/r", "Range: bytes=10-\r\n", "416", "Content-Range: bytes */10\r\n", ""},
        {"/r", "Range: bytes=-3\r\n", "200", "", "0123456789"}, // a form it does not take
        {"/r", "", "200", "", "0123456789"},
        {"/whole", "Range: bytes=4-\r\nIf-Range: \"v1\"\r\n", "200", "", "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.headers);
        const RawResponse r = RawGet(server.port(), c.path, 5000, c.headers);
        EXPECT_EQ(r.head.substr(0, 12), std::string("HTTP/1.1 ") + c.status);
        EXPECT_EQ(r.body, c.body);
        // Content-Length must give the size of the part sent, not of the file: 6 for "bytes=4-",
        // and 0 for the 416 answer.
        EXPECT_NE(r.head.find("Content-Length: " + std::to_string(r.body.size()) + "\r\n"),
                  std::string::npos);
        EXPECT_NE(r.head.find("\r\nETag: \"v1\"\r\n"), std::string::npos);
        EXPECT_NE(r.head.find("\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"),
                  std::string::npos);
        // An empty expected text means that the header must be missing altogether, not just have
        // another value.
        EXPECT_EQ(r.head.find("Content-Range") != std::string::npos, *c.contentRange != 0);
        if (*c.contentRange) {
            EXPECT_NE(r.head.find(c.contentRange), std::string::npos);
        }
    }

    // A range is cut like any body.
    route.closeAfterBytes = 3;
    server.SetRoute("/r", route);
    // From byte 2 on there are 8 bytes, and that is the announced length; closeAfterBytes counts
    // from the start of the range, so "234" arrives.
    const RawResponse cut = RawGet(server.port(), "/r", 5000, "Range: bytes=2-\r\n");
    EXPECT_NE(cut.head.find("Content-Length: 8\r\n"), std::string::npos);
    EXPECT_EQ(cut.body, "234");
    ASSERT_TRUE(server.WaitUntilIdle(5000));
    EXPECT_EQ(server.Requests().back().status, 206);
    EXPECT_EQ(server.Requests().back().bodyBytesSent, 3);
}

TEST_F(HttpServerTest, AnswersInTurnAfterTheFailuresAndRepeatsTheLast) {
    HttpServer server;
    HttpRoute route;
    route.body = "first";
    route.failFirst = 1;
    route.failStatus = 503;
    HttpRoute second;
    second.body = "second";
    second.etag = "\"2\"";
    HttpRoute third;
    third.body = "third";
    // The failure does not use up a turn: the four requests after the 503 get the route's own
    // body, then the two listed ones, then the last again.
    route.thenServe = {second, third};
    server.SetRoute("/turns", route);
    EXPECT_EQ(RawGet(server.port(), "/turns").head.substr(0, 12), "HTTP/1.1 503");
    for (const char* body : {"first", "second", "third", "third"})
        EXPECT_EQ(RawGet(server.port(), "/turns").body, body);
}

TEST_F(HttpServerTest, LogsEveryRequestLineAndHeader) {
    HttpServer server;
    server.SetRoute("/log/me", HttpRoute{});
    // The extra spaces around the value and the other letter case used for the lookup below check
    // that values are trimmed and header names are compared without regard to case.
    RawGet(server.port(), "/log/me?timerseed=42", 5000, "User-Agent: QJ\r\nX-Two:  spaced \r\n");
    RawGet(server.port(), "/elsewhere");
    ASSERT_TRUE(server.WaitUntilIdle(5000));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const HttpRequestRecord& first = requests[0];
    EXPECT_EQ(first.requestLine, "GET /log/me?timerseed=42 HTTP/1.1");
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.path, "/log/me");
    EXPECT_EQ(first.query, "timerseed=42");
    EXPECT_EQ(first.Header("user-agent"), "QJ");
    EXPECT_EQ(first.Header("X-Two"), "spaced");
    EXPECT_FALSE(first.HasHeader("Cache-Control"));
    EXPECT_EQ(first.status, 200);
    // A request that no route answers is logged and counted as well.
    EXPECT_EQ(requests[1].status, 404);
    EXPECT_EQ(server.RequestCount("/log/me"), 1);
    EXPECT_EQ(server.RequestCount("/elsewhere"), 1);
    // Paths are counted by exact match, so "/log" does not include "/log/me".
    EXPECT_EQ(server.RequestCount("/log"), 0);
}

TEST_F(HttpServerTest, DelaysEachPiece) {
    HttpServer server;
    HttpRoute route;
    route.body = std::string(400, 'd');
    // 400 bytes in pieces of 100 make four delays of 60 ms, 240 ms in all; the bound of 230 leaves
    // 10 ms for the coarseness of timers.
    route.pieceSize = 100;
    route.pieceDelayMs = 60;
    server.SetRoute("/slow", route);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RawGet(server.port(), "/slow").body, route.body);
    // Four pieces, each after its delay; only a lower bound can be relied on.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(230));
}

TEST_F(HttpServerTest, StallsAfterTheHeadersAndStillStopsCleanly) {
    // Declared outside the block so that it outlives the server: the answer is collected after the
    // destructor has ended the connection.
    std::future<RawResponse> client;
    {
        HttpServer server;
        HttpRoute route;
        route.body = std::string(2000, 's');
        route.stallAfterBytes = 0;
        server.SetRoute("/stall", route);
        HttpRoute midway = route;
        midway.stallAfterBytes = 700;
        server.SetRoute("/midway", midway);

        // Nothing beyond the headers (or the first 700 bytes) arrives while the server runs.
        RawResponse quiet = RawGet(server.port(), "/midway", 300);
        // RawGet came back because nothing arrived for 300 ms, not because the server closed.
        EXPECT_FALSE(quiet.closed);
        EXPECT_EQ(quiet.body.size(), 700u);

        const unsigned short port = server.port();
        // The port is captured by value, since the server is destroyed while this client still
        // reads. The quiet time of 30 seconds is longer than the 10 seconds waited below, so a
        // result within those can't come from the client's own time-out.
        client = std::async(std::launch::async, [port] { return RawGet(port, "/stall", 30000); });
        // The block must not end before the request has arrived, or the destructor would have no
        // stalled connection to end.
        ASSERT_TRUE(server.WaitForRequests("/stall", 1, 5000));
        EXPECT_EQ(client.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    } // the destructor ends the stalled connection
    ASSERT_EQ(client.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    RawResponse stalled = client.get();
    EXPECT_NE(stalled.head.find("Content-Length: 2000"), std::string::npos);
    EXPECT_TRUE(stalled.body.empty());
    EXPECT_TRUE(stalled.closed);
}

// The first question mark splits path from query and later ones belong to the query. The space
// after a header's colon may be missing. A request line without a target and a header line without
// a colon are refused.
TEST(HttpRequestHead, ParsesLineAndHeadersAndRejectsMalformedOnes) {
    HttpRequestRecord r;
    ASSERT_TRUE(ParseHttpRequestHead("GET /a/b?c=d?e HTTP/1.1\r\nA: 1\r\nB:2\r\n\r\n", r));
    EXPECT_EQ(r.path, "/a/b");
    EXPECT_EQ(r.query, "c=d?e");
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.Header("b"), "2");
    EXPECT_FALSE(ParseHttpRequestHead("GET\r\n\r\n", r));
    EXPECT_FALSE(ParseHttpRequestHead("GET / HTTP/1.1\r\nno colon\r\n\r\n", r));
}

} // namespace

#include "update/net/FileDownload.h"
#include "update/net/HttpRequest.h"
#include "update/net/HttpText.h"
#include "update/net/TransferFailure.h"
#include "base/FilePath.h"
#include "base/UniqueHandle.h"

#include "tests/support/HostCommand.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/ServerProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

struct Event {
    std::string kind; // "progress", "complete", "error", "stopped"
    std::wstring path;
    DWORD a = 0; // piece bytes, expected size or error code
    DWORD b = 0; // expected size of a progress piece
};

// Records what the transfer tells it; asks to stop after `stopAfterPieces` pieces.
class RecordingCallback : public IDownLoadCallBack {
public:
    int stopAfterPieces = -1;
    int stopQuestions = 0;
    std::vector<Event> events;

    int IsStopRequested() override {
        ++stopQuestions;
        return stopAfterPieces >= 0 && Pieces() >= stopAfterPieces;
    }
    void OnProgress(const std::wstring& path, DWORD pieceBytes, DWORD expectedSize) override {
        events.push_back({"progress", path, pieceBytes, expectedSize});
    }
    void OnComplete(const std::wstring& path, DWORD expectedSize) override {
        events.push_back({"complete", path, expectedSize, 0});
    }
    void OnError(const std::wstring& path, DWORD errorCode) override {
        events.push_back({"error", path, errorCode, 0});
    }
    void OnStopped(const std::wstring& path) override { events.push_back({"stopped", path}); }

    int Pieces() const {
        int n = 0;
        for (const Event& e : events)
            n += e.kind == "progress";
        return n;
    }
    DWORD ProgressBytes() const {
        DWORD sum = 0;
        for (const Event& e : events)
            if (e.kind == "progress")
                sum += e.a;
        return sum;
    }
    std::vector<std::string> Kinds(bool withProgress = false) const {
        std::vector<std::string> kinds;
        for (const Event& e : events)
            if (withProgress || e.kind != "progress")
                kinds.push_back(e.kind);
        return kinds;
    }
};

// Both operations fail on the URL with that system error: no text; result 1, no file, and
// OnError with the error as the only notification.
void ExpectFailure(const std::wstring& url, const std::wstring& target, DWORD error) {
    EXPECT_EQ(HttpGetText(url), "");
    RecordingCallback cb;
    EXPECT_EQ(HttpDownloadFile(url, &cb, target, 0), 1);
    EXPECT_FALSE(FileExists(target));
    ASSERT_EQ(cb.Kinds(true), (std::vector<std::string>{"error"}));
    EXPECT_EQ(cb.events[0].a, error);
}

struct HttpTransferTest : testing::Test {
    HttpServer server;
    TempDir dir;
    RecordingCallback callback;

    HttpRoute Body(const std::string& body, bool contentLength = true) {
        HttpRoute route;
        route.body = body;
        route.sendContentLength = contentLength;
        return route;
    }
};

TEST_F(HttpTransferTest, FailedStatusGivesNoTextNoFileAndResultOne) {
    HttpRoute serverError = Body("oops");
    serverError.status = 500;
    server.SetRoute("/500", serverError);
    HttpRoute noContent = Body("");
    noContent.status = 204;
    server.SetRoute("/204", noContent);
    for (const char* path : {"/404", "/500", "/204"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(HttpGetText(server.Url(path)), "");
        const std::wstring target = dir.path() + L"sub\\file.bin";
        RecordingCallback cb;
        EXPECT_EQ(HttpDownloadFile(server.Url(path), &cb, target, 0), 1);
        EXPECT_FALSE(FileExists(target));
        EXPECT_FALSE(FileExists(dir.path() + L"sub"));
        // The server answered cleanly: there is no system error to report.
        EXPECT_TRUE(cb.events.empty());
    }
}

TEST_F(HttpTransferTest, GetTextReturnsTheWholeBody) {
    server.SetRoute("/QOVA/Info.xml", Body("<Root>\r\n\0x</Root>"));
    const std::string binary("<a>\0\xff</a>", 8);
    server.SetRoute("/bin", Body(binary, false));
    EXPECT_EQ(HttpGetText(server.Url("/QOVA/Info.xml")), "<Root>\r\n");
    EXPECT_EQ(HttpGetText(server.Url("/bin")), binary);
    EXPECT_EQ(HttpDownloadFile(server.Url("/bin"), nullptr, dir.path() + L"b", 0), 0);
    EXPECT_EQ(ReadFileBytes(dir.path() + L"b"), binary);
}

TEST_F(HttpTransferTest, EmptyBodyMakesAnEmptyFileAndCompletes) {
    server.SetRoute("/empty", Body(""));
    const std::wstring target = dir.path() + L"empty.bin";
    ASSERT_TRUE(WriteFileBytes(target, "older and longer"));
    EXPECT_EQ(HttpDownloadFile(server.Url("/empty"), &callback, target, 0), 0);
    EXPECT_TRUE(FileExists(target));
    EXPECT_EQ(ReadFileBytes(target), "");
    ASSERT_EQ(callback.Kinds(true), (std::vector<std::string>{"complete"}));
    EXPECT_EQ(callback.events[0].path, target);
    EXPECT_EQ(callback.events[0].a, 0u);
}

TEST_F(HttpTransferTest, PiecesOfAtMost512BytesAddUpToTheBody) {
    const std::string body = NoiseBytes(1300, 0);
    // Larger than the reads from the network: their blocks are handed on in the same pieces.
    const std::string large = NoiseBytes(300 * 1024 + 77, 0);
    server.SetRoute("/announced", Body(body));
    server.SetRoute("/unannounced", Body(body, false));
    server.SetRoute("/large", Body(large));
    struct Case {
        const char* path;
        DWORD given;
        DWORD expected; // what reaches the callback
        const std::string& body;
    } cases[] = {
        {"/announced", 0, 1300, body},    // the server's Content-Length
        {"/announced", 1500, 1500, body}, // the caller's size wins
        {"/unannounced", 0, 0, body},     // neither: 0
        {"/large", 0, static_cast<DWORD>(large.size()), large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " given " + std::to_string(c.given));
        RecordingCallback cb;
        const std::wstring target = dir.path() + L"piece.bin";
        EXPECT_EQ(HttpDownloadFile(server.Url(c.path), &cb, target, c.given), 0);
        EXPECT_TRUE(ReadFileBytes(target) == c.body);
        EXPECT_EQ(cb.ProgressBytes(), c.body.size());
        EXPECT_GE(cb.Pieces(), static_cast<int>((c.body.size() + 511) / 512));
        for (const Event& e : cb.events) {
            EXPECT_EQ(e.path, target);
            if (e.kind == "progress") {
                EXPECT_GT(e.a, 0u);
                EXPECT_LE(e.a, 512u);
                EXPECT_EQ(e.b, c.expected);
            }
        }
        ASSERT_EQ(cb.Kinds(), (std::vector<std::string>{"complete"}));
        EXPECT_EQ(cb.events.back().kind, "complete");
        EXPECT_EQ(cb.events.back().a, c.expected);
        // Asked before every piece and once after the last.
        EXPECT_EQ(cb.stopQuestions, cb.Pieces() + 1);
    }
}

TEST_F(HttpTransferTest, CreatesMissingFoldersOfTheTarget) {
    server.SetRoute("/f", Body("deep"));
    const std::wstring target = dir.path() + L"UpdateTemp\\Bin\\Plugins\\x\\f.dll";
    EXPECT_EQ(HttpDownloadFile(server.Url("/f"), &callback, target, 0), 0);
    EXPECT_EQ(ReadFileBytes(target), "deep");
    // Backslashes doubled before the name still give a folder to create.
    const std::wstring doubled = dir.path() + L"a\\b\\\\f.bin";
    EXPECT_EQ(HttpDownloadFile(server.Url("/f"), nullptr, doubled, 0), 0);
    EXPECT_EQ(ReadFileBytes(dir.path() + L"a\\b\\f.bin"), "deep");
}

TEST_F(HttpTransferTest, TargetHeldWithoutSharingGivesThreeAndNothingIsRead) {
    server.SetRoute("/held", Body(NoiseBytes(4000, 0)));
    const std::wstring target = dir.path() + L"held.exe";
    ASSERT_TRUE(WriteFileBytes(target, "running program"));
    // Held as a running program or an editor holds it: no sharing at all.
    HANDLE holder =
        CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(HttpDownloadFile(server.Url("/held"), &callback, target, 0), 3);
    CloseHandle(holder);

    ASSERT_EQ(callback.Kinds(true), (std::vector<std::string>{"error"}));
    EXPECT_EQ(callback.events[0].a, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(callback.events[0].path, target);
    EXPECT_EQ(callback.stopQuestions, 0); // the read loop never ran
    EXPECT_EQ(ReadFileBytes(target), "running program");
    EXPECT_EQ(server.RequestCount("/held"), 1);
}

// A write that fails (a full disk: the target is a link to Linux's /dev/full) fails the transfer
// with the system's error and leaves no copy, instead of a short file that reads as success.
TEST_F(HttpTransferTest, WriteThatFailsFailsTheTransferAndDeletesTheCopy) {
    server.SetRoute("/full", Body(NoiseBytes(4000, 0)));
    const std::wstring target = dir.path() + L"full.bin";
    ASSERT_EQ(RunHostCommand("ln -s /dev/full " + ShellQuote(UnixPath(target))), 0);
    EXPECT_EQ(HttpDownloadFile(server.Url("/full"), &callback, target, 0), DOWNLOAD_FILE_FAILED);
    ASSERT_EQ(callback.Kinds(true), (std::vector<std::string>{"error"}));
    EXPECT_EQ(callback.events[0].a, static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_GE(callback.stopQuestions, 1) << "the body was being written";
    EXPECT_FALSE(FileExists(target));
}

// WinINet reads a body cut short as a normal end. A download leaves its short file to the
// caller's digest check; a text shorter than its announced length is a failed fetch.
TEST_F(HttpTransferTest, BodyCutShortEndsTheDownloadWithAShortFileAndFailsTheText) {
    HttpRoute route = Body(NoiseBytes(1000, 0));
    route.closeAfterBytes = 500;
    server.SetRoute("/cut", route);
    const std::wstring target = dir.path() + L"cut.bin";
    EXPECT_EQ(HttpDownloadFile(server.Url("/cut"), &callback, target, 0), 0);
    EXPECT_EQ(ReadFileBytes(target), NoiseBytes(1000, 0).substr(0, 500));
    EXPECT_EQ(callback.ProgressBytes(), 500u);
    ASSERT_EQ(callback.Kinds(), (std::vector<std::string>{"complete"}));
    EXPECT_EQ(callback.events.back().a, 1000u);

    Outcome outcome;
    EXPECT_EQ(HttpGetText(server.Url("/cut"), HttpSettings(), &outcome), "");
    EXPECT_EQ(outcome.what(), Failure::CutShort);
    EXPECT_EQ(outcome.reason(), L"cut short at 500 of 1000 bytes");

    // Without a length there is nothing to tell it from the whole body by.
    route.sendContentLength = false;
    server.SetRoute("/cut", route);
    EXPECT_EQ(HttpGetText(server.Url("/cut"), HttpSettings(), &outcome),
              NoiseBytes(1000, 0).substr(0, 500));
    EXPECT_TRUE(outcome.ok());

    // A whole body, and a refused request, for comparison.
    EXPECT_EQ(HttpGetText(server.Url("/cut-not-found"), HttpSettings(), &outcome), "");
    EXPECT_EQ(outcome.what(), Failure::Refused);
    EXPECT_EQ(outcome.status(), 404u);
    EXPECT_EQ(outcome.reason(), L"HTTP 404");
    server.SetRoute("/whole", Body(NoiseBytes(1000, 0)));
    EXPECT_EQ(HttpGetText(server.Url("/whole"), HttpSettings(), &outcome), NoiseBytes(1000, 0));
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.reason(), L"");
}

TEST_F(HttpTransferTest, RequestCarriesOneCacheBusterTheAgentAndNoCache) {
    server.SetRoute("/QOVA/Info.xml", Body("x"));
    server.SetRoute("/file.bin", Body("y"));
    // Two calls within one second carry the same number: the generator is seeded per call.
    time_t before, after;
    int attempts = 0;
    do {
        before = std::time(nullptr);
        HttpGetText(server.Url("/QOVA/Info.xml"));
        HttpDownloadFile(server.Url("/file.bin"), nullptr, dir.path() + L"file.bin", 0);
        after = std::time(nullptr);
    } while (before != after && ++attempts < 5);
    HttpGetText(server.Url("/QOVA/Info.xml?lang=en"));
    ASSERT_TRUE(server.WaitUntilIdle(5000));

    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 3u);
    for (const HttpRequestRecord& r : requests) {
        SCOPED_TRACE(r.requestLine);
        EXPECT_EQ(r.method, "GET");
        const size_t seed = r.requestLine.find("?timerseed=");
        ASSERT_NE(seed, std::string::npos);
        EXPECT_EQ(r.requestLine.find("?timerseed=", seed + 1), std::string::npos);
        EXPECT_EQ(r.Header("User-Agent"), "QJ");
        EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
        EXPECT_EQ(r.Header("Accept"), "*/*");
        EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    }
    const auto number = [](const HttpRequestRecord& r) {
        return r.target.substr(r.target.find("?timerseed=") + 11);
    };
    const HttpRequestRecord& text = requests[requests.size() - 3];
    const HttpRequestRecord& file = requests[requests.size() - 2];
    EXPECT_EQ(text.path, "/QOVA/Info.xml");
    EXPECT_EQ(file.path, "/file.bin");
    const std::string n = number(text);
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_LE(std::stoi(n), 32767);
    if (before == after) {
        EXPECT_EQ(number(file), n);
    }
    // A URL with a query of its own gets a second "?" appended unchanged.
    EXPECT_EQ(requests.back().target.rfind("/QOVA/Info.xml?lang=en?timerseed=", 0), 0u)
        << requests.back().target;
}

// The update server gets no cookie and keeps none: neither one it set itself nor one of the
// user's that the cookie store holds for its host. A plain WinINet request of this process
// shows that both would be sent without the transfer's flag.
TEST_F(HttpTransferTest, NoCookieIsSentOrKept) {
    const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
    const std::wstring hostUrl = Widen(host + "/");
    // The user's cookie for the host, in the prefix's persistent store; removed at the end.
    ASSERT_TRUE(InternetSetCookieW(hostUrl.c_str(), L"planted",
                                   L"user-secret; expires=Sat, 01-Jan-2039 00:00:00 GMT"));
    struct CookieCleanup {
        std::wstring url;
        ~CookieCleanup() {
            InternetSetCookieW(url.c_str(), L"planted",
                               L"x; expires=Thu, 01-Jan-1970 00:00:00 GMT");
            InternetSetCookieW(url.c_str(), L"fromserver",
                               L"x; expires=Thu, 01-Jan-1970 00:00:00 GMT");
        }
    } cleanup{hostUrl};
    HttpRoute setting = Body("set");
    setting.extraHeaders = "Set-Cookie: fromserver=abc; Path=/\r\n";
    server.SetRoute("/set", setting);
    server.SetRoute("/check", Body("check"));

    EXPECT_EQ(HttpGetText(server.Url("/set")), "set");
    EXPECT_EQ(HttpDownloadFile(server.Url("/set"), nullptr, dir.path() + L"set.bin", 0), 0);
    EXPECT_EQ(HttpGetText(server.Url("/check")), "check");
    EXPECT_EQ(HttpDownloadFile(server.Url("/check"), nullptr, dir.path() + L"check.bin", 0), 0);
    ASSERT_TRUE(server.WaitUntilIdle(5000));
    for (const HttpRequestRecord& request : server.Requests())
        EXPECT_FALSE(request.HasHeader("Cookie"))
            << request.requestLine << ": " << request.Header("Cookie");
    // The server's cookie was not kept: the store holds the planted one only. (Wine's
    // InternetGetCookieW gives every cookie of the URL, whatever name it is asked for.)
    wchar_t value[1024] = L"";
    DWORD size = 1024;
    ASSERT_TRUE(InternetGetCookieW(hostUrl.c_str(), nullptr, value, &size));
    EXPECT_EQ(std::wstring(value).find(L"fromserver"), std::wstring::npos) << Narrow(value);
    EXPECT_NE(std::wstring(value).find(L"planted=user-secret"), std::wstring::npos)
        << Narrow(value);

    // Without the flag WinINet sends the planted cookie, and keeps and sends the server's.
    const auto plainGet = [&](const char* path) {
        HINTERNET session =
            InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        HINTERNET connection = InternetConnectW(session, L"127.0.0.1", server.port(), L"", L"",
                                                INTERNET_SERVICE_HTTP, 0, 0);
        HINTERNET request = HttpOpenRequestW(connection, L"GET", Widen(path).c_str(), nullptr,
                                             nullptr, nullptr, INTERNET_FLAG_NO_CACHE_WRITE, 0);
        const bool sent = HttpSendRequestW(request, nullptr, 0, nullptr, 0) != FALSE;
        char buffer[64];
        DWORD read = 0;
        while (sent && InternetReadFile(request, buffer, sizeof buffer, &read) && read > 0) {
        }
        InternetCloseHandle(request);
        InternetCloseHandle(connection);
        InternetCloseHandle(session);
        return sent;
    };
    ASSERT_TRUE(plainGet("/set"));
    ASSERT_TRUE(plainGet("/check"));
    ASSERT_TRUE(server.WaitUntilIdle(5000));
    const std::string sent = server.Requests().back().Header("Cookie");
    EXPECT_NE(sent.find("planted=user-secret"), std::string::npos) << sent;
    EXPECT_NE(sent.find("fromserver=abc"), std::string::npos) << sent;
}

TEST_F(HttpTransferTest, StalledServerEndsTheTransferAfterTheTimeOut) {
    HttpSettings settings;
    settings.timeoutMs = 1000;
    HttpRoute midway = Body(NoiseBytes(3000, 0));
    midway.stallAfterBytes = 1100;
    server.SetRoute("/midway", midway);
    HttpRoute silent = Body("never sent");
    silent.stallAfterBytes = 0;
    server.SetRoute("/silent", silent);
    HttpRoute unannounced = midway;
    unannounced.sendContentLength = false;
    server.SetRoute("/unannounced", unannounced);

    const std::wstring target = dir.path() + L"stalled.bin";
    RecordingCallback& cb = callback;
    auto download = std::async(std::launch::async, [&] {
        return HttpDownloadFile(server.Url("/midway"), &cb, target, 0, kMaxDownloadBytes, nullptr,
                                settings);
    });
    Outcome silentOutcome, unannouncedOutcome;
    auto text = std::async(std::launch::async, [&] {
        return HttpGetText(server.Url("/silent"), settings, &silentOutcome);
    });
    auto textWithoutLength = std::async(std::launch::async, [&] {
        return HttpGetText(server.Url("/unannounced"), settings, &unannouncedOutcome);
    });
    // Far above the shortened time-out; the server's end would unblock a transfer that hangs.
    ASSERT_EQ(download.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(text.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(textWithoutLength.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // A failure of its own, not a short body: every byte that came is kept for a resume.
    EXPECT_EQ(download.get(), DOWNLOAD_READ_FAILED);
    EXPECT_EQ(ReadFileBytes(target), NoiseBytes(1100, 0));
    EXPECT_EQ(cb.ProgressBytes(), 1100u);
    ASSERT_EQ(cb.Kinds(), (std::vector<std::string>{"error"}));
    const DWORD timedOut = cb.events.back().a;
    EXPECT_TRUE(timedOut == WSAETIMEDOUT || timedOut == ERROR_INTERNET_TIMEOUT) << timedOut;
    // A text that stalls is cut short by the read that timed out, after all it received.
    EXPECT_EQ(text.get(), "");
    EXPECT_EQ(silentOutcome.what(), Failure::ReadFailed);
    EXPECT_EQ(silentOutcome.systemError(), timedOut);
    EXPECT_EQ(silentOutcome.reason(), L"no data for 1 s, 0 of 10 bytes received");
    EXPECT_EQ(textWithoutLength.get(), "");
    EXPECT_EQ(unannouncedOutcome.what(), Failure::ReadFailed);
    EXPECT_EQ(unannouncedOutcome.reason(), L"no data for 1 s, 1100 bytes received");
}

// A transfer that waits for a head, on a thread of its own, while the test moves its clock: each
// question the transfer asks of its caller (at least every kHeadPollMs) is counted, so the test
// knows when the time it gave has been seen.
class HeadWait {
public:
    explicit HeadWait(
        std::function<std::string(const HttpSettings&, const std::function<bool()>&)> transfer) {
        settings_.clock = &clock_;
        done_ = std::async(std::launch::async, [this, transfer] {
            return transfer(settings_, [this] {
                ++asked_;
                return true;
            });
        });
    }
    ~HeadWait() {
        // A transfer still waiting ends at its bound once enough time has passed.
        while (done_.valid() &&
               done_.wait_for(std::chrono::milliseconds(kHeadPollMs)) != std::future_status::ready)
            clock_.Advance(kHeadTimeoutMs);
    }
    // Lets `ms` pass and returns once the transfer has looked at the clock after it, or has ended.
    void Pass(std::uint64_t ms) {
        const int before = asked_;
        clock_.Advance(ms);
        while (asked_ < before + 2 && !Ended())
            done_.wait_for(std::chrono::milliseconds(5));
    }
    // Lets time pass until the transfer ends; what it gave.
    std::string End() {
        for (int i = 0; i < 100 && !Ended(); ++i)
            Pass(kHeadTimeoutMs / 4);
        return Ended() && done_.valid() ? done_.get() : "(still waiting)";
    }
    bool Ended() {
        return !done_.valid() ||
               done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

private:
    ManualClock clock_;
    HttpSettings settings_;
    std::atomic<int> asked_{0};
    std::future<std::string> done_;
};

// From the first connect to the end of the head of the answer that is no redirect, all hops
// together, an answer has the head bound: a server that trickles its head a byte at a time
// (each well within the read time-out) fails the transfer, and so do two hops that together
// take longer than the bound; one hop alone within it is fine; a file is never touched.
TEST_F(HttpTransferTest, TheHeadOfAnAnswerIsBoundedAcrossItsRedirects) {
    HttpRoute trickle = Body("never sent");
    trickle.headByteDelayMs = 100;
    server.SetRoute("/trickle", trickle);
    UniqueKernelHandle hopGate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueKernelHandle lateGate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HttpRoute late = Body("late but in time");
    late.headGate = lateGate.get();
    server.SetRoute("/late", late);
    HttpRoute hop;
    hop.status = 302;
    hop.extraHeaders = "Location: /late\r\n";
    hop.headGate = hopGate.get();
    server.SetRoute("/hop", hop);

    {
        SCOPED_TRACE("a head that never ends");
        const std::wstring target = dir.path() + L"head.bin";
        ASSERT_TRUE(WriteFileBytes(target, "an earlier copy"));
        struct Asking : RecordingCallback {
            std::function<bool()> asked;
            bool KeepWaitingForHead() override { return asked(); }
        } cb;
        Outcome outcome;
        HeadWait wait([&](const HttpSettings& settings, const std::function<bool()>& asked) {
            cb.asked = asked;
            outcome = DownloadFile({server.Url("/trickle"), target}, &cb, settings);
            return std::string();
        });
        wait.End();
        EXPECT_EQ(outcome.what(), Failure::NoHead);
        EXPECT_EQ(outcome.reason(), L"no answer head within 60 s");
        EXPECT_EQ(DownloadResult(outcome), DOWNLOAD_NO_HEAD);
        EXPECT_EQ(ReadFileBytes(target), "an earlier copy");
        ASSERT_EQ(cb.Kinds(true), (std::vector<std::string>{"error"}));
        EXPECT_EQ(cb.events[0].a, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    }
    {
        SCOPED_TRACE("two hops, 40 s and 30 s");
        Outcome outcome;
        HeadWait wait([&](const HttpSettings& settings, const std::function<bool()>& asked) {
            return HttpGetText(server.Url("/hop"), settings, &outcome, asked);
        });
        wait.Pass(40000);
        SetEvent(hopGate.get());
        ASSERT_TRUE(server.WaitForRequests("/late", 1, 10000));
        wait.Pass(30000);
        EXPECT_EQ(wait.End(), "");
        EXPECT_EQ(outcome.what(), Failure::NoHead);
    }
    {
        SCOPED_TRACE("one hop of 50 s");
        Outcome outcome;
        HeadWait wait([&](const HttpSettings& settings, const std::function<bool()>& asked) {
            return HttpGetText(server.Url("/late"), settings, &outcome, asked);
        });
        wait.Pass(50000);
        SetEvent(lateGate.get());
        EXPECT_EQ(wait.End(), "late but in time");
        EXPECT_TRUE(outcome.ok());
    }
    {
        SCOPED_TRACE("through a proxy");
        Tinyproxy proxy;
        ASSERT_TRUE(proxy.Ready()) << proxy.Errors();
        Outcome outcome;
        HeadWait wait([&](HttpSettings settings, const std::function<bool()>& asked) {
            settings.proxy = {HttpProxy::Named, L"127.0.0.1:" + std::to_wstring(proxy.port())};
            return HttpGetText(server.Url("/trickle"), settings, &outcome, asked);
        });
        wait.End();
        EXPECT_EQ(outcome.what(), Failure::NoHead);
        ASSERT_FALSE(proxy.Requests().empty()) << proxy.Errors();
        EXPECT_NE(proxy.Requests().back().find("/trickle"), std::string::npos);
    }
}

// While the head is awaited the callback is asked at least every kHeadPollMs: time that passes
// while it holds the transfer does not count against the bound, and its no gives the request up
// at once, touching no copy.
TEST_F(HttpTransferTest, WaitingForAHeadAsksTheCallback) {
    ManualClock clock;
    HttpSettings settings;
    settings.clock = &clock;
    UniqueKernelHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HttpRoute late = Body("late");
    late.headGate = gate.get();
    server.SetRoute("/late", late);

    struct Asking : RecordingCallback {
        int asked = 0;
        int sayNoAt = -1;              // the answer at this question is no
        std::function<void()> atFirst; // what happens while the first question holds it
        bool KeepWaitingForHead() override {
            if (++asked == 1 && atFirst)
                atFirst();
            return asked != sayNoAt;
        }
    };
    const std::wstring target = dir.path() + L"late.bin";
    {
        Asking held;
        // Two minutes pass while the question holds the transfer, and the head comes meanwhile.
        held.atFirst = [&] {
            clock.Advance(120000);
            SetEvent(gate.get());
        };
        EXPECT_EQ(HttpDownloadFile(server.Url("/late"), &held, target, 0, kMaxDownloadBytes,
                                   nullptr, settings),
                  DOWNLOAD_OK);
        EXPECT_EQ(ReadFileBytes(target), "late");
        EXPECT_GE(held.asked, 1);
    }
    ResetEvent(gate.get());
    {
        Asking stopping;
        stopping.sayNoAt = 3;
        EXPECT_EQ(HttpDownloadFile(server.Url("/late"), &stopping, target, 0, kMaxDownloadBytes,
                                   nullptr, settings),
                  DOWNLOAD_STOPPED);
        EXPECT_EQ(stopping.asked, 3);
        EXPECT_EQ(stopping.Kinds(true), (std::vector<std::string>{"stopped"}));
        EXPECT_EQ(ReadFileBytes(target), "late");
    }
    int asked = 0;
    Outcome outcome;
    EXPECT_EQ(
        HttpGetText(server.Url("/late"), settings, &outcome, [&asked] { return ++asked < 2; }), "");
    EXPECT_EQ(outcome.what(), Failure::Stopped);
    EXPECT_EQ(asked, 2);
    // While the given-up requests still wait for their heads, the next one is sent at once.
    server.SetRoute("/now", Body("now"));
    auto next = std::async(std::launch::async, [&] {
        Outcome nextOutcome;
        return HttpGetText(server.Url("/now"), settings, &nextOutcome, nullptr);
    });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(next.get(), "now");
    SetEvent(gate.get()); // the given-up requests end with the server
}

// A copy never holds more than its bound (the entry's Size, or the largest a manifest can
// state): the transfer fails and deletes it as soon as the server sends more or announces more.
TEST_F(HttpTransferTest, BodyLongerThanItsBoundFailsAndIsDeleted) {
    HttpRoute endless = Body(NoiseBytes(3000, 0), false);
    endless.endless = true;
    server.SetRoute("/endless", endless);
    const auto announcing = [&](const std::string& length, size_t body) {
        HttpRoute route = Body(NoiseBytes(body, 0), false);
        route.extraHeaders = "Content-Length: " + length + "\r\n";
        return route;
    };
    server.SetRoute("/3000", Body(NoiseBytes(3000, 0)));
    server.SetRoute("/3000-unannounced", Body(NoiseBytes(3000, 0), false));
    server.SetRoute("/2GiB", announcing("2147483648", 10));
    server.SetRoute("/2GiB-1", announcing("2147483647", 10));
    server.SetRoute("/5GiB", announcing("5368709120", 10));
    constexpr DWORD kUpToTheBound = ~DWORD{0};
    const struct Case {
        const char* path;
        unsigned long long maxBytes;
        int result;
        size_t kept;    // bytes of the file left behind (none when the transfer failed)
        DWORD progress; // bytes reported before the end; kUpToTheBound: up to it
    } cases[] = {
        {"/endless", 1000, DOWNLOAD_TOO_LONG, 0, kUpToTheBound},
        {"/endless", 3000, DOWNLOAD_TOO_LONG, 0, kUpToTheBound},
        {"/3000", 3000, DOWNLOAD_OK, 3000, 3000},
        {"/3000", 2999, DOWNLOAD_TOO_LONG, 0, 0}, // announced: nothing is read
        {"/3000-unannounced", 3000, DOWNLOAD_OK, 3000, 3000},
        {"/3000-unannounced", 2999, DOWNLOAD_TOO_LONG, 0, kUpToTheBound},
        {"/2GiB", kMaxDownloadBytes, DOWNLOAD_TOO_LONG, 0, 0},
        {"/5GiB", kMaxDownloadBytes, DOWNLOAD_TOO_LONG, 0, 0}, // beyond 32 bits
        {"/2GiB-1", kMaxDownloadBytes, DOWNLOAD_OK, 10, 10},   // read until the server ends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " at most " + std::to_string(c.maxBytes));
        const std::wstring target = dir.path() + L"bounded\\file.bin";
        RecordingCallback cb;
        cb.stopAfterPieces = 8192; // 4 MiB: without the bound, the endless server would never end
        auto transfer = std::async(std::launch::async, [&] {
            return HttpDownloadFile(server.Url(c.path), &cb, target, 0, c.maxBytes);
        });
        ASSERT_EQ(transfer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(transfer.get(), c.result);
        // Where the blocks end depends on how the body arrives; the one that would pass the
        // bound is never written, nor reported.
        if (c.progress == kUpToTheBound) {
            EXPECT_LE(cb.ProgressBytes(), c.maxBytes);
        } else {
            EXPECT_EQ(cb.ProgressBytes(), c.progress);
        }
        if (c.result == DOWNLOAD_OK) {
            EXPECT_EQ(ReadFileBytes(target), NoiseBytes(c.kept, 0));
            EXPECT_EQ(cb.Kinds(), std::vector<std::string>{"complete"});
        } else {
            EXPECT_FALSE(FileExists(target));
            ASSERT_EQ(cb.Kinds(), std::vector<std::string>{"error"});
            EXPECT_EQ(cb.events.back().a, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
        }
        DeleteFileW(target.c_str());
    }
    // The endless server was stopped by the client going away, not by the server's end.
    ASSERT_TRUE(server.WaitUntilIdle(10000));
    for (const HttpRequestRecord& request : server.Requests())
        EXPECT_TRUE(request.path != "/endless" || request.bodyBytesSent < 16 * 1024 * 1024)
            << request.bodyBytesSent;
}

TEST_F(HttpTransferTest, StopRequestedDeletesTheFileAndReturnsTwo) {
    server.SetRoute("/big", Body(NoiseBytes(5000, 0)));
    const std::wstring target = dir.path() + L"stopped.bin";
    callback.stopAfterPieces = 2;
    EXPECT_EQ(HttpDownloadFile(server.Url("/big"), &callback, target, 0), 2);
    EXPECT_FALSE(FileExists(target));
    EXPECT_EQ(callback.Kinds(true), (std::vector<std::string>{"progress", "progress", "stopped"}));
    EXPECT_EQ(callback.events.back().path, target);

    // In the middle of a read from the network, past the first: the stop takes effect at the
    // piece it was asked before.
    server.SetRoute("/large", Body(NoiseBytes(400 * 1024, 0)));
    RecordingCallback cb;
    cb.stopAfterPieces = 150;
    EXPECT_EQ(HttpDownloadFile(server.Url("/large"), &cb, target, 0), 2);
    EXPECT_FALSE(FileExists(target));
    EXPECT_EQ(cb.Pieces(), 150);
    EXPECT_EQ(cb.stopQuestions, 150 + 2); // before each piece and the one stopped at, and after
    EXPECT_EQ(cb.Kinds(), std::vector<std::string>{"stopped"});
}

TEST_F(HttpTransferTest, TextAboveTheBoundIsAFailedFetch) {
    // 17 MiB announced: refused on its Content-Length. Sent slowly, because closing a request
    // with an announced body makes Wine drain whatever has already arrived.
    HttpRoute huge = Body(std::string(kMaxTextBytes + 1024 * 1024, 'm'));
    huge.pieceSize = 256 * 1024;
    huge.pieceDelayMs = 50;
    server.SetRoute("/huge", huge);
    EXPECT_EQ(HttpGetText(server.Url("/huge")), "");

    // The same bound while reading a body of unknown length, at its edge (lowered: reading
    // 16 MiB in 512-byte pieces takes seconds).
    HttpSettings settings;
    settings.textLimit = 3000;
    struct Case {
        size_t size;
        bool announced;
        bool kept;
    } cases[] = {{3000, false, true},
                 {3001, false, false},
                 {3000, true, true},
                 {3001, true, false},
                 {2999, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.announced ? " announced" : " unannounced"));
        server.SetRoute("/edge", Body(NoiseBytes(c.size, 0), c.announced));
        Outcome outcome;
        EXPECT_EQ(HttpGetText(server.Url("/edge"), settings, &outcome),
                  c.kept ? NoiseBytes(c.size, 0) : "");
        EXPECT_EQ(outcome.reason(), c.kept ? L"" : L"longer than 3000 bytes");
    }
}

TEST_F(HttpTransferTest, UnusableUrlOrNoServerFailsWithAnError) {
    const unsigned short closedPort = [] {
        HttpServer gone;
        return gone.port();
    }();
    struct Case {
        std::wstring url;
        DWORD error; // 0: any nonzero code
    } cases[] = {
        {L"not a url", 0},
        {L"http:///no-host", 0},
        {L"", 0},
        {L"http://127.0.0.1:" + std::to_wstring(closedPort) + L"/f", ERROR_INTERNET_CANNOT_CONNECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.url));
        EXPECT_EQ(HttpGetText(c.url), "");
        RecordingCallback cb;
        const std::wstring target = dir.path() + L"never.bin";
        EXPECT_EQ(HttpDownloadFile(c.url, &cb, target, 0), 1);
        EXPECT_FALSE(FileExists(target));
        ASSERT_EQ(cb.Kinds(true), (std::vector<std::string>{"error"}));
        if (c.error)
            EXPECT_EQ(cb.events[0].a, c.error);
        else
            EXPECT_NE(cb.events[0].a, 0u);
    }
}

// What the server answers when a request is redirected, as a route.
HttpRoute Redirect(int status, const std::string& location) {
    HttpRoute route;
    route.status = status;
    route.extraHeaders = "Location: " + location + "\r\n";
    route.body = "moved";
    return route;
}

// Any other scheme was sent as plain HTTP to that scheme's port, here the test server's.
TEST_F(HttpTransferTest, OnlyHttpAndHttpsAreFetched) {
    const std::string port = std::to_string(server.port());
    server.SetRoute("/f", Body("served"));
    for (const char* scheme : {"ftp", "gopher", "foo", "httpx", "file"}) {
        SCOPED_TRACE(scheme);
        ExpectFailure(Widen(std::string(scheme) + "://127.0.0.1:" + port + "/f"),
                      dir.path() + L"never.bin", ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    EXPECT_TRUE(server.Requests().empty());
}

// Every redirect status, and every form a Location may take, relative ones resolved against the
// URL that answered; the Location is requested as given, without a cache-buster of its own.
TEST_F(HttpTransferTest, RedirectsAreFollowedToTheirLocation) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    server.SetRoute("/dir/target", Body("arrived"));
    const struct {
        int status;
        std::string location;
        std::string query; // of the request that arrives at /dir/target
    } cases[] = {
        {301, origin + "/dir/target", ""},
        {302, "target", ""},
        {303, "/dir/target?x=1", "x=1"},
        {307, "//127.0.0.1:" + std::to_string(server.port()) + "/dir/target", ""},
        {308, "../dir/./sub/../target#part", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
        server.SetRoute("/dir/start", Redirect(c.status, c.location));
        EXPECT_EQ(HttpGetText(server.Url("/dir/start")), "arrived");
        RecordingCallback cb;
        const std::wstring target = dir.path() + L"moved.bin";
        EXPECT_EQ(HttpDownloadFile(server.Url("/dir/start"), &cb, target, 0), 0);
        EXPECT_EQ(ReadFileBytes(target), "arrived");
        ASSERT_EQ(cb.Kinds(), std::vector<std::string>{"complete"});
        EXPECT_EQ(cb.events.back().a, 7u); // the length of what arrived, not of the redirect
        const HttpRequestRecord last = server.Requests().back();
        EXPECT_EQ(last.path, "/dir/target");
        EXPECT_EQ(last.query, c.query);
        EXPECT_EQ(last.Header("Cache-Control"), "no-cache");
    }
}

TEST_F(HttpTransferTest, TenRedirectsAreFollowedAndAnEleventhFails) {
    // Chains of 10 and 11 redirects, and a route that sends every request back to itself.
    for (int i = 0; i < 11; ++i)
        server.SetRoute("/r" + std::to_string(i), Redirect(302, "/r" + std::to_string(i + 1)));
    server.SetRoute("/r11", Body("end"));
    server.SetRoute("/loop", Redirect(307, "/loop"));
    EXPECT_EQ(HttpGetText(server.Url("/r1")), "end");
    EXPECT_EQ(HttpDownloadFile(server.Url("/r1"), nullptr, dir.path() + L"ten.bin", 0), 0);
    EXPECT_EQ(ReadFileBytes(dir.path() + L"ten.bin"), "end");

    for (const char* start : {"/r0", "/loop"}) {
        SCOPED_TRACE(start);
        const size_t before = server.Requests().size();
        ExpectFailure(server.Url(start), dir.path() + L"eleven.bin", ERROR_HTTP_REDIRECT_FAILED);
        // Each operation: the first request and 10 redirects followed.
        EXPECT_EQ(server.Requests().size() - before, 22u);
    }
    EXPECT_EQ(server.RequestCount("/r11"), 2);
}

TEST_F(HttpTransferTest, RedirectToAnotherSchemeFailsWithoutARequest) {
    const std::string port = std::to_string(server.port());
    server.SetRoute("/start", Redirect(301, "ftp://127.0.0.1:" + port + "/elsewhere"));
    server.SetRoute("/elsewhere", Body("served"));
    ExpectFailure(server.Url("/start"), dir.path() + L"x.bin", ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    EXPECT_EQ(server.RequestCount("/start"), 2);
    EXPECT_EQ(server.RequestCount("/elsewhere"), 0);
}

TEST(HttpTransferUrl, SplitsHostPortAndObjectWithTheQuery) {
    struct Case {
        const wchar_t* url;
        bool ok;
        bool secure;
        const wchar_t* host;
        unsigned short port;
        const wchar_t* object;
    } cases[] = {
        {L"http://127.0.0.1:8080/QOVA/Info.xml?timerseed=5", true, false, L"127.0.0.1", 8080,
         L"/QOVA/Info.xml?timerseed=5"},
        {L"http://update.example/QOVA/Info.xml?timerseed=5", true, false, L"update.example", 80,
         L"/QOVA/Info.xml?timerseed=5"},
        {L"https://localhost/a/b.dll?timerseed=1", true, true, L"localhost", 443,
         L"/a/b.dll?timerseed=1"},
        {L"https://localhost:8443/x?timerseed=1", true, true, L"localhost", 8443,
         L"/x?timerseed=1"},
        {L"http://h/p?x=1?timerseed=2", true, false, L"h", 80, L"/p?x=1?timerseed=2"},
        {L"http://h?timerseed=2", true, false, L"h", 80, L"/?timerseed=2"},
        {L"HTTPS://Host:1/", true, true, L"Host", 1, L"/"},
        {L"http://", false, false, L"", 0, L""},
        {L"ftp://h/x?timerseed=1", false, false, L"", 0, L""},
        {L"gopher://h:70/x", false, false, L"", 0, L""},
        {L"foo://h/x", false, false, L"", 0, L""},
        {L"just text", false, false, L"", 0, L""},
        {L"", false, false, L"", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.url));
        HttpTarget target;
        ASSERT_EQ(SplitRequestUrl(c.url, target), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(target.secure, c.secure);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.object, c.object);
    }
    EXPECT_EQ(AddCacheBuster(L"http://h/a?b", 32767), L"http://h/a?b?timerseed=32767");
}

TEST(HttpTransferUrl, FolderOfTheTargetPath) {
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\App\\UpdateTemp\\Bin\\QOVA.exe", L"C:\\App\\UpdateTemp\\Bin"},
        {L"C:\\App\\\\\\f.bin", L"C:\\App"},
        {L"C:\\App\\UpdateTemp\\Data/New/x.bin", L"C:\\App\\UpdateTemp\\Data\\New"},
        {L"C:\\App/Data\\/x.bin", L"C:\\App\\Data"},
        {L"C:\\f.bin", L"C:"},
        {L"f.bin", L""},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderOfPath(c.path), c.folder) << Narrow(c.path);
}

} // namespace

namespace {

// A TLS server on this machine: openssl s_server -HTTP serving a folder of whole responses,
// with a certificate of the test PKI (its root is trusted in the test prefix) or a self-signed
// one. Each response announces its length: Wine's TLS layer does not take the server's close
// as the end of a body.
class TlsServer {
public:
    TlsServer(const std::wstring& certificate, const std::wstring& key, const std::string& folder)
        : port_(FreeLocalPort()),
          process_("openssl s_server -quiet -HTTP -accept " + std::to_string(port_) + " -cert " +
                       ShellQuote(UnixPath(PkiFile(certificate))) + " -key " +
                       ShellQuote(UnixPath(PkiFile(key))),
                   folder) {}
    unsigned short port() const { return port_; }
    bool Ready() { return process_.pid() > 0 && WaitForLocalPort(port_, 10000); }
    std::string Errors() const { return process_.Errors(); }

private:
    unsigned short port_;
    HostProcess process_;
};

struct HttpsTransferTest : testing::Test {
    TempDir dir;
    std::string folder = UnixPath(dir.path());
    std::string body = NoiseBytes(2000, 0);

    void SetUp() override {
        Serve("Info.xml", "HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + body);
    }

    // s_server -HTTP takes the whole request target as the file name, query included, so the
    // file is also put under every name the transfer may ask for in the next minute: the
    // cache-buster is the C library's first number after seeding with the time in seconds.
    void Serve(const std::string& name, const std::string& response) {
        ASSERT_TRUE(WriteFileBytes(dir.path() + Widen(name), response));
        std::string links;
        const time_t now = std::time(nullptr);
        for (time_t t = now - 1; t <= now + 60; ++t) {
            std::srand(static_cast<unsigned>(t));
            links += " '" + name + "?timerseed=" + std::to_string(std::rand()) + "'";
        }
        ASSERT_EQ(RunHostCommand("cd " + ShellQuote(folder) + " && for n in" + links +
                                 "; do ln -sf " + ShellQuote(name) + " \"$n\"; done"),
                  0);
    }
};

TEST_F(HttpsTransferTest, TrustedCertificateForTheHostWorks) {
    TlsServer server(L"localhost.chain.crt", L"localhost.key", folder);
    ASSERT_TRUE(server.Ready()) << server.Errors();
    const std::wstring url = L"https://localhost:" + std::to_wstring(server.port()) + L"/Info.xml";
    EXPECT_EQ(HttpGetText(url), body);
    RecordingCallback cb;
    const std::wstring target = dir.path() + L"copy\\Info.xml";
    EXPECT_EQ(HttpDownloadFile(url, &cb, target, 0), 0);
    EXPECT_EQ(ReadFileBytes(target), body);
    EXPECT_EQ(cb.ProgressBytes(), 2000u);
    EXPECT_EQ(cb.Kinds(), (std::vector<std::string>{"complete"}));
}

TEST_F(HttpsTransferTest, CertificateThatDoesNotVerifyFailsTheRequest) {
    TlsServer selfSigned(L"selfsigned.crt", L"selfsigned.key", folder);
    TlsServer trusted(L"localhost.chain.crt", L"localhost.key", folder);
    ASSERT_TRUE(selfSigned.Ready()) << selfSigned.Errors();
    ASSERT_TRUE(trusted.Ready()) << trusted.Errors();
    struct Case {
        std::wstring url;
        DWORD error;
    } cases[] = {
        // Nobody vouches for it.
        {L"https://localhost:" + std::to_wstring(selfSigned.port()) + L"/Info.xml",
         ERROR_INTERNET_INVALID_CA},
        // Signed by the trusted root, but for another name than the one asked for.
        {L"https://127.0.0.1:" + std::to_wstring(trusted.port()) + L"/Info.xml",
         ERROR_INTERNET_SEC_CERT_CN_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.url));
        ExpectFailure(c.url, dir.path() + L"refused.xml", c.error);
    }
}

// Once a transfer went over https it never goes back to plain http: whoever is on the network
// would answer in the server's place. Redirects between https URLs are followed.
TEST_F(HttpsTransferTest, RedirectFromHttpsToHttpFails) {
    HttpServer plain;
    plain.SetRoute("/plain", HttpRoute{});
    TlsServer server(L"localhost.chain.crt", L"localhost.key", folder);
    const std::string secure = "https://localhost:" + std::to_string(server.port());
    Serve("Downgrade.xml", "HTTP/1.0 302 Found\r\nLocation: " + Narrow(plain.Url("/plain")) +
                               "\r\nContent-Length: 0\r\n\r\n");
    Serve("Onward.xml", "HTTP/1.0 301 Moved Permanently\r\nLocation: /Info.xml\r\n"
                        "Content-Length: 0\r\n\r\n");
    // Plain, then secure, then plain again.
    plain.SetRoute("/up", Redirect(302, secure + "/Downgrade.xml"));
    ASSERT_TRUE(server.Ready()) << server.Errors();

    EXPECT_EQ(HttpGetText(Widen(secure + "/Onward.xml")), body);
    for (const std::wstring& url : {Widen(secure + "/Downgrade.xml"), plain.Url("/up")}) {
        SCOPED_TRACE(Narrow(url));
        ExpectFailure(url, dir.path() + L"downgraded.bin", ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR);
    }
    EXPECT_EQ(plain.RequestCount("/up"), 2);
    EXPECT_EQ(plain.RequestCount("/plain"), 0);
}

} // namespace

// What ended a failed read, in the words of its record: Wine's sockets and Windows' WinINet
// report the time-out each in their own way, and Wine reads a reset as the body's end, so the
// other read errors are shown here alone.
TEST(TransferFailureWords, AFailedReadSaysWhatEndedIt) {
    const struct {
        DWORD error;
        unsigned long long received, length;
        std::wstring reason;
    } cases[] = {
        {WSAETIMEDOUT, 61440, 184320, L"no data for 60 s, 61440 of 184320 bytes received"},
        {ERROR_INTERNET_TIMEOUT, 0, 0, L"no data for 60 s, 0 bytes received"},
        {WSAECONNRESET, 8192, 184320, L"cut short by read error 10054 at 8192 of 184320 bytes"},
        {ERROR_INTERNET_CONNECTION_RESET, 8192, 0, L"cut short by read error 12031 at 8192 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeFailedRead(c.error, c.received, c.length, 60000), c.reason);
    EXPECT_EQ(CutShort(1000, 3000).reason(), L"cut short at 1000 of 3000 bytes");
    EXPECT_EQ(CannotWriteCopy(112).reason(), L"the copy cannot be written (system error 112)");
}

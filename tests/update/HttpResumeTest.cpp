// HttpDownloadFile going on from a copy an earlier try left, against the test server (which
// cuts, ignores ranges, changes the file and lies) and against nginx; and the floor under the
// speed of every transfer.

#include "update/net/FileDownload.h"
#include "update/net/HttpText.h"

#include "tests/support/HttpServer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/ServerProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

// Counts what the transfer reports; one piece's report may hold the transfer while time passes
// on `clock`, as a window holding the worker for the stop question does.
class Counting : public IDownLoadCallBack {
public:
    int holdAtPiece = -1;
    ManualClock* clock = nullptr;
    DWORD holdMs = 0;
    int pieces = 0;
    unsigned long long bytes = 0;
    std::vector<DWORD> errors;
    int completes = 0;

    int IsStopRequested() override { return 0; }
    void OnProgress(const std::wstring&, DWORD pieceBytes, DWORD) override {
        bytes += pieceBytes;
        if (++pieces == holdAtPiece)
            clock->Advance(holdMs);
    }
    void OnComplete(const std::wstring&, DWORD) override { ++completes; }
    void OnError(const std::wstring&, DWORD errorCode) override { errors.push_back(errorCode); }
    void OnStopped(const std::wstring&) override {}
};

struct HttpResume : testing::Test {
    ManualClock clock; // the speed floor's time, moved on by the server's slow routes
    HttpServer server;
    TempDir dir;
    std::wstring target = dir.path() + L"copy.bin.partial";
    std::wstring record = dir.path() + L"copy.bin.partial.record";

    // Transfers on the test's clock.
    HttpSettings OnTheClock() {
        HttpSettings settings;
        settings.clock = &clock;
        return settings;
    }

    DownloadResume Fresh(bool contentAddressed = false) {
        DownloadResume resume;
        resume.contentAddressed = contentAddressed;
        resume.recordPath = record;
        return resume;
    }
    // The requests for a path since `from`, in order.
    std::vector<HttpRequestRecord> RequestsFor(const std::string& path, size_t from = 0) {
        EXPECT_TRUE(server.WaitUntilIdle(10000));
        std::vector<HttpRequestRecord> found;
        const auto all = server.Requests();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].path == path)
                found.push_back(all[i]);
        return found;
    }
};

// Records what a transfer hands on of its copy, and checks, while the copy is written, that no
// other program may write it.
class Observing : public ICopyObserver {
public:
    explicit Observing(HttpServer& server) : server_(server) {}

    bool refuseContinue = false;
    std::vector<std::string> events;
    std::string copy;            // the copy as handed on
    int requestsAtContinue = -1; // what the server had seen when the kept bytes came
    bool writersShutOut = true;
    bool readersLetIn = true;

    void Restart(const std::wstring& path) override {
        events.push_back("restart");
        path_ = path;
        copy.clear();
    }
    bool Continue(const std::wstring& path, std::uint64_t kept) override {
        events.push_back("continue " + std::to_string(kept));
        requestsAtContinue = static_cast<int>(server_.Requests().size());
        path_ = path;
        copy = ReadFileBytes(path).substr(0, static_cast<size_t>(kept));
        return !refuseContinue;
    }
    void Written(const char* data, std::size_t size) override {
        copy.append(data, size);
        constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE writer = CreateFileW(path_.c_str(), GENERIC_WRITE, kAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        writersShutOut = writersShutOut && writer == INVALID_HANDLE_VALUE &&
                         GetLastError() == ERROR_SHARING_VIOLATION;
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
        HANDLE reader = CreateFileW(path_.c_str(), GENERIC_READ, kAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        readersLetIn = readersLetIn && reader != INVALID_HANDLE_VALUE;
        if (reader != INVALID_HANDLE_VALUE)
            CloseHandle(reader);
    }

private:
    HttpServer& server_;
    std::wstring path_;
};

// The observer gets the copy exactly as it lands on disk: a whole body from its start, a resumed
// one after its kept bytes, which it is given before the ranged request goes out; one that cannot
// take them has the copy made anew. While the copy is written, others may read it, not write it.
TEST_F(HttpResume, TheObserverGetsTheCopyAsItIsWritten) {
    const std::string body = NoiseBytes(1200000, 4);
    HttpRoute route;
    route.body = body;
    route.ranges = true;
    route.etag = "\"v1\"";
    route.closeAfterBytes = 500000;
    server.SetRoute("/big", route);
    DownloadResume resume = Fresh();
    const HttpSettings settings;
    const auto transfer = [&](Observing& observer) {
        FileRequest request{server.Url("/big"), target, 0, kMaxDownloadBytes, &resume, &observer};
        EXPECT_TRUE(DownloadFile(request, nullptr, settings).ok());
        EXPECT_EQ(observer.copy, ReadFileBytes(target));
        EXPECT_TRUE(observer.writersShutOut);
        EXPECT_TRUE(observer.readersLetIn);
    };

    Observing first(server);
    transfer(first);
    EXPECT_EQ(first.events, std::vector<std::string>{"restart"});
    EXPECT_EQ(first.copy.size(), 500000u);

    ASSERT_TRUE(server.WaitUntilIdle(10000));
    const int before = static_cast<int>(server.Requests().size());
    Observing second(server);
    transfer(second);
    EXPECT_EQ(second.events, std::vector<std::string>{"continue 500000"});
    EXPECT_EQ(second.requestsAtContinue, before);
    EXPECT_EQ(second.copy.size(), 1000000u);

    Observing third(server);
    third.refuseContinue = true;
    transfer(third);
    EXPECT_EQ(third.events, (std::vector<std::string>{"continue 1000000", "restart"}));
    EXPECT_EQ(third.copy.size(), 500000u); // made anew, and cut again
    const auto requests = RequestsFor("/big");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Header("Range"), "bytes=500000-");
    EXPECT_FALSE(requests[2].HasHeader("Range"));
}

// A body cut every 100,000 bytes arrives in three tries that each fetch only what is missing.
TEST_F(HttpResume, EachTryFetchesOnlyTheRestOfTheBody) {
    const std::string body = NoiseBytes(300000, 0);
    HttpRoute route;
    route.body = body;
    route.ranges = true;
    route.etag = "\"v1\"";
    route.closeAfterBytes = 100000;
    server.SetRoute("/big", route);

    DownloadResume resume = Fresh();
    Counting callback;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        EXPECT_EQ(
            HttpDownloadFile(server.Url("/big"), &callback, target, 0, kMaxDownloadBytes, &resume),
            DOWNLOAD_OK);
        EXPECT_EQ(resume.kept, 100000u * attempt);
        EXPECT_EQ(FileSizeOf(target), 100000u * attempt);
        EXPECT_TRUE(resume.lengthKnown);
        EXPECT_EQ(resume.total, 300000u);
        EXPECT_EQ(resume.validator, L"\"v1\"");
        EXPECT_EQ(resume.Whole(), attempt == 3);
    }
    EXPECT_TRUE(ReadFileBytes(target) == body);
    EXPECT_EQ(callback.bytes, 300000u); // every byte reported once
    EXPECT_EQ(callback.completes, 3);
    EXPECT_TRUE(callback.errors.empty());

    const auto requests = RequestsFor("/big");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[0].HasHeader("Range"));
    EXPECT_FALSE(requests[0].HasHeader("If-Range"));
    EXPECT_EQ(requests[0].status, 200);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(requests[i].Header("Range"), "bytes=" + std::to_string(100000 * i) + "-");
        EXPECT_EQ(requests[i].Header("If-Range"), "\"v1\"");
        EXPECT_EQ(requests[i].status, 206);
        EXPECT_EQ(requests[i].Header("Cache-Control"), "no-cache");
    }
    long long sent = 0;
    for (const HttpRequestRecord& request : requests)
        sent += request.bodyBytesSent;
    EXPECT_EQ(sent, 300000);
    // The record named the copy while it was partial; whoever moves the whole copy removes it.
    ResumeRecord written;
    ASSERT_TRUE(ReadResumeRecord(record, written));
    EXPECT_EQ(written.url, server.Url("/big"));
    EXPECT_EQ(written.length, 300000u);
    EXPECT_EQ(written.validator, L"\"v1\"");
    EXPECT_TRUE(resume.recorded);
}

// Which first answers let the next try go on, and what it sends back.
TEST_F(HttpResume, TheValidatorOfTheFirstAnswerDecides) {
    const std::string sha = std::string(63, 'a') + "b";
    const struct {
        const char* name;
        std::string etag, lastModified, date;
        bool contentAddressed;
        bool resumed;
        const char* ifRange; // sent with the Range, or null for none
    } cases[] = {
        {"strong ETag", "\"abc\"", "", "", false, true, "\"abc\""},
        {"strong ETag and a date", "\"abc\"", "Sun, 06 Nov 1994 08:49:37 GMT",
         "Sun, 06 Nov 1994 08:49:38 GMT", false, true, "\"abc\""},
        {"a date a second old", "", "Sun, 06 Nov 1994 08:49:37 GMT",
         "Sun, 06 Nov 1994 08:49:38 GMT", false, true, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"a date of the answer's own second", "", "Sun, 06 Nov 1994 08:49:37 GMT",
         "Sun, 06 Nov 1994 08:49:37 GMT", false, false, nullptr},
        {"a date without the answer's Date", "", "Sun, 06 Nov 1994 08:49:37 GMT", "", false, false,
         nullptr},
        {"a weak ETag", "W/\"abc\"", "Sun, 06 Nov 1994 08:49:37 GMT",
         "Sun, 06 Nov 1994 08:49:38 GMT", false, false, nullptr},
        {"no validator", "", "", "", false, false, nullptr},
        {"no validator, a content-addressed URL", "", "", "", true, true, nullptr},
        {"a weak ETag, a content-addressed URL", "W/\"abc\"", "", "", true, true, nullptr},
    };
    const std::string body = NoiseBytes(5000, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/objects/" + sha;
        HttpRoute route;
        route.body = body;
        route.ranges = true;
        route.etag = c.etag;
        route.lastModified = c.lastModified;
        if (!c.date.empty())
            route.extraHeaders = "Date: " + c.date + "\r\n";
        route.closeAfterBytes = 2000;
        server.SetRoute(path, route);
        DeleteFileW(target.c_str());
        const size_t before = server.Requests().size();

        DownloadResume resume = Fresh(c.contentAddressed);
        EXPECT_EQ(
            HttpDownloadFile(server.Url(path), nullptr, target, 0, kMaxDownloadBytes, &resume),
            DOWNLOAD_OK);
        EXPECT_EQ(resume.Resumable(), c.resumed);
        EXPECT_EQ(
            HttpDownloadFile(server.Url(path), nullptr, target, 0, kMaxDownloadBytes, &resume),
            DOWNLOAD_OK);
        const auto requests = RequestsFor(path, before);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].HasHeader("Range"), c.resumed);
        EXPECT_EQ(requests[1].HasHeader("If-Range"), c.ifRange != nullptr);
        if (c.ifRange) {
            EXPECT_EQ(requests[1].Header("If-Range"), c.ifRange);
        }
        // Resumed, the copy grew; otherwise it was made anew and holds the first 2000 again.
        EXPECT_TRUE(ReadFileBytes(target) == body.substr(0, c.resumed ? 4000 : 2000));
        // A body this small gets no record (a later run fetches it again whole).
        EXPECT_FALSE(FileExists(record));
    }
}

// Only the rest of the very body the copy holds is ever appended; any other answer makes the
// copy anew from a whole one, so a copy is never made of two files.
TEST_F(HttpResume, AnythingButTheRestOfTheSameBodyStartsTheCopyAgain) {
    const std::string first = NoiseBytes(6000, 2);
    const std::string changed = NoiseBytes(6000, 3);
    const std::string longer = NoiseBytes(7000, 4);
    const auto version = [](const std::string& body, const std::string& etag, bool ranges) {
        HttpRoute route;
        route.body = body;
        route.etag = etag;
        route.ranges = ranges;
        return route;
    };
    const auto lying206 = [](const std::string& contentRange, const std::string& body,
                             bool announced = true) {
        HttpRoute route;
        route.status = 206;
        route.body = body;
        route.sendContentLength = announced;
        route.extraHeaders = "Content-Range: " + contentRange + "\r\n";
        return route;
    };
    HttpRoute notSatisfiable;
    notSatisfiable.status = 416;
    notSatisfiable.extraHeaders = "Content-Range: bytes */6000\r\n";
    const struct {
        const char* name;
        HttpRoute second;     // what answers the ranged request
        std::string expected; // what the copy holds afterwards
        int requests;         // in the second call
    } cases[] = {
        // An honest server that changed the file: If-Range fails, the whole new body comes.
        {"changed, new ETag", version(changed, "\"v2\"", true), changed, 1},
        // The server ignores ranges: the whole body again, written from zero.
        {"ranges ignored", version(first, "\"v1\"", false), first, 1},
        // A server that keeps the ETag of a changed, longer file: its total gives it away.
        {"changed, ETag kept, another length", version(longer, "\"v1\"", true), longer, 2},
        {"a range from the start", lying206("bytes 0-5999/6000", first), first, 2},
        {"a range from elsewhere", lying206("bytes 2500-5999/6000", first.substr(2500)), first, 2},
        {"a range short of the end", lying206("bytes 2000-4999/6000", first.substr(2000, 3000)),
         first, 2},
        {"a range of another total", lying206("bytes 2000-6999/7000", longer.substr(2000)), first,
         2},
        {"a range it cannot read", lying206("bytes 2000-5999/*", first.substr(2000)), first, 2},
        // As long as the rest would be, but not the rest.
        {"the right length from the start", lying206("bytes 0-3999/6000", first.substr(0, 4000)),
         first, 2},
        {"the right length of another total",
         lying206("bytes 2000-5999/7000", longer.substr(2000, 4000)), first, 2},
        {"from elsewhere, no length", lying206("bytes 2500-5999/6000", first.substr(2500), false),
         first, 2},
        {"of another total, no length",
         lying206("bytes 2000-6999/7000", longer.substr(2000), false), first, 2},
        {"no range at all", lying206("", first.substr(2000)), first, 2},
        {"416", notSatisfiable, first, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRoute route = version(first, "\"v1\"", true);
        route.closeAfterBytes = 2000;
        // The first request is cut; the ranged one gets the case's answer; a plain one after
        // it gets the first file whole (or, when the file changed, the new one).
        HttpRoute plain = c.second.status == 200 ? c.second : version(first, "\"v1\"", true);
        plain.closeAfterBytes = -1;
        route.thenServe = {c.second, plain};
        server.SetRoute("/f", route);
        DeleteFileW(target.c_str());
        const size_t before = server.Requests().size();

        DownloadResume resume = Fresh();
        ASSERT_EQ(
            HttpDownloadFile(server.Url("/f"), nullptr, target, 0, kMaxDownloadBytes, &resume),
            DOWNLOAD_OK);
        ASSERT_EQ(resume.kept, 2000u);
        Counting callback;
        EXPECT_EQ(
            HttpDownloadFile(server.Url("/f"), &callback, target, 0, kMaxDownloadBytes, &resume),
            DOWNLOAD_OK);
        EXPECT_TRUE(ReadFileBytes(target) == c.expected);
        EXPECT_EQ(resume.kept, c.expected.size());
        EXPECT_EQ(resume.total, c.expected.size());
        EXPECT_TRUE(resume.Whole());
        // The refused answer's body was never written: only the whole body was reported.
        EXPECT_EQ(callback.bytes, c.expected.size());
        const auto requests = RequestsFor("/f", before);
        ASSERT_EQ(requests.size(), 1u + c.requests);
        EXPECT_TRUE(requests[1].HasHeader("Range"));
        if (c.requests == 2) {
            EXPECT_FALSE(requests[2].HasHeader("Range"));
            EXPECT_FALSE(requests[2].HasHeader("If-Range"));
        }
    }
}

// What a ranged request cannot use leaves the copy as it was: a failed answer, no server.
TEST_F(HttpResume, AFailedRangedRequestKeepsTheCopy) {
    const std::string body = NoiseBytes(4000, 5);
    HttpRoute route;
    route.body = body;
    route.ranges = true;
    route.etag = "\"v1\"";
    route.closeAfterBytes = 1500;
    HttpRoute unavailable;
    unavailable.status = 503;
    unavailable.body = "busy";
    HttpRoute rest = route;
    rest.closeAfterBytes = -1;
    route.thenServe = {unavailable, rest};
    server.SetRoute("/f", route);

    DownloadResume resume = Fresh();
    ASSERT_EQ(HttpDownloadFile(server.Url("/f"), nullptr, target, 0, kMaxDownloadBytes, &resume),
              DOWNLOAD_OK);
    EXPECT_EQ(HttpDownloadFile(server.Url("/f"), nullptr, target, 0, kMaxDownloadBytes, &resume),
              DOWNLOAD_REQUEST_FAILED);
    EXPECT_EQ(resume.kept, 1500u);
    EXPECT_TRUE(resume.Resumable());
    EXPECT_TRUE(ReadFileBytes(target) == body.substr(0, 1500));
    EXPECT_EQ(HttpDownloadFile(server.Url("/f"), nullptr, target, 0, kMaxDownloadBytes, &resume),
              DOWNLOAD_OK);
    EXPECT_TRUE(ReadFileBytes(target) == body);
    EXPECT_EQ(RequestsFor("/f").back().status, 206);
}

// Kept bytes count against the bound: a 206 that goes on past the length its Content-Range
// gave fails the transfer and the copy goes, record and all.
TEST_F(HttpResume, KeptBytesCountAgainstTheBound) {
    const std::string body = NoiseBytes(100000, 6);
    HttpRoute route;
    route.body = body;
    route.ranges = true;
    route.etag = "\"v1\"";
    route.closeAfterBytes = 70000;
    // The rest, announced as 30,000 bytes of 100,000, but sent without a length, and longer.
    HttpRoute overlong;
    overlong.status = 206;
    overlong.sendContentLength = false;
    overlong.body = body.substr(70000) + NoiseBytes(5000, 7);
    overlong.extraHeaders = "Content-Range: bytes 70000-99999/100000\r\n";
    route.thenServe = {overlong};
    server.SetRoute("/f", route);

    DownloadResume resume = Fresh();
    ASSERT_EQ(HttpDownloadFile(server.Url("/f"), nullptr, target, 0, 100000, &resume), DOWNLOAD_OK);
    ASSERT_TRUE(FileExists(record)) << "a body of 100,000 bytes is recorded";
    Counting callback;
    EXPECT_EQ(HttpDownloadFile(server.Url("/f"), &callback, target, 0, 100000, &resume),
              DOWNLOAD_TOO_LONG);
    EXPECT_LE(callback.bytes, 30000u);
    EXPECT_EQ(callback.errors, std::vector<DWORD>{ERROR_FILE_TOO_LARGE});
    EXPECT_FALSE(FileExists(target));
    EXPECT_FALSE(FileExists(record));
    EXPECT_EQ(resume.kept, 0u);

    // A bound below the length the copy was made for: the copy is not gone on from, and the
    // whole answer is refused by its length.
    route.closeAfterBytes = 70000;
    route.thenServe = {};
    server.SetRoute("/f", route);
    resume = Fresh();
    ASSERT_EQ(HttpDownloadFile(server.Url("/f"), nullptr, target, 0, 100000, &resume), DOWNLOAD_OK);
    const size_t before = server.Requests().size();
    EXPECT_EQ(HttpDownloadFile(server.Url("/f"), nullptr, target, 0, 99999, &resume),
              DOWNLOAD_TOO_LONG);
    const auto requests = RequestsFor("/f", before);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].HasHeader("Range"));
}

// The record is on disk before the first byte of the body, so a run killed at any moment of the
// transfer leaves a copy it names; an answer that cannot be resumed takes it away.
TEST_F(HttpResume, TheRecordIsWrittenBeforeTheBody) {
    HttpSettings settings;
    settings.timeoutMs = 1500;
    const std::string body = NoiseBytes(200000, 8);
    HttpRoute route;
    route.body = body;
    route.etag = "\"v1\"";
    route.ranges = true;
    route.stallAfterBytes = 1000;
    HttpRoute noValidator;
    noValidator.body = body;
    route.thenServe = {noValidator};
    server.SetRoute("/f", route);

    DownloadResume resume = Fresh();
    auto transfer = std::async(std::launch::async, [&] {
        return HttpDownloadFile(server.Url("/f"), nullptr, target, 0, kMaxDownloadBytes, &resume,
                                settings);
    });
    ASSERT_TRUE(server.WaitForRequests("/f", 1, 10000));
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        ResumeRecord written;
        seen = ReadResumeRecord(record, written) && written.length == 200000 &&
               written.validator == L"\"v1\"" && written.url == server.Url("/f");
        if (!seen)
            Sleep(5);
    }
    EXPECT_TRUE(seen) << "no record while the body came";
    EXPECT_LE(FileSizeOf(target), 1000u);
    ASSERT_EQ(transfer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(transfer.get(), DOWNLOAD_READ_FAILED); // the stall's time-out
    EXPECT_EQ(resume.kept, 1000u);
    EXPECT_TRUE(resume.recorded);

    // The file is now served without a validator: the ranged request gets it whole, and the
    // record goes.
    EXPECT_EQ(HttpDownloadFile(server.Url("/f"), nullptr, target, 0, kMaxDownloadBytes, &resume),
              DOWNLOAD_OK);
    EXPECT_TRUE(ReadFileBytes(target) == body);
    EXPECT_FALSE(FileExists(record));
    EXPECT_FALSE(resume.recorded);
}

// A trickle fails at the floor once a whole window has passed, whatever the read time-out; the
// copy is kept for the next try. A body at or above the floor, or a floor of 0, passes. The
// server's pieces take their time on the test's clock.
TEST_F(HttpResume, ATrickleFailsAtTheSpeedFloor) {
    const HttpSettings settings = OnTheClock(); // 1024 bytes/s over 60 s
    // 100 bytes every 200 ms: 500 bytes/s.
    HttpRoute trickle;
    trickle.body = NoiseBytes(100000, 9);
    trickle.pieceSize = 100;
    trickle.clock = &clock;
    trickle.pieceTakesMs = 200;
    trickle.etag = "\"t\"";
    server.SetRoute("/trickle", trickle);
    // 2 KiB every 200 ms: ten times the floor.
    HttpRoute brisk = trickle;
    brisk.body = NoiseBytes(240000, 10);
    brisk.pieceSize = 2048;
    server.SetRoute("/brisk", brisk);

    DownloadResume resume = Fresh();
    Counting callback;
    EXPECT_EQ(HttpDownloadFile(server.Url("/trickle"), &callback, target, 0, kMaxDownloadBytes,
                               &resume, settings),
              DOWNLOAD_TOO_SLOW);
    EXPECT_EQ(callback.errors, std::vector<DWORD>{ERROR_TIMEOUT});
    EXPECT_EQ(callback.completes, 0);
    // Never before a whole window (60 s at 500 bytes/s: 30,000 bytes); what came is kept, and the
    // next try may go on from it.
    EXPECT_GE(resume.kept, 25000u);
    EXPECT_LT(resume.kept, 100000u);
    EXPECT_EQ(FileSizeOf(target), resume.kept);
    EXPECT_TRUE(ReadFileBytes(target) == trickle.body.substr(0, resume.kept));
    EXPECT_TRUE(resume.Resumable());

    Outcome outcome;
    EXPECT_EQ(HttpGetText(server.Url("/trickle"), settings, &outcome), "");
    EXPECT_EQ(outcome.what(), Failure::TooSlow);
    EXPECT_EQ(outcome.reason().rfind(L"slower than 1024 bytes/s for 60 s, cut off after ", 0), 0u)
        << Narrow(outcome.reason());

    EXPECT_EQ(HttpDownloadFile(server.Url("/brisk"), nullptr, target, 0, kMaxDownloadBytes, nullptr,
                               settings),
              DOWNLOAD_OK);
    EXPECT_TRUE(ReadFileBytes(target) == brisk.body);
    EXPECT_EQ(HttpGetText(server.Url("/brisk"), settings), brisk.body);

    HttpSettings noFloor = settings;
    noFloor.minSpeed = 0;
    EXPECT_EQ(HttpGetText(server.Url("/trickle"), noFloor), trickle.body);
}

// The time the callback holds the transfer (the stop question) is not counted: a body well
// above the floor, held for longer than a whole window, still passes.
TEST_F(HttpResume, TimeHeldInTheCallbackDoesNotCount) {
    HttpSettings settings = OnTheClock();
    settings.minSpeed = 2000;
    settings.floorWindowMs = 10000;
    // About 10 KB/s for 30 s; the hold of three minutes comes after a whole window has passed.
    HttpRoute route;
    route.body = NoiseBytes(300000, 12);
    route.pieceSize = 1024;
    route.clock = &clock;
    route.pieceTakesMs = 100;
    server.SetRoute("/f", route);
    Counting callback;
    callback.clock = &clock;
    callback.holdAtPiece = 400;
    callback.holdMs = 180000;
    EXPECT_EQ(HttpDownloadFile(server.Url("/f"), &callback, target, 0, kMaxDownloadBytes, nullptr,
                               settings),
              DOWNLOAD_OK);
    EXPECT_TRUE(callback.errors.empty());
    EXPECT_TRUE(ReadFileBytes(target) == route.body);
}

// nginx keeps its promises: the rest of an unchanged file as a 206 against its ETag, the whole
// of a changed one.
TEST_F(HttpResume, NginxResumesAnUnchangedFileAndSendsAChangedOneWhole) {
    TempDir site;
    const std::string body = NoiseBytes(300000, 13);
    ASSERT_TRUE(WriteFileBytes(site.path() + L"file.bin", body));
    Nginx nginx(site.path());
    ASSERT_TRUE(nginx.Ready()) << nginx.Errors();
    const std::wstring url = nginx.Server(false) + L"/file.bin";

    DownloadResume resume = Fresh();
    ASSERT_EQ(HttpDownloadFile(url, nullptr, target, 0, kMaxDownloadBytes, &resume), DOWNLOAD_OK);
    ASSERT_TRUE(IsStrongEntityTag(resume.validator)) << Narrow(resume.validator);
    EXPECT_EQ(resume.total, 300000u);
    // As if the connection had broken after 123,456 bytes.
    ASSERT_TRUE(WriteFileBytes(target, body.substr(0, 123456)));
    Counting callback;
    EXPECT_EQ(HttpDownloadFile(url, &callback, target, 0, kMaxDownloadBytes, &resume), DOWNLOAD_OK);
    EXPECT_TRUE(ReadFileBytes(target) == body);
    EXPECT_EQ(callback.bytes, 300000u - 123456u);

    // The file is replaced on the server (another length, so another ETag) while a copy waits.
    const std::string changed = NoiseBytes(310000, 14);
    ASSERT_TRUE(WriteFileBytes(site.path() + L"file.bin", changed));
    ASSERT_TRUE(WriteFileBytes(target, body.substr(0, 123456)));
    EXPECT_EQ(HttpDownloadFile(url, nullptr, target, 0, kMaxDownloadBytes, &resume), DOWNLOAD_OK);
    EXPECT_TRUE(ReadFileBytes(target) == changed);
    EXPECT_EQ(resume.total, 310000u);

    const std::vector<Nginx::Request> requests = nginx.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_EQ(requests[1].status, 206);
    EXPECT_EQ(requests[1].bytes, 300000 - 123456);
    EXPECT_EQ(requests[2].status, 200);
    EXPECT_EQ(requests[2].bytes, 310000);
}

} // namespace

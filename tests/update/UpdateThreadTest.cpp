#include "update/download/UpdateThread.h"
#include "update/net/BodyReader.h"

#include "base/Log.h"
#include "tests/support/AddressSpaceHog.h"
#include "tests/support/CodeSpellings.h"
#include "tests/support/HostCommand.h"
#include "tests/support/HttpServer.h"
#include "tests/support/InstallTree.h"
#include "tests/support/LogFile.h"
#include "tests/support/ManualClock.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/MessageSink.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "update/manifest/Md5.h"
#include "update/trust/Sha256.h"
#include "update/trust/FileDigest.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kRunTimeoutMs = 120000;

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    return text;
}

HttpRoute Serve(const std::string& body) {
    HttpRoute route;
    route.body = body;
    return route;
}

// The entry's copy while it is fetched, and its record.
std::wstring PartialOf(const UpdateFileEntry& entry) {
    return entry.tempPath + L".partial";
}
std::wstring RecordOf(const UpdateFileEntry& entry) {
    return entry.tempPath + L".partial.record";
}

std::vector<std::wstring> Names(const std::vector<UpdateFileEntry>& files) {
    std::vector<std::wstring> names;
    for (const UpdateFileEntry& file : files)
        names.push_back(file.relativePath);
    return names;
}

std::vector<SinkMessage> Progress(const std::vector<SinkMessage>& messages) {
    std::vector<SinkMessage> progress;
    for (const SinkMessage& message : messages)
        if (message.id == WM_DOWNLOAD_FILES_PROGRESS)
            progress.push_back(message);
    return progress;
}

// Clears the sink's hook before the worker it refers to is released, also when a test fails.
struct HookReset {
    MessageSink& sink;
    ~HookReset() { sink.SetHook(nullptr); }
};

// A worker started the way the update window starts it. Its thread must end before the object
// goes: the holder releases a hold a failed test left and waits for the thread, and keeps the
// object alive for good if the thread does not end.
class Worker {
public:
    Worker(HWND window, std::vector<UpdateFileEntry> files)
        : worker_(std::make_unique<CUpdateThread>()) {
        worker_->filesToDownload = std::move(files);
        worker_->window = window;
        worker_->progress.window = window;
    }
    ~Worker() {
        worker_->progress.Release();
        if (started_ && !Ended(kRunTimeoutMs))
            worker_.release();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    CUpdateThread* operator->() const { return worker_.get(); }
    bool Start() { return started_ = worker_->Resume(); }
    bool Ended(DWORD timeoutMs) const {
        return WaitForSingleObject(worker_->GetThreadHandle(), timeoutMs) == WAIT_OBJECT_0;
    }

private:
    std::unique_ptr<CUpdateThread> worker_;
    bool started_ = false;
};

// A small signed program file by this test program's publisher and by the other one: the test
// library, which WinVerifyTrust checks like any executable, is a tenth of the size of a test
// executable, and every byte goes through 512-byte reads.
struct SignedBytes {
    std::string publisher;
    std::string other;
};

const SignedBytes& SignedCode() {
    static const SignedBytes bytes = [] {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring probe = self;
        probe = probe.substr(0, probe.find_last_of(L'\\') + 1) + L"probe-library.dll";
        TempDir dir;
        SignedBytes result;
        const struct {
            Signer signer;
            const wchar_t* name;
            std::string* bytes;
        } copies[] = {{Signer::Publisher, L"publisher.dll", &result.publisher},
                      {Signer::Other, L"other.dll", &result.other}};
        for (const auto& copy : copies) {
            const std::wstring path = dir.path() + copy.name;
            if (CopyFileW(probe.c_str(), path.c_str(), FALSE) && SignFile(path, copy.signer) &&
                VerifyEmbeddedSignature(path) == 0)
                *copy.bytes = ReadFileBytes(path);
        }
        return result;
    }();
    return bytes;
}

// Waits until the worker sleeps in its hold: from then on it sends and fetches nothing.
bool Parked(const CUpdateDLCallBack& progress) {
    for (DWORD waited = 0; !progress.IsParked(); ++waited) {
        if (waited > kRunTimeoutMs)
            return false;
        Sleep(1);
    }
    return true;
}

class DownloadWorker : public testing::Test {
protected:
    HttpServer server;
    InstallTree tree;
    MessageSink sink;

    void SetUp() override { SetLogConfig(L"Updater.exe", tree.logDir()); }

    // An entry as the check makes it, fetched from the server's route of the same name.
    UpdateFileEntry Entry(const std::wstring& relative, const std::string& route,
                          const std::string& checksum, long long size, int isUpdater = 0) {
        UpdateFileEntry entry;
        entry.installedPath = tree.Path(relative);
        entry.url = server.Url(route);
        entry.relativePath = relative;
        entry.tempPath = tree.TempPath(relative);
        entry.checksum = checksum;
        entry.isUpdater = isUpdater;
        entry.size = size;
        return entry;
    }
    // The entry of a file the server serves as it should be.
    UpdateFileEntry Serving(const std::wstring& relative, const std::string& route,
                            const std::string& body, int isUpdater = 0) {
        server.SetRoute(route, Serve(body));
        return Entry(relative, route, Md5Of(body), static_cast<long long>(body.size()), isUpdater);
    }

    // Runs the worker to its end; the messages it sent.
    std::vector<SinkMessage> RunToEnd(Worker& worker) {
        EXPECT_TRUE(worker.Start());
        EXPECT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_FINISH, kRunTimeoutMs));
        EXPECT_TRUE(worker.Ended(kRunTimeoutMs));
        return sink.Messages();
    }

    std::vector<LogFileRecord> Log() const { return ReadLogRecords(tree.logDir()); }
    int ErrorRecords() const { return static_cast<int>(Errors().size()); }
    std::vector<std::wstring> Errors() const {
        std::vector<std::wstring> texts;
        for (const LogFileRecord& record : Log())
            if (record.level == "ERROR")
                texts.push_back(record.text);
        return texts;
    }
};

// Progress runs over every written piece of the run, against the total of the whole run. A
// message goes out only when the bar's value changes, except that each transfer's end reports
// what it counted since the last one: of those, at most one for each of the `transfers`.
void ExpectProgress(const std::vector<SinkMessage>& messages, DWORD total, DWORD received,
                    size_t transfers) {
    const std::vector<SinkMessage> progress = Progress(messages);
    DWORD before = 0;
    int shown = -1;
    size_t repeats = 0;
    for (const SinkMessage& message : progress) {
        EXPECT_TRUE(message.sent);
        EXPECT_EQ(static_cast<DWORD>(message.lParam), total);
        const DWORD now = static_cast<DWORD>(message.wParam);
        EXPECT_GT(now, before);
        const int percent = DownloadPercent(now, total);
        if (percent == shown)
            ++repeats;
        shown = percent;
        before = now;
    }
    EXPECT_LE(repeats, transfers);
    EXPECT_EQ(before, received);
}

TEST_F(DownloadWorker, EmptyListOnlyFinishes) {
    Worker worker(sink.window(), {});
    const auto messages = RunToEnd(worker);
    ASSERT_EQ(sink.Ids(), std::vector<UINT>{WM_DOWNLOAD_FILES_FINISH});
    EXPECT_TRUE(messages[0].sent);
    EXPECT_TRUE(messages[0].hasFiles);
    EXPECT_TRUE(messages[0].files.empty());
    EXPECT_TRUE(server.Requests().empty());
    const auto records = Log();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "INFO");
    EXPECT_NE(records[0].text.find(L"Download Thread"), std::wstring::npos);
}

TEST_F(DownloadWorker, RetriesUntilACopyVerifiesAndGoesOnAfterAFailure) {
    const std::string third = NoiseBytes(3000, 1);
    const std::string text = NoiseBytes(1300, 2);
    // Twice a 200 answer with the wrong bytes ("failed"), then the file.
    HttpRoute flaky = Serve(third);
    flaky.failFirst = 2;
    flaky.failStatus = 200;
    server.SetRoute("/third", flaky);
    server.SetRoute("/text", Serve(text));
    // An older, longer copy waits in the temporary folder: the transfer truncates it.
    ASSERT_TRUE(tree.PutTemp(L"Bin\\Language\\en_us.txt", NoiseBytes(5000, 3)));

    Worker worker(sink.window(),
                  {Entry(L"Bin\\Missing.dll", "/missing", Md5Of("x"), 1000),
                   Entry(L"Bin\\Data\\Third.bin", "/third", Md5Of(third), 3000),
                   // A checksum in capital letters matches the lower-case digest.
                   Entry(L"Bin\\Language\\en_us.txt", "/text", Upper(Md5Of(text)), 1300)});
    const auto messages = RunToEnd(worker);

    EXPECT_EQ(server.RequestCount("/missing"), 5); // answered 404 every time
    EXPECT_EQ(server.RequestCount("/third"), 3);
    EXPECT_EQ(server.RequestCount("/text"), 1);

    const std::vector<UINT> ids = sink.Ids();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[ids.size() - 2], WM_DOWNLOAD_FILES_ERROR);
    EXPECT_EQ(ids.back(), WM_DOWNLOAD_FILES_FINISH);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), WM_DOWNLOAD_FILES_UPDATER), 0);
    const SinkMessage* failed = FindMessage(messages, WM_DOWNLOAD_FILES_ERROR);
    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    ASSERT_TRUE(failed && finished);
    EXPECT_EQ(Names(failed->files), std::vector<std::wstring>{L"Bin\\Missing.dll"});
    EXPECT_EQ(Names(finished->files),
              (std::vector<std::wstring>{L"Bin\\Data\\Third.bin", L"Bin\\Language\\en_us.txt"}));
    EXPECT_EQ(finished->files[1].checksum, Upper(Md5Of(text)));
    EXPECT_EQ(worker->failedFiles.size(), 1u);
    EXPECT_EQ(worker->downloadedFiles.size(), 2u);

    // The two wrong copies count too: 6 + 6 + 3000 + 1300.
    ExpectProgress(messages, 1000 + 3000 + 1300, 2 * 6 + 3000 + 1300, server.Requests().size());

    EXPECT_FALSE(FileExists(tree.TempPath(L"Bin\\Missing.dll")));
    EXPECT_EQ(ReadFileBytes(tree.TempPath(L"Bin\\Data\\Third.bin")), third);
    EXPECT_EQ(ReadFileBytes(tree.TempPath(L"Bin\\Language\\en_us.txt")), text);
    // One record for the entry whose last try failed, with the reason.
    EXPECT_EQ(Errors(), std::vector<std::wstring>{
                            L"Updater.exe Download failed : Bin\\Missing.dll : HTTP 404"});
    EXPECT_TRUE(LogHasInOrder(Log(), {L"Download Thread"}));
}

// With a Sha256 in the manifest a copy verifies only when both digests are the manifest's.
TEST_F(DownloadWorker, ACopyWithASha256VerifiesByBothDigests) {
    const std::string body = NoiseBytes(300000, 12);
    server.SetRoute("/both", Serve(body));
    std::string sha256;
    {
        TempDir dir;
        ASSERT_TRUE(WriteFileBytes(dir.path() + L"body", body));
        const std::optional<FileDigests> digests = GetFileMd5AndSha256(dir.path() + L"body");
        ASSERT_TRUE(digests);
        sha256 = digests->sha256;
    }
    std::string wrongSha256 = sha256;
    wrongSha256[10] = wrongSha256[10] == '0' ? '1' : '0';
    const struct {
        const wchar_t* path;
        std::string md5;
        std::string sha256;
        bool verifies;
    } cases[] = {
        {L"Bin\\right.bin", Md5Of(body), Upper(sha256), true},
        {L"Bin\\sha256-wrong.bin", Md5Of(body), wrongSha256, false},
        {L"Bin\\md5-wrong.bin", Md5Of(body + "x"), sha256, false},
    };
    std::vector<UpdateFileEntry> entries;
    for (const auto& c : cases) {
        UpdateFileEntry entry = Entry(c.path, "/both", c.md5, 300000);
        entry.sha256 = c.sha256;
        entries.push_back(entry);
    }
    Worker worker(sink.window(), entries);
    const auto messages = RunToEnd(worker);
    EXPECT_EQ(server.RequestCount("/both"), 1 + 5 + 5);
    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    const SinkMessage* failed = FindMessage(messages, WM_DOWNLOAD_FILES_ERROR);
    ASSERT_TRUE(finished && failed);
    EXPECT_EQ(Names(finished->files), std::vector<std::wstring>{L"Bin\\right.bin"});
    EXPECT_EQ(Names(failed->files),
              (std::vector<std::wstring>{L"Bin\\sha256-wrong.bin", L"Bin\\md5-wrong.bin"}));
    for (const auto& c : cases)
        EXPECT_EQ(FileExists(tree.TempPath(c.path)), c.verifies) << Narrow(c.path);
}

TEST_F(DownloadWorker, TransfersThatSucceedWithoutACopyThatVerifiesFailTheEntry) {
    const SignedBytes& code = SignedCode();
    ASSERT_FALSE(code.other.empty());
    const std::string body = NoiseBytes(700, 4);
    for (const char* route : {"/plugin", "/updater", "/wrong"})
        server.SetRoute(route, Serve(route == std::string("/wrong") ? body : code.other));
    sink.SetHandOff(true);

    const long long codeSize = static_cast<long long>(code.other.size());
    const struct {
        UpdateFileEntry entry;
        const char* route;
    } cases[] = {
        // The right digest, but signed by the other publisher.
        {Entry(L"Bin\\Plugin.dll", "/plugin", Md5Of(code.other), codeSize), "/plugin"},
        // The same as the updater's own entry: no hand-off is offered for it.
        {Entry(L"Bin\\Updater.exe", "/updater", Md5Of(code.other), codeSize, 1), "/updater"},
        // The server never sends the bytes of the checksum.
        {Entry(L"Bin\\Wrong.txt", "/wrong", Md5Of(body + "!"), 700), "/wrong"},
    };
    std::vector<UpdateFileEntry> entries;
    DWORD total = 0;
    for (const auto& c : cases) {
        entries.push_back(c.entry);
        total += static_cast<DWORD>(c.entry.size);
    }
    Worker worker(sink.window(), entries);
    const auto messages = RunToEnd(worker);

    std::vector<std::wstring> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        EXPECT_EQ(server.RequestCount(c.route), 5);
        EXPECT_FALSE(FileExists(c.entry.tempPath));
        expected.push_back(c.entry.relativePath);
    }
    EXPECT_EQ(sink.Count(WM_DOWNLOAD_FILES_UPDATER), 0);
    const SinkMessage* failed = FindMessage(messages, WM_DOWNLOAD_FILES_ERROR);
    ASSERT_TRUE(failed);
    EXPECT_EQ(Names(failed->files), expected);
    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->files.empty());
    EXPECT_EQ(sink.Ids().back(), WM_DOWNLOAD_FILES_FINISH);
    ExpectProgress(messages, total, 5 * total, server.Requests().size());
    const std::wstring other = L" : signed by another publisher (O is \"Other Publisher\" where "
                               L"ours is \"Updater Test Publisher\"; /O=Other Publisher/CN=Other "
                               L"Publisher)";
    EXPECT_EQ(Errors(), (std::vector<std::wstring>{
                            L"Updater.exe Download failed : Bin\\Plugin.dll" + other,
                            L"Updater.exe Download failed : Bin\\Updater.exe" + other,
                            L"Updater.exe Download failed : Bin\\Wrong.txt : MD5 " +
                                Widen(Md5Of(body)) + L" is not " + Widen(Md5Of(body + "!"))}));
}

// Every entry whose last try failed leaves one ERROR record naming it and why.
TEST_F(DownloadWorker, EveryFailedEntrySaysWhy) {
    const std::string body = NoiseBytes(3000, 11);
    const std::string unsignedCode = ReadFileBytes(BesideTestProgram(L"code-signature-probe.exe"));
    ASSERT_FALSE(unsignedCode.empty());
    server.SetRoute("/body", Serve(body));
    server.SetRoute("/code", Serve(unsignedCode));
    HttpRoute cut = Serve(body);
    cut.closeAfterBytes = 1000;
    server.SetRoute("/cut", cut);
    const unsigned short closed = FreeLocalPort();
    ASSERT_NE(closed, 0);

    // A stall, each try ended by the read time-out (shortened); the stalled copy is kept for a
    // later run.
    const std::string stalledBody = NoiseBytes(184320, 13);
    HttpRoute stall = Serve(stalledBody);
    stall.stallAfterBytes = 61440;
    stall.etag = "\"v1\"";
    server.SetRoute("/stall", stall);
    HttpRoute trickle = Serve(body);
    trickle.headByteDelayMs = 100;
    server.SetRoute("/trickle", trickle);
    const UpdateFileEntry stalled =
        Entry(L"Bin\\stalled.bin", "/stall", Md5Of(stalledBody), 184320);
    UpdateFileEntry wrongSha = Entry(L"Bin\\sha.txt", "/body", Md5Of(body), 3000);
    wrongSha.sha256 = std::string(64, '0');
    UpdateFileEntry nobody = Entry(L"Bin\\nobody.txt", "/body", Md5Of(body), 3000);
    nobody.url = L"http://127.0.0.1:" + std::to_wstring(closed) + L"/body";
    // Large enough to be written at its partial path, here a link to Linux's /dev/full.
    const std::string large = NoiseBytes(100000, 12);
    server.SetRoute("/large", Serve(large));
    const UpdateFileEntry full = Entry(L"Bin\\full.txt", "/large", Md5Of(large), 100000);
    ASSERT_TRUE(CreateDirectoryW((tree.updateTemp() + L"Bin").c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_EQ(
        RunHostCommand("ln -s /dev/full " + ShellQuote(UnixPath(full.tempPath + L".partial"))), 0);
    const struct {
        UpdateFileEntry entry;
        std::wstring reason;
    } cases[] = {
        {wrongSha, L"SHA-256 does not match"},
        {Entry(L"Bin\\probe.exe", "/code", Md5Of(unsignedCode),
               static_cast<long long>(unsignedCode.size())),
         L"not signed"},
        {Entry(L"Bin\\cut.txt", "/cut", Md5Of(body), 3000), L"cut short at 1000 of 3000 bytes"},
        {nobody, L"WinINet error 12029 (ERROR_INTERNET_CANNOT_CONNECT)"},
        {full, L"the copy cannot be written (system error 112)"},
        {stalled, L"no data for 1 s, 61440 of 184320 bytes received"},
    };
    std::vector<UpdateFileEntry> entries;
    for (const auto& c : cases)
        entries.push_back(c.entry);
    Worker worker(sink.window(), entries);
    worker->http.timeoutMs = 1000;
    RunToEnd(worker);
    // A head that never ends, on a clock that gives each look a quarter of a minute.
    const UpdateFileEntry head = Entry(L"Bin\\head.txt", "/trickle", Md5Of(body), 3000);
    SteppingClock later(15000);
    sink.Clear();
    Worker waiting(sink.window(), {head});
    waiting->http.clock = &later;
    RunToEnd(waiting);
    const auto records = Log();
    for (const auto& c : cases)
        EXPECT_EQ(CountLogRecords(records, L"Updater.exe Download failed : " +
                                               c.entry.relativePath + L" : " + c.reason),
                  1)
            << Narrow(c.entry.relativePath);
    EXPECT_EQ(CountLogRecords(records, L"Updater.exe Download failed : Bin\\head.txt : no answer "
                                       L"head within 60 s"),
              1);
    EXPECT_EQ(worker->failedFiles.size(), std::size(cases));
    // A small copy is written under its name at once; one cut short does not stay there.
    EXPECT_FALSE(FileExists(tree.TempPath(L"Bin\\cut.txt")));
    EXPECT_FALSE(FileExists(tree.TempPath(L"Bin\\cut.txt.partial")));
    EXPECT_EQ(ReadFileBytes(PartialOf(stalled)), stalledBody.substr(0, 61440));
    EXPECT_TRUE(FileExists(RecordOf(stalled)));
    EXPECT_EQ(server.RequestCount("/stall"), 5);
    EXPECT_EQ(server.RequestCount("/trickle"), 5);
}

// Out of memory ends the step as one whose entries not fetched yet all failed, with an ERROR
// record, and the question can offer them again. The memory runs out for real: an entry whose
// URL is 40 MiB long, fetched in an address space left with 8 MiB, which the window's side
// gets back before it copies the lists.
TEST_F(DownloadWorker, OutOfMemoryFailsTheEntriesNotFetchedYet) {
    const std::string body = NoiseBytes(3000, 14);
    const UpdateFileEntry first = Serving(L"Bin\\first.txt", "/first", body);
    const UpdateFileEntry second = Serving(L"Bin\\second.txt", "/second", body);
    UpdateFileEntry huge = Serving(L"Bin\\huge.txt", "/huge", body);
    huge.url += L"?" + std::wstring(20 << 20, L'x');
    Worker worker(sink.window(), {first, std::move(huge), second});
    // The folder is there: making one loads a library, for which no room is left.
    ASSERT_TRUE(tree.PutTemp(L"Bin\\other.txt", "x"));
    std::optional<AddressSpaceHog> hog(std::in_place, 8 << 20);
    HookReset reset{sink};
    sink.SetArrivalHook([&hog](UINT id) {
        if (id != WM_DOWNLOAD_FILES_PROGRESS)
            hog.reset();
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_FINISH, kRunTimeoutMs));
    ASSERT_TRUE(worker.Ended(kRunTimeoutMs));
    sink.SetArrivalHook(nullptr);
    hog.reset();
    const auto messages = sink.Messages();
    EXPECT_EQ(RelativePaths(FindMessage(messages, WM_DOWNLOAD_FILES_ERROR)),
              (std::vector<std::wstring>{L"Bin\\huge.txt", L"Bin\\second.txt"}));
    EXPECT_EQ(RelativePaths(FindMessage(messages, WM_DOWNLOAD_FILES_FINISH)),
              std::vector<std::wstring>{L"Bin\\first.txt"});
    EXPECT_EQ(Errors(), std::vector<std::wstring>{
                            L"Updater.exe Download stopped, out of memory: the files not fetched "
                            L"yet failed"});
    EXPECT_EQ(server.RequestCount("/second"), 0);
}

// Names that the ANSI code page cannot spell, forward slashes, and folders that do not exist
// yet: each copy is written where its path says and verifies at once. A best-fit narrowing of
// U+0100 would have hashed the look-alike A.txt.
TEST_F(DownloadWorker, CopiesVerifyUnderAnyNameAndFolderChain) {
    ASSERT_TRUE(tree.PutTemp(L"Bin\\A.txt", "look-alike"));
    const std::wstring paths[] = {L"Bin\\\x4e2d\x6587.txt", L"Bin\\\x0100.txt",
                                  L"Data/New/Deep/x.bin", L"\x674e\\Data/Mixed\\y.bin"};
    std::vector<UpdateFileEntry> entries;
    for (size_t i = 0; i < std::size(paths); ++i)
        entries.push_back(
            Serving(paths[i], "/f" + std::to_string(i), NoiseBytes(700, 20 + int(i))));
    Worker worker(sink.window(), entries);
    const auto messages = RunToEnd(worker);

    EXPECT_EQ(sink.Count(WM_DOWNLOAD_FILES_ERROR), 0);
    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    ASSERT_TRUE(finished);
    EXPECT_EQ(Names(finished->files),
              std::vector<std::wstring>(std::begin(paths), std::end(paths)));
    for (size_t i = 0; i < std::size(paths); ++i) {
        SCOPED_TRACE(Narrow(paths[i]));
        EXPECT_EQ(server.RequestCount("/f" + std::to_string(i)), 1);
        std::wstring backslashed = paths[i];
        std::replace(backslashed.begin(), backslashed.end(), L'/', L'\\');
        EXPECT_EQ(ReadFileBytes(tree.TempPath(backslashed)), NoiseBytes(700, 20 + int(i)));
    }
    EXPECT_EQ(ReadFileBytes(tree.TempPath(L"Bin\\A.txt")), "look-alike");
    EXPECT_EQ(ErrorRecords(), 0);
}

// Spellings that Windows opens as an executable or a library although the part after their
// last slash is no such name: an unsigned copy fetched under any of them never verifies, so
// none reaches the list of files to install. The entries are made as if a check had let them
// through; the path rule is the other guard.
TEST_F(DownloadWorker, UnsignedCodeNeverVerifiesUnderAnySpelling) {
    ASSERT_TRUE(tree.PutTemp(kLongCodeName, "old"));
    const std::vector<CodeSpelling> spellings = CodeSpellings(tree.updateTemp());
    ASSERT_EQ(spellings.size(), CodeSpellings().size() + 2) << "no short name";
    // Not signed, and not even a program: the code test must not let it through by its name.
    const std::string unsignedCode = "MZ" + NoiseBytes(600, 30);
    std::vector<UpdateFileEntry> entries;
    for (size_t i = 0; i < spellings.size(); ++i)
        entries.push_back(Serving(spellings[i].path, "/c" + std::to_string(i), unsignedCode));
    Worker worker(sink.window(), entries);
    const auto messages = RunToEnd(worker);

    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->files.empty()) << Narrow(finished->files.at(0).relativePath);
    const SinkMessage* failed = FindMessage(messages, WM_DOWNLOAD_FILES_ERROR);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->files.size(), spellings.size());
    for (size_t i = 0; i < spellings.size(); ++i) {
        SCOPED_TRACE(Narrow(spellings[i].path));
        // At most five tries; fewer requests when a spelling with a separator after the name
        // has had its "folder" made, since a copy never fetches what it could not put in place.
        EXPECT_LE(server.RequestCount("/c" + std::to_string(i)), 5);
        EXPECT_NE(ReadFileBytes(tree.TempPath(spellings[i].opens)), unsignedCode);
    }
}

TEST_F(DownloadWorker, TheUpdatersEntryIsOfferedAndTheHandOffEndsTheRun) {
    const SignedBytes& code = SignedCode();
    ASSERT_FALSE(code.publisher.empty());
    const std::string skin = NoiseBytes(900, 5);
    const DWORD updaterSize = static_cast<DWORD>(code.publisher.size());
    for (const bool handOff : {true, false}) {
        SCOPED_TRACE(handOff ? "hand-off taken" : "running as the new updater copy");
        sink.Clear();
        sink.SetHandOff(handOff);
        const int before = server.RequestCount("/updater");
        Worker worker(sink.window(), {Serving(L"Bin\\Updater.exe", "/updater", code.publisher, 1),
                                      Serving(L"Bin\\skin.png", "/skin", skin)});
        const auto messages = RunToEnd(worker);

        EXPECT_EQ(server.RequestCount("/updater") - before, 1);
        EXPECT_EQ(server.RequestCount("/skin"), handOff ? 0 : 1);
        EXPECT_EQ(sink.Count(WM_DOWNLOAD_FILES_ERROR), 0);
        EXPECT_EQ(sink.Count(WM_DOWNLOAD_FILES_UPDATER), 1);

        // Offered right after its copy verified, with the flag at 0, before anything else.
        auto updater = std::find_if(messages.begin(), messages.end(), [](const SinkMessage& m) {
            return m.id == WM_DOWNLOAD_FILES_UPDATER;
        });
        ASSERT_NE(updater, messages.end());
        EXPECT_EQ(updater->handOffFlag, 0);
        EXPECT_TRUE(updater->sent);
        ASSERT_NE(updater, messages.begin());
        EXPECT_EQ(static_cast<DWORD>((updater - 1)->wParam), updaterSize);

        const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
        ASSERT_TRUE(finished);
        std::vector<std::wstring> fetched{L"Bin\\Updater.exe"};
        if (!handOff)
            fetched.push_back(L"Bin\\skin.png");
        EXPECT_EQ(Names(finished->files), fetched);
        EXPECT_TRUE(worker->failedFiles.empty());
        EXPECT_EQ(ReadFileBytes(tree.TempPath(L"Bin\\Updater.exe")), code.publisher);
        EXPECT_EQ(FileExists(tree.TempPath(L"Bin\\skin.png")), !handOff);
        ExpectProgress(messages, updaterSize + 900, updaterSize + (handOff ? 0 : 900),
                       server.Requests().size());
        EXPECT_TRUE(worker.Ended(0));
    }
}

TEST_F(DownloadWorker, ATemporaryFileThatCannotBeCreatedIsLoggedOnce) {
    const std::string body = NoiseBytes(2000, 6);
    const UpdateFileEntry locked = Serving(L"Bin\\QOVA.exe", "/locked", body);
    const UpdateFileEntry next = Serving(L"Bin\\next.txt", "/next", body);
    // Held open without sharing, as a running program or a scanner may hold it.
    ASSERT_TRUE(tree.PutTemp(L"Bin\\QOVA.exe", "old"));
    UniqueFileHandle holder(CreateFileW(locked.tempPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);

    Worker worker(sink.window(), {locked, next});
    const auto messages = RunToEnd(worker);
    holder.reset();

    // The copy could never take its place: each of the five tries failed before fetching.
    EXPECT_EQ(server.RequestCount("/locked"), 0);
    const SinkMessage* failed = FindMessage(messages, WM_DOWNLOAD_FILES_ERROR);
    ASSERT_TRUE(failed);
    EXPECT_EQ(Names(failed->files), std::vector<std::wstring>{L"Bin\\QOVA.exe"});
    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    ASSERT_TRUE(finished);
    EXPECT_EQ(Names(finished->files), std::vector<std::wstring>{L"Bin\\next.txt"});
    // Nothing was written for the locked file; the held copy is untouched.
    ExpectProgress(messages, 4000, 2000, server.Requests().size());
    EXPECT_EQ(ReadFileBytes(locked.tempPath), "old");

    const auto records = Log();
    EXPECT_EQ(CountLogRecords(records, L"CreateFileError: "), 1);
    EXPECT_EQ(CountLogRecords(records, L"Download failed : Bin\\QOVA.exe : the copy cannot be "
                                       L"written"),
              1);
    EXPECT_EQ(ErrorRecords(), 2);
    EXPECT_TRUE(
        LogHasInOrder(records, {L"Download Thread", L"CreateFileError: " + locked.tempPath}));
}

// A server that never ends (broken, or someone on the plain HTTP path) cannot fill the disk: a
// copy never grows past its entry's Size, and without one past what a manifest can state.
TEST_F(DownloadWorker, ACopyNeverGrowsPastItsSize) {
    HttpRoute endless = Serve(NoiseBytes(4096, 8));
    endless.sendContentLength = false;
    endless.endless = true;
    server.SetRoute("/endless", endless);
    HttpRoute huge = Serve(NoiseBytes(100, 9));
    huge.sendContentLength = false;
    huge.extraHeaders = "Content-Length: 2147483648\r\n";
    server.SetRoute("/huge", huge);
    const std::string body = NoiseBytes(1000, 10);
    const UpdateFileEntry sized = Entry(L"Bin\\QOVA.exe", "/endless", Md5Of(body), 1000);
    const UpdateFileEntry unsized = Entry(L"Bin\\Data\\map.bin", "/huge", Md5Of(body), 0);
    const UpdateFileEntry next = Serving(L"Bin\\next.txt", "/next", body);

    Worker worker(sink.window(), {sized, unsized, next});
    const auto messages = RunToEnd(worker);

    EXPECT_EQ(server.RequestCount("/endless"), 5);
    EXPECT_EQ(server.RequestCount("/huge"), 5);
    const SinkMessage* failed = FindMessage(messages, WM_DOWNLOAD_FILES_ERROR);
    ASSERT_TRUE(failed);
    EXPECT_EQ(Names(failed->files),
              (std::vector<std::wstring>{L"Bin\\QOVA.exe", L"Bin\\Data\\map.bin"}));
    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    ASSERT_TRUE(finished);
    EXPECT_EQ(Names(finished->files), std::vector<std::wstring>{L"Bin\\next.txt"});
    EXPECT_FALSE(FileExists(sized.tempPath));
    EXPECT_FALSE(FileExists(unsized.tempPath));
    // Each transfer of the sized entry stopped before its 1001st byte (the block that would have
    // passed it is never written, nor counted); the other read nothing.
    ASSERT_FALSE(Progress(messages).empty());
    const DWORD received = static_cast<DWORD>(Progress(messages).back().wParam);
    EXPECT_GE(received, 1000u);
    EXPECT_LE(received, 5 * 1000u + 1000u);
    ExpectProgress(messages, 2000, received, server.Requests().size());
    const auto records = Log();
    EXPECT_EQ(ErrorRecords(), 4);
    EXPECT_EQ(CountLogRecords(records, L"Download failed : Bin\\QOVA.exe : longer than its size"),
              1);
    EXPECT_TRUE(
        LogHasInOrder(records, {L"Download longer than its size, deleted : " + sized.tempPath,
                                L"Download longer than its size, deleted : " + unsized.tempPath}));
}

TEST_F(DownloadWorker, TheTotalOfTheRunWrapsAt32Bits) {
    // Manifest sizes say nothing of the bodies: only their low 32 bits are added.
    const std::string body = NoiseBytes(600, 7);
    server.SetRoute("/f", Serve(body));
    const long long sizes[] = {4294967040LL, 1000, 0x200000010LL, -5};
    std::vector<UpdateFileEntry> entries;
    for (size_t i = 0; i < std::size(sizes); ++i)
        entries.push_back(
            Entry(L"Bin\\f" + std::to_wstring(i) + L".bin", "/f", Md5Of(body), sizes[i]));
    Worker worker(sink.window(), entries);
    const auto messages = RunToEnd(worker);

    // 0xFFFFFF00 + 1000 + 0x10 + 0xFFFFFFFB, modulo 2^32.
    ExpectProgress(messages, 755, 4 * 600, server.Requests().size());
    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->files.size(), 4u);
    EXPECT_EQ(worker->progress.totalBytes, 755u);
}

// The bar shows whole percents: one message per value it takes, not one per piece, and it still
// takes every value, the first and the last ones included.
TEST_F(DownloadWorker, ProgressIsSentOncePerValueTheBarShows) {
    const std::string big = NoiseBytes(1024 * 1024, 13);
    const std::string small = NoiseBytes(1000, 14);
    const DWORD total = static_cast<DWORD>(big.size() + small.size());
    Worker worker(sink.window(), {Serving(L"Bin\\big.bin", "/big", big),
                                  Serving(L"Bin\\small.bin", "/small", small)});
    const auto messages = RunToEnd(worker);

    ExpectProgress(messages, total, total, 2);
    std::vector<int> shown;
    for (const SinkMessage& message : Progress(messages)) {
        const int percent = DownloadPercent(static_cast<DWORD>(message.wParam), total);
        if (shown.empty() || shown.back() != percent)
            shown.push_back(percent);
    }
    std::vector<int> every;
    for (int percent = 5; percent <= 100; ++percent)
        every.push_back(percent);
    EXPECT_EQ(shown, every);
    // 2,050 pieces of 512 bytes: at most the 96 values and the end of each transfer.
    EXPECT_LE(Progress(messages).size(), every.size() + 2);
}

// Holds come from the window's thread; here that is the sink's, inside its message handler.
TEST_F(DownloadWorker, AHoldFromTheWindowStopsTheWorkerAtItsNextPiece) {
    // Large against a block: without the hold, the whole body would be on disk.
    const std::string body = NoiseBytes(8 * BodyReader::kBlockBytes, 8);
    const UpdateFileEntry entry = Serving(L"Bin\\big.bin", "/big", body);
    HANDLE heldEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    UniqueKernelHandle held(heldEvent);
    std::atomic<int> seen{0};
    Worker worker(sink.window(), {entry});
    HookReset hookReset{sink};
    CUpdateThread* raw = worker.operator->();
    // The worker waits inside its send of the fifth message while the window holds it: a Hold
    // that waited for the worker would never return.
    sink.SetHook([&, raw](const SinkMessage& message) {
        if (message.id == WM_DOWNLOAD_FILES_PROGRESS && ++seen == 5) {
            raw->progress.Hold();
            SetEvent(heldEvent);
        }
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_EQ(WaitForSingleObject(heldEvent, kRunTimeoutMs), WAIT_OBJECT_0);
    ASSERT_TRUE(Parked(worker->progress));
    EXPECT_EQ(sink.Count(WM_DOWNLOAD_FILES_PROGRESS), 5);
    EXPECT_EQ(sink.Count(WM_DOWNLOAD_FILES_FINISH), 0);
    // The copy runs ahead of what was reported by at most the block being reported; it is still
    // partial.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_FALSE(FileExists(entry.tempPath));
    ASSERT_TRUE(
        GetFileAttributesExW((entry.tempPath + L".partial").c_str(), GetFileExInfoStandard, &data));
    const DWORD reported = static_cast<DWORD>(Progress(sink.Messages()).back().wParam);
    EXPECT_GE(data.nFileSizeLow, reported);
    EXPECT_LE(data.nFileSizeLow, reported + BodyReader::kBlockBytes);

    sink.SetHook(nullptr);
    worker->progress.Release();
    ASSERT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_FINISH, kRunTimeoutMs));
    ASSERT_TRUE(worker.Ended(kRunTimeoutMs));
    const DWORD size = static_cast<DWORD>(body.size());
    ExpectProgress(sink.Messages(), size, size, server.Requests().size());
    EXPECT_EQ(ReadFileBytes(entry.tempPath), body);
    EXPECT_EQ(server.RequestCount("/big"), 1);
}

TEST_F(DownloadWorker, AHoldAtAnyMomentLetsNoMoreThanOneMessageThrough) {
    // A slow server, so that the hold falls in the middle of the transfer.
    const std::string body = NoiseBytes(48 * 1024, 9);
    HttpRoute slow = Serve(body);
    slow.pieceSize = 1024;
    slow.pieceDelayMs = 10;
    server.SetRoute("/slow", slow);
    const UpdateFileEntry entry = Entry(L"Bin\\slow.bin", "/slow", Md5Of(body), 48 * 1024);
    Worker worker(sink.window(), {entry});
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_PROGRESS, kRunTimeoutMs, 3));

    worker->progress.Hold();
    const int atHold = sink.Count(WM_DOWNLOAD_FILES_PROGRESS);
    ASSERT_TRUE(Parked(worker->progress));
    const int afterHold = sink.Count(WM_DOWNLOAD_FILES_PROGRESS);
    // The worker may have passed its wait and be on its way into the send when the hold began;
    // that one message still arrives, and then nothing.
    EXPECT_LE(afterHold - atHold, 1);
    EXPECT_TRUE(worker->progress.IsParked());
    EXPECT_EQ(sink.Count(WM_DOWNLOAD_FILES_PROGRESS), afterHold);
    EXPECT_EQ(sink.Count(WM_DOWNLOAD_FILES_FINISH), 0);
    EXPECT_LT(afterHold * 512, 48 * 1024);

    worker->progress.Release();
    ASSERT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_FINISH, kRunTimeoutMs));
    ASSERT_TRUE(worker.Ended(kRunTimeoutMs));
    ExpectProgress(sink.Messages(), 48 * 1024, 48 * 1024, server.Requests().size());
    EXPECT_EQ(ReadFileBytes(entry.tempPath), body);
}

TEST_F(DownloadWorker, AHeldWorkerStartsNoTransferAndSendsNoEndMessage) {
    const SignedBytes& code = SignedCode();
    ASSERT_FALSE(code.publisher.empty());
    const std::string skin = NoiseBytes(900, 10);
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty list" : "two entries");
        sink.Clear();
        const int updaterRequests = server.RequestCount("/updater");
        std::vector<UpdateFileEntry> entries;
        if (!empty)
            entries = {Serving(L"Bin\\Updater.exe", "/updater", code.publisher, 1),
                       Serving(L"Bin\\skin.png", "/skin", skin)};
        Worker worker(sink.window(), entries);
        HookReset hookReset{sink};
        // Held before it starts: no transfer, no end message.
        worker->progress.Hold();
        ASSERT_TRUE(worker.Start());
        ASSERT_TRUE(Parked(worker->progress));
        EXPECT_TRUE(sink.Messages().empty());
        EXPECT_EQ(server.RequestCount("/updater"), updaterRequests);

        // Held again between the two entries, from the window's handler of the hand-off.
        CUpdateThread* raw = worker.operator->();
        sink.SetHook([raw](const SinkMessage& message) {
            if (message.id == WM_DOWNLOAD_FILES_UPDATER)
                raw->progress.Hold();
        });
        worker->progress.Release();
        if (!empty) {
            ASSERT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_UPDATER, kRunTimeoutMs));
            ASSERT_TRUE(Parked(worker->progress));
            EXPECT_EQ(server.RequestCount("/skin"), 0);
            EXPECT_EQ(sink.Ids().back(), WM_DOWNLOAD_FILES_UPDATER);
            worker->progress.Release();
        }
        ASSERT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_FINISH, kRunTimeoutMs));
        ASSERT_TRUE(worker.Ended(kRunTimeoutMs));
        const auto messages = sink.Messages();
        const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->files.size(), empty ? 0u : 2u);
    }
}

} // namespace

namespace {

class ResumingWorker : public DownloadWorker {
protected:
    ManualClock clock; // the floor's time, moved on by the server's slow routes
    // A worker whose transfers run on the test's clock, with a floor window of 2 s.
    void OnTheClock(Worker& worker, DWORD minSpeed) {
        worker->http.clock = &clock;
        worker->http.minSpeed = minSpeed;
        worker->http.floorWindowMs = 2000;
    }
    // A file served as nginx serves one: ranges, a strong ETag.
    HttpRoute Ranged(const std::string& body, const std::string& etag = "\"v1\"") {
        HttpRoute route = Serve(body);
        route.ranges = true;
        route.etag = etag;
        return route;
    }
    std::vector<HttpRequestRecord> RequestsFor(const std::string& path) {
        EXPECT_TRUE(server.WaitUntilIdle(10000));
        std::vector<HttpRequestRecord> found;
        for (const HttpRequestRecord& request : server.Requests())
            if (request.path == path)
                found.push_back(request);
        return found;
    }
    long long BytesSent(const std::string& path) {
        long long sent = 0;
        for (const HttpRequestRecord& request : RequestsFor(path))
            sent += request.bodyBytesSent;
        return sent;
    }
};

// A connection that breaks every 40,000 bytes: each try goes on where the last broke off, the
// file arrives in four, and every byte is sent once.
TEST_F(ResumingWorker, TriesGoOnWhereTheLastBrokeOff) {
    const std::string body = NoiseBytes(150000, 40);
    HttpRoute route = Ranged(body);
    route.closeAfterBytes = 40000;
    server.SetRoute("/big", route);
    const UpdateFileEntry entry = Entry(L"Data\\big.bin", "/big", Md5Of(body), 150000);
    Worker worker(sink.window(), {entry});
    const auto messages = RunToEnd(worker);

    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    ASSERT_TRUE(finished);
    EXPECT_EQ(Names(finished->files), std::vector<std::wstring>{L"Data\\big.bin"});
    EXPECT_TRUE(ReadFileBytes(entry.tempPath) == body);
    EXPECT_FALSE(FileExists(PartialOf(entry)));
    EXPECT_FALSE(FileExists(RecordOf(entry)));
    const auto requests = RequestsFor("/big");
    ASSERT_EQ(requests.size(), 4u);
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].status, 206);
        EXPECT_EQ(requests[i].Header("Range"), "bytes=" + std::to_string(40000 * i) + "-");
    }
    EXPECT_EQ(BytesSent("/big"), 150000);
    ExpectProgress(messages, 150000, 150000, server.Requests().size());
    EXPECT_EQ(ErrorRecords(), 0);
}

// A server that ignores ranges sends the whole file every time: a try that gets through
// installs it, each try before it having started from zero.
TEST_F(ResumingWorker, AServerThatIgnoresRangesStillInstallsWhenOneTryGetsThrough) {
    const std::string body = NoiseBytes(90000, 41);
    HttpRoute cut = Serve(body);
    cut.etag = "\"v1\"";
    cut.closeAfterBytes = 50000;
    HttpRoute whole = cut;
    whole.closeAfterBytes = -1;
    HttpRoute route = cut;
    route.thenServe = {cut, cut, cut, whole};
    server.SetRoute("/f", route);
    const UpdateFileEntry entry = Entry(L"Data\\f.bin", "/f", Md5Of(body), 90000);
    Worker worker(sink.window(), {entry});
    const auto messages = RunToEnd(worker);

    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    ASSERT_TRUE(finished);
    EXPECT_EQ(Names(finished->files), std::vector<std::wstring>{L"Data\\f.bin"});
    EXPECT_TRUE(ReadFileBytes(entry.tempPath) == body);
    const auto requests = RequestsFor("/f");
    ASSERT_EQ(requests.size(), 5u);
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_TRUE(requests[i].HasHeader("Range")); // asked for, and never given
        EXPECT_EQ(requests[i].status, 200);
    }
    ExpectProgress(messages, 90000, 4 * 50000 + 90000, server.Requests().size());
}

// The file changes on the server between two tries. An honest server sends the new one whole;
// one that keeps the ETag splices the two, and the whole copy's verification throws it away:
// either way no copy made of two files is ever handed on, and the next try starts from zero.
TEST_F(ResumingWorker, AChangedFileIsNeverSpliced) {
    const std::string old = NoiseBytes(100000, 42);
    const std::string changed = NoiseBytes(100000, 43);
    struct Case {
        const char* name;
        std::string changedEtag;
        bool installed; // the manifest's file comes back after the change
    } cases[] = {
        {"a new ETag, the old file back later", "\"v2\"", true},
        {"the ETag kept, the old file back later", "\"v1\"", true},
        {"a new ETag for good", "\"v2\"", false},
        {"the ETag kept for good", "\"v1\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.Clear();
        const std::string path = "/changing" + std::to_string(&c - cases);
        HttpRoute first = Ranged(old);
        first.closeAfterBytes = 30000;
        HttpRoute replaced = Ranged(changed, c.changedEtag);
        HttpRoute back = Ranged(old);
        first.thenServe = {replaced};
        if (c.installed)
            first.thenServe.push_back(back);
        server.SetRoute(path, first);
        const UpdateFileEntry entry = Entry(
            L"Data\\changing" + std::to_wstring(&c - cases) + L".bin", path, Md5Of(old), 100000);
        Worker worker(sink.window(), {entry});
        const auto messages = RunToEnd(worker);

        const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->files.size(), c.installed ? 1u : 0u);
        if (c.installed) {
            EXPECT_TRUE(ReadFileBytes(entry.tempPath) == old);
        } else {
            EXPECT_FALSE(FileExists(entry.tempPath));
        }
        const auto requests = RequestsFor(path);
        ASSERT_EQ(requests.size(), c.installed ? 3u : 5u);
        EXPECT_EQ(requests[1].Header("If-Range"), "\"v1\"");
        // A new ETag: the whole new file. The same: the rest of the new one, spliced.
        EXPECT_EQ(requests[1].status, c.changedEtag == "\"v1\"" ? 206 : 200);
        // After a copy that did not verify, never a range again.
        for (size_t i = 2; i < requests.size(); ++i)
            EXPECT_FALSE(requests[i].HasHeader("Range")) << i;
    }
}

// What a stopped or killed run left is resumed by the next one when its record names this very
// URL and length; anything else is deleted and the file fetched whole.
TEST_F(ResumingWorker, ACopyAnEarlierRunLeftIsResumedWhenItsRecordStillHolds) {
    const std::string body = NoiseBytes(200000, 44);
    CSha256 hash;
    ASSERT_TRUE(hash.Update(body.data(), body.size()));
    const std::string sha = hash.FinishHex().value_or("");
    ASSERT_EQ(sha.size(), 64u);
    struct Case {
        const char* name;
        std::string path;      // the route, under which the entry is served
        std::string keptBytes; // the partial copy
        std::string recordUrl; // "" for the entry's own
        std::string length;    // in the record
        std::string validator; // in the record
        long long entrySize;
        bool asked;   // the request went on from the copy
        bool resumed; // and the server agreed
    } cases[] = {
        {"all as it was", "/a", body.substr(0, 70000), "", "200000", "\"v1\"", 200000, true, true},
        {"no Size in the manifest", "/b", body.substr(0, 70000), "", "200000", "\"v1\"", 0, true,
         true},
        {"another URL", "/c", body.substr(0, 70000), "http://127.0.0.1:1/c", "200000", "\"v1\"",
         200000, false, false},
        {"another length", "/d", body.substr(0, 70000), "", "200001", "\"v1\"", 200000, false,
         false},
        {"a longer copy than the length", "/e", body + "x", "", "200000", "\"v1\"", 200000, false,
         false},
        {"an empty copy", "/f", "", "", "200000", "\"v1\"", 200000, false, false},
        {"a changed file on the server", "/g", body.substr(0, 70000), "", "200000", "\"v0\"",
         200000, true, false},
        {"no validator, a named URL", "/o/" + sha, body.substr(0, 70000), "", "200000", "", 200000,
         true, true},
        {"no validator", "/h", body.substr(0, 70000), "", "200000", "", 200000, false, false},
        {"a record that is no record", "/i", body.substr(0, 70000), "", "2e5", "\"v1\"", 200000,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.Clear();
        server.SetRoute(c.path, Ranged(body));
        UpdateFileEntry entry =
            Entry(L"Data\\kept " + Widen(c.name) + L".bin", c.path, Md5Of(body), c.entrySize);
        if (c.path.rfind("/o/", 0) == 0)
            entry.sha256 = sha;
        ASSERT_TRUE(tree.PutTemp(L"Data\\kept " + Widen(c.name) + L".bin.partial", c.keptBytes));
        const std::string url = c.recordUrl.empty() ? Narrow(entry.url) : c.recordUrl;
        ASSERT_TRUE(WriteFileBytes(RecordOf(entry), "QOVA-partial 1\r\nUrl=" + url +
                                                        "\r\nLength=" + c.length +
                                                        "\r\nValidator=" + c.validator + "\r\n"));
        Worker worker(sink.window(), {entry});
        const auto messages = RunToEnd(worker);

        const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->files.size(), 1u);
        EXPECT_TRUE(ReadFileBytes(entry.tempPath) == body);
        EXPECT_FALSE(FileExists(PartialOf(entry)));
        EXPECT_FALSE(FileExists(RecordOf(entry)));
        const auto requests = RequestsFor(c.path);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].HasHeader("Range"), c.asked);
        EXPECT_EQ(requests[0].status, c.resumed ? 206 : 200);
        if (c.asked) {
            EXPECT_EQ(requests[0].Header("Range"), "bytes=70000-");
            EXPECT_EQ(requests[0].Header("If-Range"), c.validator);
            EXPECT_EQ(requests[0].HasHeader("If-Range"), !c.validator.empty());
        }
        // Only what was fetched counts as progress.
        const DWORD fetched = c.resumed ? 130000 : 200000;
        ExpectProgress(messages, static_cast<DWORD>(c.entrySize), fetched,
                       server.Requests().size());
    }
}

// A trickle fails each try at the floor; every try goes on from the copy, which is kept with
// its record for a later run, and the entry fails with a record naming the rate. A later run
// at a fair speed finishes it.
TEST_F(ResumingWorker, ATrickleFailsAtTheFloorAndItsCopyIsKeptForALaterRun) {
    const std::string body = NoiseBytes(100000, 45);
    HttpRoute trickle = Ranged(body);
    trickle.pieceSize = 100;
    trickle.clock = &clock;
    trickle.pieceTakesMs = 200;
    server.SetRoute("/slow", trickle);
    const UpdateFileEntry entry = Entry(L"Data\\slow.bin", "/slow", Md5Of(body), 100000);
    {
        Worker worker(sink.window(), {entry});
        OnTheClock(worker, 1024);
        const auto messages = RunToEnd(worker);
        const SinkMessage* failed = FindMessage(messages, WM_DOWNLOAD_FILES_ERROR);
        ASSERT_TRUE(failed);
        EXPECT_EQ(Names(failed->files), std::vector<std::wstring>{L"Data\\slow.bin"});
    }
    const auto requests = RequestsFor("/slow");
    ASSERT_EQ(requests.size(), 5u);
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_TRUE(requests[i].HasHeader("Range")) << i;
    EXPECT_EQ(
        CountLogRecords(Log(), L"Download slower than 1024 bytes/s for 2 s : " + entry.tempPath),
        1);
    EXPECT_FALSE(FileExists(entry.tempPath));
    const long long kept = static_cast<long long>(ReadFileBytes(PartialOf(entry)).size());
    const long long sentBefore = BytesSent("/slow");
    EXPECT_GT(kept, 0);
    // All that arrived but the block of each try that found the floor broken.
    EXPECT_LE(kept, sentBefore);
    EXPECT_TRUE(ReadFileBytes(PartialOf(entry)) == body.substr(0, static_cast<size_t>(kept)));
    ASSERT_TRUE(FileExists(RecordOf(entry)));

    // The next run (or a Retry) finds the server mended.
    server.SetRoute("/slow", Ranged(body));
    sink.Clear();
    Worker again(sink.window(), {entry});
    const auto messages = RunToEnd(again);
    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->files.size(), 1u);
    EXPECT_TRUE(ReadFileBytes(entry.tempPath) == body);
    EXPECT_EQ(RequestsFor("/slow").back().Header("Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(BytesSent("/slow"), sentBefore + 100000 - kept);
}

// While the window holds the worker for the stop question, the floor's clock stands still: a
// fair transfer held for longer than a whole window (five minutes pass meanwhile) still
// finishes.
TEST_F(ResumingWorker, TheStopQuestionsHoldDoesNotCountAgainstTheFloor) {
    const std::string body = NoiseBytes(60000, 46);
    HttpRoute fair = Serve(body);
    fair.pieceSize = 1024;
    fair.clock = &clock;
    fair.pieceTakesMs = 100;
    server.SetRoute("/fair", fair);
    const UpdateFileEntry entry = Entry(L"Data\\fair.bin", "/fair", Md5Of(body), 60000);
    Worker worker(sink.window(), {entry});
    OnTheClock(worker, 2000);
    // Held once a whole window has run (20 KB at 10 KB/s).
    UniqueKernelHandle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HookReset reset{sink};
    sink.SetHook([&](const SinkMessage& message) {
        if (message.id == WM_DOWNLOAD_FILES_PROGRESS && message.wParam >= 30000 &&
            WaitForSingleObject(held.get(), 0) != WAIT_OBJECT_0) {
            worker->progress.Hold();
            SetEvent(held.get());
        }
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_EQ(WaitForSingleObject(held.get(), kRunTimeoutMs), WAIT_OBJECT_0);
    clock.Advance(5 * 60 * 1000);
    worker->progress.Release();
    ASSERT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_FINISH, kRunTimeoutMs));
    ASSERT_TRUE(worker.Ended(kRunTimeoutMs));
    const auto messages = sink.Messages();
    const SinkMessage* finished = FindMessage(messages, WM_DOWNLOAD_FILES_FINISH);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->files.size(), 1u);
    EXPECT_EQ(server.RequestCount("/fair"), 1);
    EXPECT_EQ(ErrorRecords(), 0);
}

} // namespace

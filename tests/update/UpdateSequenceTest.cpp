// The update sequence driven by a test host: a real window on this thread receives the real
// workers' messages and passes them on; questions are answered from a script.

#include "update/UpdateSequence.h"

#include "base/Log.h"
#include "base/UniqueHandle.h"
#include "tests/support/HttpServer.h"
#include "tests/support/InstallTree.h"
#include "tests/support/LogFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "update/manifest/ManifestWriter.h"
#include "update/manifest/Md5.h"
#include "update/trust/CodeSignature.h"
#include "update/download/UpdateThread.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

class TestHost : public IUpdateHost {
public:
    TestHost() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &TestHost::WindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"UpdateSequenceTestHost";
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(0, L"UpdateSequenceTestHost", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~TestHost() { DestroyWindow(window_); }

    CUpdateSequence* sequence = nullptr;
    std::vector<int> progress;
    std::vector<bool> stopButton;
    std::vector<std::wstring> questions; // text keys, in order
    std::deque<int> answers;             // given to the questions in order
    std::vector<std::wstring> starts;    // "path|arguments"
    int endRuns = 0;
    // Runs while a question is open, as the question's own message loop would dispatch
    // whatever arrives meanwhile (a worker's message, a close request).
    std::function<void()> duringQuestion;
    // Sees each worker message first; true keeps it from the sequence.
    std::function<bool(UINT, WPARAM, LPARAM)> intercept;

    HWND HostWindow() override { return window_; }
    void ShowProgress(int percent) override { progress.push_back(percent); }
    void EnableStopButton(bool enabled) override { stopButton.push_back(enabled); }
    int AskQuestion(const wchar_t*, const wchar_t* textKey, UINT) override {
        questions.push_back(textKey);
        if (auto during = std::exchange(duringQuestion, nullptr))
            during();
        if (answers.empty())
            return IDCANCEL;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void StartProgram(const std::wstring& path, const std::wstring& arguments) override {
        starts.push_back(path + L"|" + arguments);
    }
    void EndRun() override { ++endRuns; }

    // Pumps this thread's messages until the run has ended (or the time-out).
    bool RunUntilEnd(DWORD timeoutMs = 30000) {
        return PumpUntil([this] { return endRuns > 0; }, timeoutMs);
    }
    bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 30000) {
        const DWORD start = GetTickCount();
        while (!done() && GetTickCount() - start < timeoutMs) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
        }
        return done();
    }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* host = reinterpret_cast<TestHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (host && host->sequence && message >= WM_USER) {
            if (!host->intercept || !host->intercept(message, wParam, lParam))
                host->sequence->OnWorkerMessage(message, wParam, lParam);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    HWND window_ = nullptr;
};

struct UpdateSequenceTest : testing::Test {
    InstallTree tree;
    HttpServer server;
    TestHost host;
    CUpdateSequence sequence{host, server.Url("/QOVA/Info.xml")};
    std::vector<ManifestItem> items;

    void SetUp() override {
        SetLogConfig(L"Updater.exe", tree.logDir());
        sequence.moduleDir = tree.bin();
        host.sequence = &sequence;
    }

    void Serve(const std::wstring& path, const std::string& bytes) {
        const std::string route = MakeFileUrl("/files", Narrow(path));
        HttpRoute file;
        file.body = bytes;
        server.SetRoute(route, file);
        items.push_back({Narrow(path),
                         Narrow(server.Url(route)),
                         Md5Of(bytes),
                         static_cast<long long>(bytes.size()),
                         false,
                         {}});
        HttpRoute manifest;
        manifest.body = WriteManifest(items, std::nullopt);
        server.SetRoute("/QOVA/Info.xml", manifest);
    }
    void Run() {
        sequence.OnWindowReady();
        sequence.OnStartTimer();
        ASSERT_TRUE(host.RunUntilEnd());
    }
    std::wstring Qova(const wchar_t* arguments) const {
        return tree.bin() + L"QOVA.exe|" + arguments;
    }
    // An entry of the install with no file in UpdateTemp\: its installation fails.
    UpdateFileEntry Entry(const std::wstring& relative) const {
        UpdateFileEntry entry;
        entry.relativePath = relative;
        entry.installedPath = tree.Path(relative);
        entry.tempPath = tree.TempPath(relative);
        return entry;
    }
    int Records(const std::wstring& text) const {
        return CountLogRecords(ReadLogRecords(tree.logDir()), text);
    }
    // Delivers a worker message with a list, as the worker would send it.
    void Deliver(UINT message, std::vector<UpdateFileEntry> list) {
        sequence.OnWorkerMessage(message, reinterpret_cast<WPARAM>(&list), 0);
    }
};

// Reserves the address space in ever smaller pieces down to a size smaller than any thread's
// stack, so that creating a thread fails for real (error 8); released when the object goes.
// What is left stays for the heap and the log.
class AddressSpaceFull {
public:
    AddressSpaceFull() {
        reserved_.reserve(4096);
        for (SIZE_T piece = SIZE_T{256} << 20; piece >= kSmallest; piece /= 2)
            while (reserved_.size() < reserved_.capacity()) {
                void* p = VirtualAlloc(nullptr, piece, MEM_RESERVE, PAGE_NOACCESS);
                if (!p)
                    break;
                reserved_.push_back(p);
            }
    }
    ~AddressSpaceFull() {
        for (void* p : reserved_)
            VirtualFree(p, 0, MEM_RELEASE);
    }
    AddressSpaceFull(const AddressSpaceFull&) = delete;
    AddressSpaceFull& operator=(const AddressSpaceFull&) = delete;

private:
    static constexpr SIZE_T kSmallest = 256 * 1024;
    std::vector<void*> reserved_;
};

TEST_F(UpdateSequenceTest, NothingToUpdateShowsFiveThenHundredAndStartsTheProgram) {
    Run();
    EXPECT_EQ(host.progress, (std::vector<int>{5, 100}));
    EXPECT_EQ(host.stopButton, (std::vector<bool>{true, false}));
    EXPECT_EQ(host.starts, std::vector<std::wstring>{Qova(L"")});
    EXPECT_EQ(sequence.exitMode, ExitLaunch);
    EXPECT_TRUE(
        LogHasInOrder(ReadLogRecords(tree.logDir()),
                      {L"StartCheck", L"WM_CHECK_UPDATE_FINISH", L"StartDownLoad",
                       L"WM_DOWNLOAD_FILES_FINISH", L"StartReplace", L"WM_REPLACE_FILES_FINISH"}));
}

TEST_F(UpdateSequenceTest, DownloadProgressArithmetic) {
    struct Case {
        unsigned written, expected;
        std::vector<int> shown;
    } cases[] = {
        {95, 190, {52}},
        {5, 0, {}},                 // nothing expected: nothing shown
        {47000000, 94000000, {52}}, // above 45 MB: still exact
        {4000000000u, 4000000000u, {100}},
        {300, 100, {100}}, // repeated transfers count more: held at 100
        {0, 100, {5}},
    };
    for (const Case& c : cases) {
        TestHost freshHost;
        CUpdateSequence fresh(freshHost, L"http://127.0.0.1:1/QOVA/Info.xml");
        fresh.OnWorkerMessage(WM_DOWNLOAD_FILES_PROGRESS, c.written, c.expected);
        EXPECT_EQ(freshHost.progress, c.shown) << c.written << " of " << c.expected;
    }
    // The same value twice reaches the window once.
    sequence.OnWorkerMessage(WM_DOWNLOAD_FILES_PROGRESS, 10, 100);
    sequence.OnWorkerMessage(WM_DOWNLOAD_FILES_PROGRESS, 101, 1000); // 14 again
    sequence.OnWorkerMessage(WM_DOWNLOAD_FILES_PROGRESS, 20, 100);
    EXPECT_EQ(host.progress, (std::vector<int>{14, 24}));
}

TEST_F(UpdateSequenceTest, DownloadFailureRetriedThenCancelled) {
    Serve(L"Data\\a.txt", "aaa");
    HttpRoute missing;
    missing.status = 404;
    server.SetRoute(MakeFileUrl("/files", "Data\\a.txt"), missing);
    host.answers = {IDRETRY, IDCANCEL};
    Run();
    EXPECT_EQ(host.questions,
              (std::vector<std::wstring>{L"file_download_error", L"file_download_error"}));
    EXPECT_EQ(server.RequestCount(MakeFileUrl("/files", "Data\\a.txt")), 10);
    EXPECT_EQ(host.starts, std::vector<std::wstring>{Qova(L"NoUpdateCheck")});
    // The stop button came on again for the retry's download run.
    EXPECT_EQ(host.stopButton, (std::vector<bool>{true, false, true, false}));
}

// The bar takes every value a download run reaches, from few messages; a retry's run starts
// again from its first piece, although the bar still shows where the failed run ended.
TEST_F(UpdateSequenceTest, TheBarTakesEveryValueOfEachDownloadRun) {
    const std::string good(600000, 'g');
    const std::string late(300000, 'l');
    Serve(L"Data\\good.bin", good);
    Serve(L"Data\\late.bin", late);
    const std::string lateRoute = MakeFileUrl("/files", "Data\\late.bin");
    HttpRoute missing;
    missing.status = 404;
    server.SetRoute(lateRoute, missing);
    host.answers = {IDRETRY};
    host.duringQuestion = [&] {
        HttpRoute served;
        served.body = late;
        server.SetRoute(lateRoute, served);
    };
    int messages = 0;
    host.intercept = [&](UINT message, WPARAM, LPARAM) {
        messages += message == WM_DOWNLOAD_FILES_PROGRESS;
        return false;
    };
    Run();
    EXPECT_EQ(host.questions, std::vector<std::wstring>{L"file_download_error"});
    EXPECT_EQ(tree.Read(L"Data\\late.bin"), late);

    std::vector<int> expected{5}; // the check
    for (int percent = 6; percent <= 600000 * 95 / 900000 + 5; ++percent)
        expected.push_back(percent);
    for (int percent = 5; percent <= 100; ++percent)
        expected.push_back(percent);
    expected.push_back(100); // the replacement's end
    EXPECT_EQ(host.progress, expected);
    // About 1,760 pieces: a message for each value and at most one more for each transfer's end.
    EXPECT_LE(messages, static_cast<int>(expected.size()) + 7);
}

TEST_F(UpdateSequenceTest, LateMessagesAfterTheEndStartNothing) {
    Run();
    const size_t starts = host.starts.size();
    std::vector<UpdateFileEntry> list(1);
    sequence.OnWorkerMessage(WM_CHECK_UPDATE_FINISH, 0, 0);
    sequence.OnWorkerMessage(WM_DOWNLOAD_FILES_FINISH, reinterpret_cast<WPARAM>(&list), 0);
    int handOff = 0;
    sequence.OnWorkerMessage(WM_DOWNLOAD_FILES_UPDATER, reinterpret_cast<WPARAM>(&handOff), 0);
    sequence.OnStartTimer();
    sequence.OnCloseRequest();
    sequence.OnStopClicked();
    EXPECT_EQ(host.starts.size(), starts);
    EXPECT_EQ(host.endRuns, 1);
    EXPECT_EQ(handOff, 1) << "a download still going after the end is told to stop";
    EXPECT_TRUE(sequence.pendingInstalls.empty());
}

TEST_F(UpdateSequenceTest, CloseDuringTheReplacementWaitsForItsEnd) {
    // A copy that fails: without the close request the run would ask whether to retry.
    UpdateFileEntry missing;
    missing.relativePath = L"Data\\gone.txt";
    missing.installedPath = tree.Path(missing.relativePath);
    missing.tempPath = tree.TempPath(missing.relativePath);
    std::vector<UpdateFileEntry> fetched{missing};
    sequence.OnWindowReady();
    sequence.OnWorkerMessage(WM_DOWNLOAD_FILES_FINISH, reinterpret_cast<WPARAM>(&fetched), 0);
    // The replacement worker waits in its first send until this thread pumps messages.
    sequence.OnCloseRequest();
    EXPECT_EQ(host.endRuns, 0);
    EXPECT_TRUE(host.starts.empty());
    ASSERT_TRUE(host.RunUntilEnd());
    EXPECT_EQ(host.starts, std::vector<std::wstring>{Qova(L"NoUpdateCheck")});
    EXPECT_TRUE(host.questions.empty());
    EXPECT_EQ(sequence.replaceFailures.size(), 1u);
    EXPECT_TRUE(
        LogHasInOrder(ReadLogRecords(tree.logDir()),
                      {L"StartReplace", L"WM_REPLACE_FILES_ERROR", L"WM_REPLACE_FILES_FINISH"}));
}

TEST_F(UpdateSequenceTest, UpdaterWaitingVerifiedHandsOverButAnUntrustedCopyIsNotStarted) {
    // The new updater already lies in UpdateTemp\ (the check put it in pendingInstalls), but
    // this copy is not signed by our publisher: the main program starts instead.
    ASSERT_TRUE(tree.PutTemp(L"Bin\\Updater.exe", "not a signed program"));
    UpdateFileEntry updater;
    updater.isUpdater = 1;
    std::vector<UpdateFileEntry> waiting{updater};
    sequence.OnWindowReady();
    sequence.OnWorkerMessage(WM_CHECK_UPDATE_TEMP_FILES, reinterpret_cast<WPARAM>(&waiting), 0);
    std::vector<UpdateFileEntry> none;
    sequence.OnWorkerMessage(WM_DOWNLOAD_FILES_FINISH, reinterpret_cast<WPARAM>(&none), 0);
    EXPECT_EQ(sequence.exitMode, ExitHandOff);
    EXPECT_EQ(tree.Read(L"Bin\\New Updater.exe"), "not a signed program");
    EXPECT_EQ(host.starts, std::vector<std::wstring>{Qova(L"NoUpdateCheck")});
    EXPECT_EQ(CountLogRecords(ReadLogRecords(tree.logDir()), L"StartReplace"), 0);
}

// A New Updater.exe an earlier run left, signed by our own publisher, is never started in place
// of the copy this run failed to make: it is deleted first, and when neither the delete nor the
// copy works the main program starts without its update check.
TEST_F(UpdateSequenceTest, OnlyTheCopyThisRunMadeIsHandedOver) {
    wchar_t self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::wstring stale = tree.bin() + L"New Updater.exe";
    const std::wstring source = tree.bin() + L"..\\UpdateTemp\\Bin\\Updater.exe";
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "the stale copy is held open" : "the stale copy can go");
        ASSERT_TRUE(CopyFileW(self, stale.c_str(), FALSE));
        ASSERT_TRUE(IsTrustedCode(stale));
        // Another program reads it without sharing: it can be neither deleted nor replaced.
        UniqueFileHandle holder;
        if (held)
            holder.reset(CreateFileW(stale.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_EQ(static_cast<bool>(holder), held);
        host.starts.clear();
        CUpdateSequence run{host, server.Url("/QOVA/Info.xml")};
        run.moduleDir = tree.bin();
        host.sequence = &run;
        UpdateFileEntry updater;
        updater.isUpdater = 1;
        std::vector<UpdateFileEntry> waiting{updater}, none;
        run.OnWindowReady();
        run.OnWorkerMessage(WM_CHECK_UPDATE_TEMP_FILES, reinterpret_cast<WPARAM>(&waiting), 0);
        run.OnWorkerMessage(WM_DOWNLOAD_FILES_FINISH, reinterpret_cast<WPARAM>(&none), 0);
        EXPECT_EQ(run.exitMode, ExitHandOff);
        EXPECT_EQ(host.starts, std::vector<std::wstring>{Qova(L"NoUpdateCheck")});
        EXPECT_EQ(FileExists(stale), held);
        EXPECT_EQ(Records(L"Updater.exe Error when replace file after kill :" + source),
                  held ? 2 : 1);
        host.sequence = &sequence;
    }
}

TEST_F(UpdateSequenceTest, SourceThatDoesNotFitEndsTheRunWithoutUpdating) {
    sequence.moduleDir = tree.bin() + std::wstring(250, L'x') + L"\\";
    sequence.OnWindowReady();
    EXPECT_TRUE(sequence.updateSources.empty());
    sequence.OnStartTimer();
    EXPECT_EQ(host.endRuns, 1);
    ASSERT_EQ(host.starts.size(), 1u);
    EXPECT_NE(host.starts[0].find(L"QOVA.exe|NoUpdateCheck"), std::wstring::npos);
    const auto log = ReadLogRecords(tree.logDir());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().level, "ERROR");
    EXPECT_EQ(server.RequestCount("/QOVA/Info.xml"), 0);
}

// A close request handled while a question is open ends the run; the answer that closes the
// question afterwards (here Retry) must start nothing.
TEST_F(UpdateSequenceTest, AnswerAfterACloseRequestStartsNothing) {
    sequence.OnWindowReady();
    host.answers = {IDRETRY};
    host.duringQuestion = [this] { sequence.OnCloseRequest(); };
    // The download question: one entry failed, the step ended.
    Deliver(WM_DOWNLOAD_FILES_ERROR, {Entry(L"Data\\a.txt")});
    Deliver(WM_DOWNLOAD_FILES_FINISH, {});
    EXPECT_EQ(host.questions, std::vector<std::wstring>{L"file_download_error"});
    EXPECT_EQ(host.starts, std::vector<std::wstring>{Qova(L"NoUpdateCheck")});
    EXPECT_EQ(Records(L"StartDownLoad"), 0);
    EXPECT_EQ(host.endRuns, 1);
}

TEST_F(UpdateSequenceTest, RetryOfTheReplacementAfterACloseRequestStartsNothing) {
    sequence.OnWindowReady();
    host.answers = {IDRETRY};
    host.duringQuestion = [this] { sequence.OnCloseRequest(); };
    Deliver(WM_DOWNLOAD_FILES_FINISH, {Entry(L"Data\\gone.txt")});
    ASSERT_TRUE(host.RunUntilEnd());
    EXPECT_EQ(host.questions, std::vector<std::wstring>{L"file_replace_error"});
    EXPECT_EQ(host.starts, std::vector<std::wstring>{Qova(L"NoUpdateCheck")});
    EXPECT_EQ(Records(L"StartReplace"), 1) << "a second replacement was started after the end";
}

// The stop question is open when the download step's last message arrives (the worker had
// passed its hold already); the answer decides what follows.
TEST_F(UpdateSequenceTest, StopQuestionOpenWhenTheDownloadEnds) {
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDNO ? "No" : "Yes");
        InstallTree install;
        HttpServer files;
        TestHost stopHost;
        CUpdateSequence run(stopHost, files.Url("/QOVA/Info.xml"));
        run.moduleDir = install.bin();
        stopHost.sequence = &run;
        SetLogConfig(L"Updater.exe", install.logDir());
        HttpRoute file;
        file.body = "new data";
        files.SetRoute("/files/a.txt", file);
        HttpRoute manifest;
        manifest.body = WriteManifest(
            {{"Data\\a.txt", Narrow(files.Url("/files/a.txt")), Md5Of("new data"), 8, false, {}}},
            std::nullopt);
        files.SetRoute("/QOVA/Info.xml", manifest);

        bool asked = false;
        stopHost.intercept = [&](UINT message, WPARAM wParam, LPARAM lParam) {
            if (message != WM_DOWNLOAD_FILES_FINISH || asked)
                return false;
            asked = true;
            stopHost.answers = {answer};
            stopHost.duringQuestion = [&run, wParam, lParam] {
                run.OnWorkerMessage(WM_DOWNLOAD_FILES_FINISH, wParam, lParam);
            };
            run.OnStopClicked();
            return true;
        };
        run.OnWindowReady();
        run.OnStartTimer();
        ASSERT_TRUE(stopHost.RunUntilEnd());
        EXPECT_EQ(stopHost.questions, std::vector<std::wstring>{L"want_to_stop_update"});
        const auto log = ReadLogRecords(install.logDir());
        if (answer == IDNO) {
            // The step had ended: the run goes on to the replacement and installs the file.
            EXPECT_EQ(stopHost.starts, std::vector<std::wstring>{install.bin() + L"QOVA.exe|"});
            EXPECT_EQ(install.Read(L"Data\\a.txt"), "new data");
        } else {
            EXPECT_EQ(stopHost.starts,
                      std::vector<std::wstring>{install.bin() + L"QOVA.exe|NoUpdateCheck"});
            EXPECT_EQ(CountLogRecords(log, L"StartReplace"), 0);
            EXPECT_FALSE(install.Exists(L"Data\\a.txt"));
        }
        EXPECT_EQ(stopHost.endRuns, 1);
        SetLogConfig(L"Updater.exe", tree.logDir());
    }
}

// A close request while the stop question holds the download ends the run at once, whatever
// the question's answer then is.
TEST_F(UpdateSequenceTest, CloseRequestDuringTheStopQuestion) {
    const std::string big(200000, 'b');
    Serve(L"Data\\big.bin", big);
    HttpRoute slow;
    slow.body = big;
    slow.pieceSize = 4096;
    slow.pieceDelayMs = 5;
    server.SetRoute(MakeFileUrl("/files", "Data\\big.bin"), slow);
    host.answers = {IDNO};
    bool asked = false;
    host.intercept = [&](UINT message, WPARAM, LPARAM) {
        if (message != WM_DOWNLOAD_FILES_PROGRESS || asked)
            return false;
        asked = true;
        host.duringQuestion = [this] { sequence.OnCloseRequest(); };
        sequence.OnStopClicked();
        return true;
    };
    Run();
    EXPECT_EQ(host.questions, std::vector<std::wstring>{L"want_to_stop_update"});
    EXPECT_EQ(host.starts, std::vector<std::wstring>{Qova(L"NoUpdateCheck")});
    EXPECT_EQ(host.endRuns, 1);
    EXPECT_EQ(Records(L"StartReplace"), 0);

    // The held worker ends with the process in the program; here it is let go and waited for.
    CUpdateThread* worker = sequence.downloadWorker;
    ASSERT_NE(worker, nullptr);
    worker->progress.Release();
    EXPECT_TRUE(host.PumpUntil(
        [&] { return WaitForSingleObject(worker->GetThreadHandle(), 0) == WAIT_OBJECT_0; }));
    EXPECT_EQ(host.starts.size(), 1u);
}

// A worker whose thread cannot be created takes its step's failure path with an ERROR record,
// so the run still ends and a close request never waits for a step that does not run.
TEST_F(UpdateSequenceTest, WorkerThatCannotStartTakesItsStepsFailurePath) {
    // No thread of the check, the download or the replacement: as if nothing was found.
    sequence.OnWindowReady();
    {
        AddressSpaceFull full;
        sequence.OnStartTimer();
    }
    EXPECT_EQ(host.starts, std::vector<std::wstring>{Qova(L"")});
    EXPECT_TRUE(host.questions.empty());
    const auto log = ReadLogRecords(tree.logDir());
    EXPECT_TRUE(LogHasInOrder(log, {L"the check thread could not be started",
                                    L"the download thread could not be started",
                                    L"the replacement thread could not be started"}));
    for (const LogFileRecord& record : log)
        if (record.text.find(L"could not be started") != std::wstring::npos) {
            EXPECT_EQ(record.level, "ERROR");
        }
}

TEST_F(UpdateSequenceTest, DownloadThatCannotStartAsksAsForAFailedDownload) {
    sequence.OnWindowReady();
    Deliver(WM_CHECK_UPDATE_NEW_FILES, {Entry(L"Data\\a.txt")});
    {
        AddressSpaceFull full;
        sequence.OnWorkerMessage(WM_CHECK_UPDATE_FINISH, 0, 0);
    }
    EXPECT_EQ(host.questions, std::vector<std::wstring>{L"file_download_error"});
    EXPECT_EQ(host.starts, std::vector<std::wstring>{Qova(L"NoUpdateCheck")});
    EXPECT_EQ(sequence.downloadWorker, nullptr);
}

TEST_F(UpdateSequenceTest, ReplacementThatCannotStartLetsACloseRequestEndTheRun) {
    sequence.OnWindowReady();
    host.answers = {IDRETRY};
    host.duringQuestion = [this] { sequence.OnCloseRequest(); };
    {
        AddressSpaceFull full;
        Deliver(WM_DOWNLOAD_FILES_FINISH, {Entry(L"Data\\a.txt")});
    }
    EXPECT_EQ(host.questions, std::vector<std::wstring>{L"file_replace_error"});
    EXPECT_EQ(sequence.replaceFailures.size(), 1u);
    EXPECT_EQ(host.starts, std::vector<std::wstring>{Qova(L"NoUpdateCheck")});
    EXPECT_EQ(host.endRuns, 1);
}

// A file the release dropped goes with the first replacement step, and only when that step
// installs every file: after a failed step and its retry nothing is removed, and the next run,
// which finds the release installed, removes it.
TEST_F(UpdateSequenceTest, DroppedFilesGoOnlyWithAStepThatInstallsEverything) {
    const std::string dropped = "a library the release dropped";
    ASSERT_TRUE(tree.Put(L"Bin\\Old.dll", dropped));
    ASSERT_TRUE(tree.Put(L"Bin\\notes.txt", "old notes"));
    Serve(L"Bin\\notes.txt", "new notes");
    HttpRoute manifest;
    manifest.body = SignedManifest(
        WriteManifest(items, std::nullopt, std::string("4"), {{"Bin\\Old.dll", Md5Of(dropped)}}));
    ASSERT_FALSE(manifest.body.empty());
    server.SetRoute("/QOVA/Info.xml", manifest);
    // The first copy fails while another program holds the file; the retry finds it free.
    UniqueFileHandle held(CreateFileW(tree.Path(L"Bin\\notes.txt").c_str(), GENERIC_READ, 0,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    host.answers = {IDRETRY};
    host.duringQuestion = [&held] { held.reset(); };
    Run();
    EXPECT_EQ(host.questions, std::vector<std::wstring>{L"file_replace_error"});
    EXPECT_EQ(tree.Read(L"Bin\\notes.txt"), "new notes");
    EXPECT_EQ(tree.Read(L"Bin\\Old.dll"), dropped);
    EXPECT_EQ(Records(L"Removed, the release dropped it"), 0);

    TestHost nextHost;
    CUpdateSequence next(nextHost, server.Url("/QOVA/Info.xml"));
    next.moduleDir = tree.bin();
    nextHost.sequence = &next;
    next.OnWindowReady();
    next.OnStartTimer();
    ASSERT_TRUE(nextHost.RunUntilEnd());
    EXPECT_TRUE(nextHost.questions.empty());
    EXPECT_FALSE(tree.Exists(L"Bin\\Old.dll"));
    EXPECT_EQ(Records(L"Removed, the release dropped it : " + tree.bin() + L"..\\Bin\\Old.dll"), 1);
}

} // namespace

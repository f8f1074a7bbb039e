// The real, signed Updater.exe in a temporary install, against a release on the test server.

#include "tests/e2e/UpdaterRun.h"

#include "base/UniqueHandle.h"
#include "tests/support/HostCommand.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/ServerProgram.h"
#include "tests/support/TempDir.h"
#include "update/manifest/ManifestWriter.h"
#include "update/trust/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

std::string Bytes(const std::string& seed, size_t size) {
    std::string bytes;
    while (bytes.size() < size)
        bytes += seed + std::to_string(bytes.size()) + "\n";
    bytes.resize(size);
    return bytes;
}

// Records whose text is exactly this (the program name tells the two updaters apart).
int CountExactRecords(const std::vector<LogFileRecord>& log, const std::wstring& text) {
    int count = 0;
    for (const LogFileRecord& record : log)
        count += record.text == text;
    return count;
}

HttpRoute NotFound() {
    HttpRoute route;
    route.status = 404;
    return route;
}

// The native caption of the updater's window once it shows ("dlg_updater" translated), or
// "(no window)".
std::wstring UpdaterCaption(DWORD processId) {
    HWND window = WaitForWindow(processId, L"Updater");
    if (!window)
        return L"(no window)";
    wchar_t caption[64] = L"";
    GetWindowTextW(window, caption, 64);
    return caption;
}

// The question box of the updater: waits for it and clicks a button. A question after a failed
// download comes once every entry had its five tries, each with a signature check: on a busy
// machine that is tens of seconds.
void Answer(DWORD processId, int button, int buttons, DWORD timeoutMs = 90000) {
    HWND box = WaitForWindow(processId, L"MessageBoxWnd", timeoutMs);
    ASSERT_NE(box, nullptr) << "no question was asked";
    const POINT at = MessageBoxButton(box, button, buttons);
    ClickAt(box, at.x, at.y);
}

TEST_F(UpdaterRun, NothingToUpdateStartsTheMainProgram) {
    Release(L"Bin\\QOVA.exe", tree.Read(L"Bin\\QOVA.exe"));
    Publish();
    StartUpdater();
    EXPECT_EQ(UpdaterCaption(updater.dwProcessId), L"QOVA Updater"); // from the language file
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    const auto log = Log();
    EXPECT_TRUE(LogHasInOrder(log, {L"NORMALVERSION", L"Start loop"}));
    EXPECT_TRUE(LogHasInOrder(log, {L"StartCheck", L"WM_CHECK_UPDATE_FINISH", L"StartDownLoad",
                                    L"WM_DOWNLOAD_FILES_FINISH", L"StartReplace",
                                    L"WM_REPLACE_FILES_FINISH"}));
    EXPECT_EQ(CountLogRecords(log, L"Updater.exe Start loop"), 1);
}

TEST_F(UpdaterRun, ManifestUnreachableStartsTheMainProgramNormally) {
    ASSERT_TRUE(DeleteFileW(tree.Path(L"Bin\\Language\\en_us.txt").c_str()));
    StartUpdater(); // no route for the manifest: 404
    EXPECT_EQ(UpdaterCaption(updater.dwProcessId), L"dlg_updater"); // no language file: the key
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_EQ(server.RequestCount("/QOVA/Info.xml"), 1);
}

// A manifest whose head trickles in, a byte every 5 s (each well within the read time-out), ends
// the check at the head bound of the real 60 s, and the main program starts as after a check
// that found nothing. The one test of the suite that waits the program's own bound.
TEST_F(UpdaterRun, AManifestHeadThatNeverEndsEndsTheRunAfterTheBound) {
    HttpRoute trickle;
    trickle.headByteDelayMs = 5000;
    server.SetRoute("/QOVA/Info.xml", trickle);
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater(150000));
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_EQ(server.RequestCount("/QOVA/Info.xml"), 1);
    EXPECT_EQ(CountLogRecords(Log(), L"Updater.exe Manifest not fetched : " +
                                         server.Url("/QOVA/Info.xml") +
                                         L" : no answer head within 60 s"),
              1);
}

// The manifest may install a language file, and every start reads it: one far too large for
// the updater (here 1 GiB, sparse) is ignored with a record, and the run goes on.
TEST_F(UpdaterRun, ALanguageFileTooLargeIsIgnoredAndTheRunGoesOn) {
    {
        UniqueFileHandle file(CreateFileW(tree.Path(L"Bin\\Language\\en_us.txt").c_str(),
                                          GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        const char line[] = "dlg_updater=Too large\r\n";
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), line, sizeof line - 1, &written, nullptr));
        LARGE_INTEGER end;
        end.QuadPart = 1LL << 30;
        ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file.get()));
    }
    Release(L"Bin\\QOVA.exe", tree.Read(L"Bin\\QOVA.exe"));
    Publish();
    StartUpdater();
    EXPECT_EQ(UpdaterCaption(updater.dwProcessId), L"dlg_updater");
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    const auto log = Log();
    EXPECT_EQ(CountLogRecords(log, L"Language file larger than 16 MiB, ignored : "), 1);
    EXPECT_TRUE(
        LogHasInOrder(log, {L"Language\\en_us.txt", L"Start loop", L"WM_REPLACE_FILES_FINISH"}));
}

TEST_F(UpdaterRun, InstallsNewChangedAndWaitingFilesOverARunningProgram) {
    const std::string qova2 = SignedBuild(L"stub-qova.exe", 2, Signer::Publisher);
    const std::string map = Bytes("map", 70000);
    const std::string language = "dlg_updater=QOVA Updater 2\r\n";
    const std::string waiting = Bytes("waiting", 3000);
    Release(L"Bin\\QOVA.exe", qova2);
    Release(L"Data\\Maps\\World map.bin", map);
    Release(L"Bin\\Language\\en_us.txt", language);
    Release(L"Data\\Ready.txt", waiting);
    ASSERT_TRUE(tree.PutTemp(L"Data\\Ready.txt", waiting)); // verified already: not fetched
    Publish(std::string("QOVA 2.0"));
    StartRunningQova();

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(2));
    EXPECT_EQ(Starts(), (Strings{"--stay", ""})); // ours, then the updater's
    for (const ManifestItem& item : items)
        EXPECT_EQ(InstalledMd5(Widen(item.path)), item.checksum) << item.path;
    EXPECT_EQ(server.RequestCount(RoutePath(L"Data\\Ready.txt")), 0);
    EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "QOVA 2.0");
    EXPECT_FALSE(tree.Exists(L"UpdateTemp\\Bin\\QOVA.exe"));
    const auto log = Log();
    EXPECT_EQ(CountLogRecords(log, L"kill before replace : "), 1);
    EXPECT_TRUE(LogHasInOrder(log, {L"CheckTempFile IN server : ", L"WM_CHECK_UPDATE_TEMP_FILES"}));
}

TEST_F(UpdaterRun, DownloadFailureRetriedAfterTheServerIsMended) {
    const std::string data = Bytes("data", 5000);
    Release(L"Data\\a.txt", Bytes("a", 1000));
    Release(L"Data\\b.txt", data);
    Publish();
    server.SetRoute(RoutePath(L"Data\\b.txt"), NotFound());

    StartUpdater();
    HWND box = WaitForWindow(updater.dwProcessId, L"MessageBoxWnd");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(server.RequestCount(RoutePath(L"Data\\b.txt")), 5);
    HttpRoute mended;
    mended.body = data;
    server.SetRoute(RoutePath(L"Data\\b.txt"), mended);
    const POINT retry = MessageBoxButton(box, 0, 2);
    ClickAt(box, retry.x, retry.y);

    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_EQ(server.RequestCount(RoutePath(L"Data\\a.txt")), 1);
    EXPECT_EQ(server.RequestCount(RoutePath(L"Data\\b.txt")), 6);
    EXPECT_EQ(tree.Read(L"Data\\b.txt"), data);
    EXPECT_EQ(tree.Read(L"Data\\a.txt"), Bytes("a", 1000));
}

TEST_F(UpdaterRun, DownloadFailureCancelledStartsWithoutUpdateCheck) {
    Release(L"Data\\b.txt", "b");
    Publish();
    server.SetRoute(RoutePath(L"Data\\b.txt"), NotFound());
    StartUpdater();
    Answer(updater.dwProcessId, 1, 2);
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{"NoUpdateCheck"});
    EXPECT_FALSE(tree.Exists(L"Data\\b.txt"));
}

// A data file held open without sharing by another program cannot be replaced.
struct HeldFile {
    HANDLE file;
    explicit HeldFile(const std::wstring& path)
        : file(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    void Release() {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    ~HeldFile() { Release(); }
};

TEST_F(UpdaterRun, ReplacementFailureRetriedAfterTheFileIsFreed) {
    ASSERT_TRUE(tree.Put(L"Data\\held.txt", "old"));
    Release(L"Data\\held.txt", "new contents");
    Release(L"Data\\free.txt", "free");
    Publish();
    HeldFile held(tree.Path(L"Data\\held.txt"));
    ASSERT_NE(held.file, INVALID_HANDLE_VALUE);

    StartUpdater();
    HWND box = WaitForWindow(updater.dwProcessId, L"MessageBoxWnd");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(tree.Read(L"Data\\free.txt"), "free");
    held.Release();
    const POINT retry = MessageBoxButton(box, 0, 2);
    ClickAt(box, retry.x, retry.y);

    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_EQ(tree.Read(L"Data\\held.txt"), "new contents");
    EXPECT_EQ(CountLogRecords(Log(), L"Error when replace file : "), 1);
}

TEST_F(UpdaterRun, ReplacementFailureCancelledStartsWithoutUpdateCheck) {
    ASSERT_TRUE(tree.Put(L"Data\\held.txt", "old"));
    Release(L"Data\\held.txt", "new contents");
    Publish();
    HeldFile held(tree.Path(L"Data\\held.txt"));
    StartUpdater();
    Answer(updater.dwProcessId, 1, 2);
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{"NoUpdateCheck"});
    held.Release();
    EXPECT_EQ(tree.Read(L"Data\\held.txt"), "old");
}

TEST_F(UpdaterRun, NewUpdaterHandsOverAndTheCopyInstallsEverything) {
    const std::string updater2 = SignedBuild(L"Updater.exe", 2, Signer::Publisher);
    const std::string qova2 = SignedBuild(L"stub-qova.exe", 2, Signer::Publisher);
    Release(L"Bin\\Updater.exe", updater2, true);
    Release(L"Bin\\QOVA.exe", qova2);
    Release(L"Data\\c.txt", "c");
    Publish();

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    // The first process installed nothing: the copy does it all, then starts QOVA.exe.
    ASSERT_TRUE(WaitForStarts(1));
    for (int i = 0; i < 200 && CountProcesses(tree.Path(L"Bin\\New Updater.exe")) > 0; ++i)
        Sleep(50);
    EXPECT_EQ(Starts(), Strings{""});
    for (const ManifestItem& item : items)
        EXPECT_EQ(InstalledMd5(Widen(item.path)), item.checksum) << item.path;
    EXPECT_EQ(tree.Read(L"Bin\\New Updater.exe"), updater2);

    const auto log = Log();
    EXPECT_TRUE(LogHasInOrder(
        log, {L"Updater.exe start_newUpdater", L"Updater.exe WM_DOWNLOAD_FILES_UPDATER"}));
    EXPECT_EQ(CountExactRecords(log, L"Updater.exe StartReplace"), 0) << "first process installed";
    EXPECT_EQ(CountLogRecords(log, L"New Updater.exe Start loop"), 1);
    EXPECT_EQ(CountLogRecords(log, L"New Updater.exe start_newUpdater"), 0);
    EXPECT_EQ(CountLogRecords(log, L"New Updater.exe StartReplace"), 1);
    // The updater's file came over once; the copy found it waiting, verified.
    EXPECT_EQ(server.RequestCount(RoutePath(L"Bin\\Updater.exe")), 1);
}

TEST_F(UpdaterRun, CodeOfAnotherPublisherIsNeverInstalledOrStarted) {
    const std::string foreignUpdater = SignedBuild(L"Updater.exe", 3, Signer::Other);
    const std::string foreignQova = SignedBuild(L"stub-qova.exe", 3, Signer::Other);
    Release(L"Bin\\Updater.exe", foreignUpdater, true);
    Release(L"Bin\\QOVA.exe", foreignQova);
    Publish();
    const std::string installedQova = tree.Read(L"Bin\\QOVA.exe");

    StartUpdater();
    Answer(updater.dwProcessId, 1, 2); // download failed: Cancel
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{"NoUpdateCheck"});
    EXPECT_FALSE(tree.Exists(L"Bin\\New Updater.exe"));
    EXPECT_EQ(tree.Read(L"Bin\\QOVA.exe"), installedQova);
    EXPECT_EQ(server.RequestCount(RoutePath(L"Bin\\QOVA.exe")), 5);
    EXPECT_FALSE(tree.Exists(L"UpdateTemp\\Bin\\QOVA.exe"));
}

// The part after the last slash of "Bin\QOVA.exe/." is no executable's name, but Windows opens
// Bin\QOVA.exe for it. Code offered so is not fetched, not installed and not started; the run
// installs the rest and starts the program it had.
TEST_F(UpdaterRun, UnsignedCodeBehindADotSegmentIsNeitherInstalledNorStarted) {
    const std::string installedQova = tree.Read(L"Bin\\QOVA.exe");
    // Unsigned, and it would keep running for a minute if it were started.
    const std::string unsignedProgram = ReadFileBytes(BuiltFile(L"sleeper.exe"));
    ASSERT_FALSE(unsignedProgram.empty());
    const std::wstring hostile[] = {L"Bin\\QOVA.exe/.", L"Bin\\Codec.dll/."};
    Release(hostile[0], unsignedProgram);
    // A library signed, but by another publisher.
    Release(hostile[1], SignedBuild(L"stub-qova.exe", 4, Signer::Other));
    Release(L"Data\\notes.txt", "notes");
    Publish();

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    EXPECT_EQ(tree.Read(L"Bin\\QOVA.exe"), installedQova);
    // The program it had records its start and ends; the unsigned one would still run.
    ASSERT_TRUE(WaitForStarts(1, 10000));
    EXPECT_EQ(Starts(), Strings{""});
    Sleep(500);
    EXPECT_EQ(CountProcesses(tree.Path(L"Bin\\QOVA.exe")), 0);
    EXPECT_FALSE(tree.Exists(L"UpdateTemp\\Bin\\QOVA.exe"));
    EXPECT_FALSE(tree.Exists(L"Bin\\Codec.dll"));
    EXPECT_FALSE(tree.Exists(L"UpdateTemp\\Bin\\Codec.dll"));
    for (const std::wstring& path : hostile)
        EXPECT_EQ(server.RequestCount(RoutePath(path)), 0) << Narrow(path);
    EXPECT_EQ(tree.Read(L"Data\\notes.txt"), "notes");
}

// Devices, one file named twice, and folders separated by forward slashes: only what the
// manifest may name is installed, the first entry of a file decides, and the run ends by itself
// without a question.
TEST_F(UpdaterRun, DevicesDuplicatesAndSlashesInTheManifest) {
    const std::wstring refused[] = {L"Bin\\COM1", L"Bin\\AUX.txt", L"data/DUP.TXT",
                                    L"DATA/Same.txt"};
    Release(refused[0], "port");
    Release(refused[1], "aux");
    Release(L"Data/New/Deep/x.bin", "deep");
    Release(L"Data\\dup.txt", "first");
    Release(refused[2], "second");
    Release(L"Data\\same.txt", "same");
    Release(refused[3], "same");
    Publish();

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    for (const std::wstring& path : refused)
        EXPECT_EQ(server.RequestCount(RoutePath(path)), 0) << Narrow(path);
    EXPECT_EQ(tree.Read(L"Data\\New\\Deep\\x.bin"), "deep");
    EXPECT_EQ(tree.Read(L"Data\\dup.txt"), "first");
    EXPECT_EQ(tree.Read(L"Data\\same.txt"), "same");
    const auto log = Log();
    EXPECT_TRUE(LogHasInOrder(log, {L"Duplicate entry dropped : data/DUP.TXT",
                                    L"Duplicate entry dropped : DATA/Same.txt"}));
    int errors = 0;
    for (const LogFileRecord& record : log)
        errors += record.level == "ERROR";
    EXPECT_EQ(errors, 2); // the two duplicates, and no failed download or installation
}

// An install under a folder that the ANSI code page cannot name: current files are left alone,
// a waiting copy verifies, and only the changed file is fetched.
struct InstallOutsideTheCodePage : UpdaterRun {
    InstallOutsideTheCodePage() : UpdaterRun(L"\u674e \u6570\u636e") {}
};

TEST_F(InstallOutsideTheCodePage, CurrentFilesStayAndCopiesVerify) {
    const std::string map = Bytes("map", 20000), ready = Bytes("ready", 3000);
    Release(L"Bin\\QOVA.exe", tree.Read(L"Bin\\QOVA.exe"));
    Release(L"Bin\\Language\\en_us.txt", tree.Read(L"Bin\\Language\\en_us.txt"));
    Release(L"Data\\\u5730\u56fe.bin", map);
    Release(L"Data\\Ready.txt", ready);
    ASSERT_TRUE(tree.PutTemp(L"Data\\Ready.txt", ready));
    Publish();

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    for (const ManifestItem& item : items)
        EXPECT_EQ(InstalledMd5(Widen(item.path)), item.checksum) << item.path;
    EXPECT_EQ(server.RequestCount(RoutePath(L"Data\\\u5730\u56fe.bin")), 1);
    for (const wchar_t* current :
         {L"Bin\\QOVA.exe", L"Bin\\Language\\en_us.txt", L"Data\\Ready.txt"})
        EXPECT_EQ(server.RequestCount(RoutePath(current)), 0) << Narrow(current);
    EXPECT_TRUE(LogHasInOrder(Log(), {L"CheckTempFile IN server : ", L"WM_REPLACE_FILES_FINISH"}));
}

// A download slow enough to ask the stop question in its middle.
struct SlowRelease : UpdaterRun {
    void SetUp() override {
        UpdaterRun::SetUp();
        Release(L"Data\\big.bin", Bytes("big", 400000));
        Publish();
        HttpRoute slow;
        slow.body = Bytes("big", 400000);
        slow.pieceSize = 8192;
        slow.pieceDelayMs = 100; // about 5 s in all
        server.SetRoute(RoutePath(L"Data\\big.bin"), slow);
    }
    void ClickStop() {
        HWND window = WaitForWindow(updater.dwProcessId, L"Updater");
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(server.WaitForRequests(RoutePath(L"Data\\big.bin"), 1, 20000));
        Sleep(500);
        ClickAt(window, 307, 13);
    }
};

TEST_F(SlowRelease, StopQuestionAnsweredNoContinuesToTheEnd) {
    StartUpdater();
    ClickStop();
    Answer(updater.dwProcessId, 1, 2); // No
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_EQ(tree.Read(L"Data\\big.bin"), Bytes("big", 400000));
}

TEST_F(SlowRelease, StopQuestionAnsweredYesStartsWithoutUpdateCheck) {
    StartUpdater();
    ClickStop();
    Answer(updater.dwProcessId, 0, 2); // Yes
    ASSERT_TRUE(WaitForUpdater(20000));
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{"NoUpdateCheck"});
    EXPECT_FALSE(tree.Exists(L"Data\\big.bin"));
}

TEST_F(UpdaterRun, CloseDuringTheCheckStartsWithoutUpdateCheck) {
    HttpRoute slowManifest;
    slowManifest.body = "<Update/>";
    slowManifest.pieceDelayMs = 3000;
    server.SetRoute("/QOVA/Info.xml", slowManifest);
    StartUpdater();
    HWND window = WaitForWindow(updater.dwProcessId, L"Updater");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(server.WaitForRequests("/QOVA/Info.xml", 1, 20000));
    // Alt+F4 on the update window, from the keyboard.
    SetForegroundWindow(window);
    Sleep(200);
    INPUT keys[4]{};
    for (INPUT& key : keys)
        key.type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[3].ki.wVk = VK_MENU;
    keys[1].ki.wVk = keys[2].ki.wVk = VK_F4;
    keys[2].ki.dwFlags = keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(4, keys, sizeof(INPUT));
    ASSERT_TRUE(WaitForUpdater(20000));
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{"NoUpdateCheck"});
}

// A manifest that arrives after a few seconds: the first run is busy meanwhile.
struct SlowManifest : UpdaterRun {
    void SetUp() override {
        UpdaterRun::SetUp();
        HttpRoute slow;
        slow.body = "<Update/>";
        slow.pieceDelayMs = 3000;
        server.SetRoute("/QOVA/Info.xml", slow);
    }
    void StartFirst() {
        StartUpdater();
        ASSERT_NE(WaitForWindow(updater.dwProcessId, L"Updater"), nullptr);
        ASSERT_TRUE(server.WaitForRequests("/QOVA/Info.xml", 1, 20000));
    }
};

TEST_F(SlowManifest, SecondUpdaterOfTheInstallEndsAtOnceAndStartsNothing) {
    StartFirst();
    DWORD secondId = 0;
    HANDLE second = StartOther(tree.Path(L"Bin\\Updater.exe"), L"", &secondId);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(WaitForSingleObject(second, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(WindowsOf(secondId, L"Updater").empty());
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    Sleep(500);
    EXPECT_EQ(Starts(), Strings{""}); // the first run's start, once
    EXPECT_EQ(server.RequestCount("/QOVA/Info.xml"), 1);
    const auto log = Log();
    EXPECT_EQ(CountExactRecords(
                  log, L"Updater.exe Another update of this install is running: nothing started"),
              1);
    EXPECT_EQ(CountLogRecords(log, L"Updater.exe Start loop"), 1);
}

// The new updater copy is started by a run just before that run ends: it waits for it, then
// runs the whole update itself.
TEST_F(SlowManifest, HandOffCopyWaitsForTheRunThatStartedIt) {
    ASSERT_TRUE(tree.Put(L"Bin\\New Updater.exe", tree.Read(L"Bin\\Updater.exe")));
    StartFirst();
    HANDLE copy = StartOther(tree.Path(L"Bin\\New Updater.exe"), L"updater_as_file");
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(WaitForUpdater());
    HttpRoute quick; // the copy's own check need not wait as long
    quick.body = "<Update/>";
    server.SetRoute("/QOVA/Info.xml", quick);
    ASSERT_EQ(WaitForSingleObject(copy, 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(WaitForStarts(2));
    const auto log = Log();
    EXPECT_TRUE(LogHasInOrder(log, {L"Updater.exe WM_REPLACE_FILES_FINISH",
                                    L"New Updater.exe Start loop", L"New Updater.exe StartCheck",
                                    L"New Updater.exe WM_REPLACE_FILES_FINISH"}));
    EXPECT_EQ(CountLogRecords(log, L"nothing started"), 0);
}

// The hand-off copy runs and holds the lock as Bin\New Updater.exe: a second updater started
// meanwhile ends at once as it does beside Bin\Updater.exe, and only the copy starts QOVA.exe.
TEST_F(SlowManifest, SecondUpdaterBesideTheHandOffCopyEndsAtOnce) {
    ASSERT_TRUE(tree.Put(L"Bin\\New Updater.exe", tree.Read(L"Bin\\Updater.exe")));
    DWORD copyId = 0;
    HANDLE copy = StartOther(tree.Path(L"Bin\\New Updater.exe"), L"updater_as_file", &copyId);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(WaitForWindow(copyId, L"Updater"), nullptr);
    ASSERT_TRUE(server.WaitForRequests("/QOVA/Info.xml", 1, 20000));
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater(10000));
    EXPECT_TRUE(WindowsOf(updater.dwProcessId, L"Updater").empty());
    ASSERT_EQ(WaitForSingleObject(copy, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(WaitForStarts(1));
    Sleep(500);
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_EQ(server.RequestCount("/QOVA/Info.xml"), 1);
    const auto log = Log();
    EXPECT_EQ(CountExactRecords(
                  log, L"Updater.exe Another update of this install is running: nothing started"),
              1);
    EXPECT_EQ(CountLogRecords(log, L"not its updater"), 0);
    EXPECT_EQ(CountLogRecords(log, L"New Updater.exe Start loop"), 1);
}

// What taskkill without /F sends: the window's plain close message.
TEST_F(SlowManifest, CloseMessageEndsTheRunAndStartsTheMainProgram) {
    StartFirst();
    HWND window = WaitForWindow(updater.dwProcessId, L"Updater");
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitForUpdater(20000));
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{"NoUpdateCheck"});
}

// Any program can make the lock's name and hold its mutex. Neither an updater nor the hand-off
// copy then runs the update, but the main program is started, without an update check.
TEST_F(UpdaterRun, LockHeldByAnotherProgramStartsTheMainProgramWithoutAnUpdate) {
    Release(L"Data\\new.txt", "a file to install");
    Publish();
    ASSERT_TRUE(tree.Put(L"Bin\\New Updater.exe", tree.Read(L"Bin\\Updater.exe")));
    const std::wstring root = tree.root();
    RunningProgram squatter(tree.Path(L"Squatter.exe"), LockHolderExe(), 120000,
                            L"squat \"" + root.substr(0, root.size() - 1) + L"\"");
    ASSERT_TRUE(squatter.started());
    const struct {
        const wchar_t* program;
        const wchar_t* arguments;
    } starts[] = {{L"Updater.exe", L""}, {L"New Updater.exe", L"updater_as_file"}};
    size_t count = 0;
    for (const auto& start : starts) {
        SCOPED_TRACE(Narrow(start.program));
        DWORD id = 0;
        HANDLE process = StartOther(tree.Path(L"Bin\\") + start.program, start.arguments, &id);
        ASSERT_NE(process, nullptr);
        ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
        ASSERT_TRUE(WaitForStarts(++count));
        const auto log = Log();
        const std::wstring text =
            std::wstring(start.program) +
            L" The lock of this install is held by a program that is not its updater: QOVA.exe "
            L"started with NoUpdateCheck";
        int errors = 0;
        for (const LogFileRecord& record : log)
            errors += record.text == text && record.level == "ERROR";
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(CountLogRecords(log, std::wstring(start.program) + L" Start loop"), 0);
    }
    Sleep(500);
    EXPECT_EQ(Starts(), (Strings{"NoUpdateCheck", "NoUpdateCheck"}));
    EXPECT_EQ(server.RequestCount("/QOVA/Info.xml"), 0);
    EXPECT_FALSE(tree.Exists(L"Data\\new.txt"));
    EXPECT_FALSE(tree.Exists(L"Bin\\UpdaterLock.dat"));
}

// A kill the moment a large file is being installed leaves the installed file whole, old or
// new, never torn; the next run installs it and leaves nothing behind.
TEST_F(UpdaterRun, KillDuringALargeInstallLeavesTheFileWhole) {
    const size_t size = 8u << 20;
    const std::string oldBytes(size, 'o');
    const std::string newBytes(size, 'n');
    ASSERT_TRUE(tree.Put(L"Data\\big.bin", oldBytes));
    ASSERT_TRUE(tree.PutTemp(L"Data\\big.bin", newBytes)); // verified already: installed at once
    Release(L"Data\\big.bin", newBytes);
    Publish();
    const std::wstring target = tree.Path(L"Data\\big.bin");
    const std::wstring leftover = target + L".updater-new";
    const std::wstring copy = tree.TempPath(L"Data\\big.bin");

    StartUpdater();
    // The moment the installation has begun: the verified copy leaves the temporary folder (or,
    // copied instead, its temporary copy appears).
    bool begun = false;
    for (int i = 0; i < 20000 && !begun; ++i) {
        begun = !FileExists(copy) || FileExists(leftover);
        if (!begun)
            Sleep(1);
    }
    ASSERT_TRUE(begun);
    EXPECT_TRUE(tree.Exists(L"Bin\\UpdaterLock.dat")); // the run's lock record
    TerminateProcess(updater.hProcess, 9);
    ASSERT_EQ(WaitForSingleObject(updater.hProcess, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(tree.Exists(L"Bin\\UpdaterLock.dat")); // gone with the killed run
    const std::string installed = tree.Read(L"Data\\big.bin");
    EXPECT_TRUE(installed == oldBytes || installed == newBytes) << "the installed file is torn";
    CloseHandle(updater.hProcess);
    CloseHandle(updater.hThread);
    updater = {};

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    EXPECT_FALSE(FileExists(leftover));
    EXPECT_FALSE(FileExists(copy));
    EXPECT_TRUE(tree.Read(L"Data\\big.bin") == newBytes);
}

// The publisher signs the manifest: the real updater installs from it and remembers it, and a
// later manifest without the signature (the server rewritten) is refused like an unreadable one.
TEST_F(UpdaterRun, SignedManifestIsUsedAndAnUnsignedOneRefusedAfterIt) {
    const std::string data = Bytes("signed", 3000);
    Release(L"Data\\signed.txt", data);
    CSha256 sha256;
    sha256.Update(data.data(), data.size());
    items.back().sha256 = sha256.FinishHex().value_or("");
    HttpRoute manifest;
    manifest.body = SignedManifest(WriteManifest(items, std::string("signed notes"), "10"));
    ASSERT_FALSE(manifest.body.empty());
    server.SetRoute("/QOVA/Info.xml", manifest);
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(tree.Read(L"Data\\signed.txt"), data);
    EXPECT_EQ(tree.Read(L"Bin\\SignatureState.dat"), "SignatureSeen=1\r\nSerial=10\r\n");
    CloseHandle(updater.hProcess);
    CloseHandle(updater.hThread);
    updater = {};

    Release(L"Data\\rewritten.txt", "from whoever rewrote the server");
    Publish(std::string("rewritten notes"));
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(2));
    EXPECT_EQ(Starts(), (Strings{"", ""}));
    EXPECT_FALSE(tree.Exists(L"Data\\rewritten.txt"));
    EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "signed notes");
    EXPECT_EQ(CountLogRecords(Log(), L"Updater.exe Manifest refused : not signed, and this install "
                                     L"has accepted a signed manifest before"),
              1);
}

// Our publisher's exact subject from a CA nobody trusts, which Wine's own chain policy lets
// through: a program signed with it is fetched but never installed or started, and a manifest
// signed with it, with the highest Serial there is, neither replaces the settings nor burns the
// install's memory of the serials it accepted.
TEST_F(UpdaterRun, ForgedPublisherCertificateInstallsAndStartsNothing) {
    const std::string forgedQova = SignedBuild(L"stub-qova.exe", 5, Signer::Forged);
    ASSERT_FALSE(forgedQova.empty());
    Release(L"Bin\\QOVA.exe", forgedQova);
    Publish();
    const std::string installedQova = InstalledMd5(L"Bin\\QOVA.exe");
    StartUpdater();
    Answer(updater.dwProcessId, 1, 2); // download failed: Cancel
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{"NoUpdateCheck"});
    EXPECT_EQ(InstalledMd5(L"Bin\\QOVA.exe"), installedQova);
    EXPECT_FALSE(tree.Exists(L"UpdateTemp\\Bin\\QOVA.exe"));
    CloseHandle(updater.hProcess);
    CloseHandle(updater.hThread);
    updater = {};

    const std::string state = "SignatureSeen=1\r\nSerial=10\r\n";
    ASSERT_TRUE(tree.Put(L"Bin\\SignatureState.dat", state));
    const std::string config = tree.Read(L"Bin\\Config.ini");
    items.clear();
    Release(L"Bin\\Config.ini", "[CONFIG]\r\nUpdateServer=http://127.0.0.1:1\r\n");
    Release(L"Bin\\QOVA.exe", forgedQova);
    HttpRoute manifest;
    manifest.body = SignedManifest(
        WriteManifest(items, std::string("forged notes"), "18446744073709551615"), Signer::Forged);
    ASSERT_FALSE(manifest.body.empty());
    server.SetRoute("/QOVA/Info.xml", manifest);
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(2));
    EXPECT_EQ(Starts(), (Strings{"NoUpdateCheck", ""}));
    EXPECT_EQ(tree.Read(L"Bin\\Config.ini"), config);
    EXPECT_EQ(InstalledMd5(L"Bin\\QOVA.exe"), installedQova);
    EXPECT_EQ(tree.Read(L"Bin\\SignatureState.dat"), state);
    EXPECT_NE(tree.Read(L"Bin\\UpdateLog.log"), "forged notes");
    EXPECT_EQ(CountLogRecords(Log(), L"Updater.exe Manifest refused : bad signature: the signer's "
                                     L"certificate is not trusted for code signing: the chain "
                                     L"does not end in a trusted root"),
              1);
}

// Every certificate of the hostile table signs a library of the release: the real updater
// fetches each, refuses each after verifying it, installs none, and records why: the rule a
// chain breaks, or how a subject differs from ours, what does not print escaped. The same
// library signed through a sound intermediate CA, one that names any usage included, is
// installed.
TEST_F(UpdaterRun, NoHostileCertificateSignsCodeThatIsInstalled) {
    const std::string library = ReadFileBytes(BuiltFile(L"probe-library.dll"));
    ASSERT_FALSE(library.empty());
    TempDir signing;
    auto signedBy = [&](const std::string& who) {
        const std::wstring path = signing.path() + Widen(who) + L".dll";
        return WriteFileBytes(path, library) && SignFileWith(path, HostileCertsDir(), who)
                   ? ReadFileBytes(path)
                   : std::string();
    };
    std::vector<std::wstring> hostile;
    for (const HostileCertificate& row : HostileCertificates()) {
        const std::string bytes = signedBy(row.name);
        ASSERT_FALSE(bytes.empty()) << row.name;
        hostile.push_back(L"Bin\\" + Widen(row.name) + L".dll");
        Release(hostile.back(), bytes);
    }
    Publish();
    StartUpdater();
    // Nineteen files of five tries each, every copy verified: the question comes late.
    Answer(updater.dwProcessId, 1, 2, 180000); // download failed: Cancel
    ASSERT_TRUE(WaitForUpdater(180000));
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{"NoUpdateCheck"});
    const std::vector<LogFileRecord> log = Log();
    for (size_t i = 0; i < hostile.size(); ++i) {
        const HostileCertificate& row = HostileCertificates()[i];
        const std::wstring& path = hostile[i];
        EXPECT_FALSE(tree.Exists(path)) << Narrow(path);
        EXPECT_FALSE(tree.Exists(L"UpdateTemp\\" + path)) << Narrow(path);
        EXPECT_EQ(server.RequestCount(RoutePath(path)), 5) << Narrow(path);
        const std::wstring why =
            row.difference ? L"signed by another publisher (" + Widen(row.difference) + L"; /O="
                           : L"the signer's certificate is not trusted for code signing: " +
                                 DescribeChainRule(row.rule);
        EXPECT_EQ(CountLogRecords(log, L"Updater.exe Download failed : " + path + L" : " + why), 1)
            << row.name;
    }
    // The whole subject, its NUL shown: no longer a text that reads as ours.
    EXPECT_EQ(CountLogRecords(log, L"; /O=Updater Test Publisher/CN=Updater Test "
                                   L"Publisher\\x00more)"),
              1);
    CloseHandle(updater.hProcess);
    CloseHandle(updater.hThread);
    updater = {};

    items.clear();
    std::vector<std::pair<std::wstring, std::string>> sound;
    for (const char* who : SoundCertificates()) {
        sound.push_back({L"Bin\\" + Widen(who) + L".dll", signedBy(who)});
        ASSERT_FALSE(sound.back().second.empty()) << who;
        Release(sound.back().first, sound.back().second);
    }
    Publish();
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(2));
    EXPECT_EQ(Starts(), (Strings{"NoUpdateCheck", ""}));
    for (const auto& [path, bytes] : sound)
        EXPECT_EQ(InstalledMd5(path), Md5Of(bytes)) << Narrow(path);
}

// The state replay of the forged manifest: an unsigned manifest, on an install that has never
// seen a signature, lists paths that would make a folder of the state or write it through a
// link to Bin\ planted in the install. Neither is fetched nor written; the first signed manifest
// is then remembered, and an older signed one replayed after it is refused.
TEST_F(UpdaterRun, NoEntryTurnsTheStateIntoAFolderOrWritesItThroughALink) {
    ASSERT_TRUE(tree.Put(L"Data\\keep.txt", "data"));
    const HostSymlink link(tree.Path(L"Data\\Programs"), tree.bin());
    ASSERT_TRUE(link.made());
    const std::string lockOut = "SignatureSeen=1\r\nSerial=18446744073709551615\r\n";
    const std::wstring hostile[] = {L"Bin\\SignatureState.dat\\x.txt",
                                    L"bin/signaturestate.dat./y/z.txt",
                                    L"Data\\Programs\\SignatureState.dat"};
    for (const std::wstring& path : hostile)
        Release(path, lockOut);
    Release(L"Data\\plain.txt", "plain");
    Publish();
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(tree.Read(L"Data\\plain.txt"), "plain");
    EXPECT_EQ(GetFileAttributesW(tree.Path(L"Bin\\SignatureState.dat").c_str()),
              INVALID_FILE_ATTRIBUTES);
    for (const std::wstring& path : hostile)
        EXPECT_EQ(server.RequestCount(RoutePath(path)), 0) << Narrow(path);
    EXPECT_EQ(CountLogRecords(Log(), L"Updater.exe Entry reaching the signature state dropped : "
                                     L"Data\\Programs\\SignatureState.dat"),
              1);
    CloseHandle(updater.hProcess);
    CloseHandle(updater.hThread);
    updater = {};

    items.clear();
    Release(L"Data\\signed.txt", "signed 10");
    HttpRoute manifest;
    manifest.body = SignedManifest(WriteManifest(items, std::string("notes 10"), "10"));
    ASSERT_FALSE(manifest.body.empty());
    server.SetRoute("/QOVA/Info.xml", manifest);
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(2));
    EXPECT_EQ(tree.Read(L"Data\\signed.txt"), "signed 10");
    EXPECT_EQ(tree.Read(L"Bin\\SignatureState.dat"), "SignatureSeen=1\r\nSerial=10\r\n");
    CloseHandle(updater.hProcess);
    CloseHandle(updater.hThread);
    updater = {};

    items.clear();
    Release(L"Data\\signed.txt", "signed 5");
    manifest.body = SignedManifest(WriteManifest(items, std::string("notes 5"), "5"));
    ASSERT_FALSE(manifest.body.empty());
    server.SetRoute("/QOVA/Info.xml", manifest);
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(3));
    EXPECT_EQ(tree.Read(L"Data\\signed.txt"), "signed 10");
    EXPECT_EQ(tree.Read(L"Bin\\SignatureState.dat"), "SignatureSeen=1\r\nSerial=10\r\n");
    EXPECT_EQ(CountLogRecords(Log(), L"Updater.exe Manifest refused : Serial 5 is lower than 10, "
                                     L"the highest accepted before"),
              1);
}

} // namespace

namespace {

// A connection that breaks every 2.5 MiB: each try goes on where the last one broke off, and
// the 6 MiB file installs with hardly a byte sent twice.
TEST_F(UpdaterRun, ADownloadCutEveryTwoAndAHalfMiBInstallsWithoutStartingOver) {
    const size_t size = 6u << 20;
    const std::string bytes = Bytes("flaky", size);
    Release(L"Data\\flaky.bin", bytes);
    Publish();
    HttpRoute route;
    route.body = bytes;
    route.ranges = true;
    route.etag = "\"flaky-1\"";
    route.closeAfterBytes = 5 << 19;
    const std::string path = RoutePath(L"Data\\flaky.bin");
    server.SetRoute(path, route);

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater(240000));
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_TRUE(tree.Read(L"Data\\flaky.bin") == bytes);
    EXPECT_FALSE(tree.Exists(L"UpdateTemp\\Data\\flaky.bin.partial"));
    EXPECT_FALSE(tree.Exists(L"UpdateTemp\\Data\\flaky.bin.partial.record"));
    long long sent = 0;
    std::vector<int> statuses;
    for (const HttpRequestRecord& request : server.Requests()) {
        if (request.path != path)
            continue;
        sent += request.bodyBytesSent;
        statuses.push_back(request.status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{200, 206, 206}));
    EXPECT_LE(sent, static_cast<long long>(size + size / 4));
}

// A run killed in the middle of a download leaves its partial copy and the record; the next
// run asks nginx for the rest only.
TEST_F(UpdaterRun, ACopyAKilledRunLeftIsResumedByTheNextRun) {
    TempDir site;
    const size_t size = 3u << 20;
    const std::string bytes = Bytes("resumed", size);
    ASSERT_TRUE(WriteFileMakingFolders(site.path() + L"files\\big.bin", bytes));
    Nginx nginx(site.path(), "1m");
    ASSERT_TRUE(nginx.Ready()) << nginx.Errors();
    ManifestItem item;
    item.path = "Data\\big.bin";
    item.url = Narrow(nginx.Server(false)) + "/files/big.bin";
    item.checksum = Md5Of(bytes);
    item.size = static_cast<long long>(size);
    items.push_back(item);
    Publish();
    const std::wstring partial = tree.TempPath(L"Data\\big.bin.partial");
    const std::wstring record = tree.TempPath(L"Data\\big.bin.partial.record");

    StartUpdater();
    // Killed once a third of the file has come.
    bool third = false;
    for (int i = 0; i < 6000 && !third; ++i) {
        third = FileSizeOf(partial) >= size / 3 && FileExists(record);
        if (!third)
            Sleep(10);
    }
    ASSERT_TRUE(third);
    TerminateProcess(updater.hProcess, 9);
    ASSERT_EQ(WaitForSingleObject(updater.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(updater.hProcess);
    CloseHandle(updater.hThread);
    updater = {};
    const long long kept = static_cast<long long>(FileSizeOf(partial));
    ASSERT_LT(kept, static_cast<long long>(size));
    EXPECT_TRUE(Starts().empty());

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater(120000));
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_TRUE(tree.Read(L"Data\\big.bin") == bytes);
    EXPECT_FALSE(FileExists(partial));
    EXPECT_FALSE(FileExists(record));
    std::vector<Nginx::Request> requests;
    for (const Nginx::Request& request : nginx.Requests())
        if (request.path == "/files/big.bin")
            requests.push_back(request);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].status, 206);
    EXPECT_EQ(requests[1].bytes, static_cast<long long>(size) - kept);
}

// A server that trickles (16 bytes a second): a stop or a close ends the run at once, without
// waiting for the transfer, and the copy so far stays for a later run.
struct TrickleRelease : UpdaterRun {
    void SetUp() override {
        UpdaterRun::SetUp();
        Release(L"Data\\trickle.bin", Bytes("trickle", 100000));
        Publish();
        HttpRoute trickle;
        trickle.body = Bytes("trickle", 100000);
        trickle.ranges = true;
        trickle.etag = "\"t1\"";
        trickle.pieceSize = 16;
        trickle.pieceDelayMs = 1000;
        server.SetRoute(RoutePath(L"Data\\trickle.bin"), trickle);
    }
    HWND Trickling() {
        HWND window = WaitForWindow(updater.dwProcessId, L"Updater");
        EXPECT_TRUE(server.WaitForRequests(RoutePath(L"Data\\trickle.bin"), 1, 20000));
        Sleep(1500);
        return window;
    }
    void ExpectEndedWithTheCopyKept() {
        // The transfer would take hours: the run did not wait for it.
        ASSERT_TRUE(WaitForUpdater(10000));
        ASSERT_TRUE(WaitForStarts(1));
        EXPECT_EQ(Starts(), Strings{"NoUpdateCheck"});
        EXPECT_FALSE(tree.Exists(L"Data\\trickle.bin"));
        EXPECT_TRUE(tree.Exists(L"UpdateTemp\\Data\\trickle.bin.partial"));
        EXPECT_TRUE(tree.Exists(L"UpdateTemp\\Data\\trickle.bin.partial.record"));
    }
};

TEST_F(TrickleRelease, StopAnsweredYesEndsTheRunAtOnce) {
    StartUpdater();
    HWND window = Trickling();
    ASSERT_NE(window, nullptr);
    ClickAt(window, 307, 13);
    Answer(updater.dwProcessId, 0, 2); // Yes
    ExpectEndedWithTheCopyKept();
}

TEST_F(TrickleRelease, CloseEndsTheRunAtOnce) {
    StartUpdater();
    HWND window = Trickling();
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    ExpectEndedWithTheCopyKept();
}

// The publisher's way: the release folder on disk, its manifest made and signed by the native
// make-manifest, checked by it against the root the clients trust, then served. What the check
// passes the real updater installs; what it refuses, naming the file and the rule, the updater
// refuses too.
struct PreflightedRelease : UpdaterRun {
    // Makes, checks and serves the release of these files; the check's report.
    std::string MakeCheckAndServe(const std::vector<std::pair<std::wstring, std::string>>& files,
                                  int expectedStatus) {
        for (const auto& [path, bytes] : files) {
            EXPECT_TRUE(WriteFileMakingFolders(folder.path() + L"release\\" + path, bytes));
            HttpRoute route;
            route.body = bytes;
            server.SetRoute(RoutePath(path), route);
        }
        const std::string pki = std::string(UPDATER_TEST_PKI_DIR) + "/";
        const std::string tool = ShellQuote(UPDATER_NATIVE_MAKE_MANIFEST);
        const std::string release = ShellQuote(UnixPath(folder.path() + L"release"));
        const std::string manifest = ShellQuote(UnixPath(folder.path() + L"Info.xml"));
        // The tool writes no manifest that its check refuses, and says why: the test writes the
        // one it serves then, as the tool would.
        std::string made;
        EXPECT_EQ(RunHostCommand(tool + " " + release + " --url-base " +
                                     ShellQuote(Narrow(server.Url("/files"))) + " --sign " +
                                     ShellQuote(pki + "publisher.crt") + " --key " +
                                     ShellQuote(pki + "publisher.key") + " --chain " +
                                     ShellQuote(pki + "publisher.chain.crt") + " --quiet -o " +
                                     manifest + " 2>&1",
                                 &made),
                  expectedStatus)
            << made;
        if (expectedStatus != 0) {
            EXPECT_NE(made.find("the manifest is not written: --check would refuse it:"),
                      std::string::npos)
                << made;
            std::vector<ManifestItem> written;
            for (const auto& [path, bytes] : files)
                written.push_back({Narrow(path),
                                   MakeFileUrl(Narrow(server.Url("/files")), Narrow(path)),
                                   Md5Of(bytes), static_cast<long long>(bytes.size()), false, ""});
            EXPECT_TRUE(WriteFileBytes(folder.path() + L"Info.xml",
                                       SignedManifest(WriteManifest(written, std::nullopt, "1"))));
        }
        std::string report;
        EXPECT_EQ(RunHostCommand(tool + " --check " + manifest + " " + release + " --trust " +
                                     ShellQuote(pki + "root.crt") + " --quiet",
                                 &report),
                  expectedStatus)
            << report;
        HttpRoute route;
        route.body = ReadFileBytes(folder.path() + L"Info.xml");
        EXPECT_FALSE(route.body.empty());
        server.SetRoute("/QOVA/Info.xml", route);
        return report;
    }

    TempDir folder;
};

TEST_F(PreflightedRelease, WhatTheCheckPassesTheUpdaterInstalls) {
    const std::string program = SignedBuild(L"stub-qova.exe", 6, Signer::Publisher);
    ASSERT_FALSE(program.empty());
    const std::string report =
        MakeCheckAndServe({{L"Bin\\QOVA.exe", program}, {L"Data\\notes.txt", "new notes"}}, 0);
    EXPECT_EQ(report, "");
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_EQ(tree.Read(L"Bin\\QOVA.exe"), program);
    EXPECT_EQ(tree.Read(L"Data\\notes.txt"), "new notes");
}

TEST_F(PreflightedRelease, WhatTheCheckRefusesTheUpdaterRefuses) {
    auto signedWith = [](const std::wstring& program, const std::string& who) {
        TempDir dir;
        const std::wstring path = dir.path() + L"code" + program.substr(program.size() - 4);
        return WriteFileBytes(path, ReadFileBytes(BuiltFile(program))) &&
                       SignFileWith(path, HostileCertsDir(), who)
                   ? ReadFileBytes(path)
                   : std::string();
    };
    const struct {
        const char* name;
        std::wstring path;
        std::string program;
        std::string line; // the report's line on it
    } cases[] = {
        {"unsigned", L"Bin\\QOVA.exe", ReadFileBytes(BuiltFile(L"stub-qova.exe")),
         "\"Bin\\QOVA.exe\": not signed; the updater installs no unsigned program or library"},
        {"self-signed with the publisher's name", L"Bin\\QOVA.exe",
         signedWith(L"stub-qova.exe", "self-signed"),
         "\"Bin\\QOVA.exe\": signed by /O=Updater Test Publisher/CN=Updater Test Publisher, but "
         "the chain does not end in a trusted root"},
        // The code test took it once: our root, our subject, but for any usage.
        {"a library signed for any usage", L"Bin\\Codec.dll",
         signedWith(L"probe-library.dll", "any-eku-leaf"),
         "\"Bin\\Codec.dll\": signed by /O=Updater Test Publisher/CN=Updater Test Publisher, but "
         "the signer's certificate is not for code signing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.program.empty());
        const std::string installed = tree.Read(c.path);
        const std::string report = MakeCheckAndServe({{c.path, c.program}}, 1);
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
        const size_t starts = Starts().size();
        StartUpdater();
        Answer(updater.dwProcessId, 1, 2); // download failed: Cancel
        ASSERT_TRUE(WaitForUpdater());
        ASSERT_TRUE(WaitForStarts(starts + 1));
        EXPECT_EQ(Starts().back(), "NoUpdateCheck");
        EXPECT_EQ(tree.Read(c.path), installed);
        EXPECT_FALSE(tree.Exists(L"UpdateTemp\\" + c.path));
        CloseHandle(updater.hProcess);
        CloseHandle(updater.hThread);
        updater = {};
    }
}

} // namespace

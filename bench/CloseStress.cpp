// Closing the real Updater.exe while its check worker reads and logs a large manifest, many times
// over: every process must end soon after it has started QOVA.exe.
//   bench_close.exe [RUNS] [--threads]
// Each run makes a fresh install (Bin\Updater.exe as built, a stub Bin\QOVA.exe that records its
// starts), serves a manifest of 6,000 entries in pieces from a loopback server, posts the
// close request to the update window 1.5 to 3.5 s after the start, and measures from the start of
// QOVA.exe to the end of the updater. A run fails when the updater has not ended 5 s after that
// start, or when a log record of the run is not whole. A hung updater is ended 30 s after
// QOVA.exe's start; with --threads the stacks of its threads (Wine's debugger) are printed first.

#include "base/ProcessEnd.h"
#include "tests/e2e/UpdaterRun.h"
#include "tests/support/HttpServer.h"
#include "tests/support/InstallTree.h"
#include "tests/support/LogFile.h"
#include "tests/support/TempDir.h"
#include "bench/BenchClock.h"
#include "bench/HostTool.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kExitLimitSeconds = 5.0;
constexpr int kEntries = 6000;

std::string LargeManifest() {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Update>\n";
    char line[256];
    for (int i = 0; i < kEntries; ++i) {
        std::snprintf(line, sizeof line,
                      "<File Path=\"Data\\file-%04d.bin\" Url=\"http://127.0.0.1:1/f/%04d\" "
                      "Size=\"10\" Checksum=\"%032x\"/>\n",
                      i, i, i + 1);
        text += line;
    }
    return text + "</Update>\n";
}

// The stacks of every thread of a hung process, from Wine's debugger, for whoever looks for the
// cause.
void PrintThreads(DWORD processId) {
    TempDir dir;
    const std::wstring out = dir.path() + L"threads.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              0, nullptr);
    std::wstring command = L"winedbg --command \"bt all\" " + std::to_wstring(processId);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = file;
    PROCESS_INFORMATION debugger{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &debugger)) {
        WaitForSingleObject(debugger.hProcess, 60000);
        CloseHandle(debugger.hProcess);
        CloseHandle(debugger.hThread);
    }
    CloseHandle(file);
    std::printf("  threads of the hung updater (process %lu):\n%s\n", processId,
                ReadFileBytes(out).c_str());
}

struct RunResult {
    bool ok = false;
    double closeAt = 0;      // seconds after the start
    double exitAfterQova = -1; // seconds from QOVA.exe's start to the updater's end
    double exitAfterClose = -1;
    int badRecords = 0;
    int checkedEntries = 0;  // "CheckNewFile" records before the end: where the close landed
    std::string problem;
};

RunResult OneRun(HttpServer& server, bool printThreads) {
    RunResult result;
    InstallTree tree;
    if (!MakeBenchInstall(tree, "http://127.0.0.1:" + std::to_string(server.port()),
                          BesideTestProgram(L"Updater.exe"))) {
        result.problem = "install not made";
        return result;
    }
    PROCESS_INFORMATION process{};
    const double start = Now();
    if (!StartInstalledUpdater(tree, process)) {
        result.problem = "not started";
        return result;
    }
    CloseHandle(process.hThread);

    result.closeAt = 1.5 + (std::rand() % 2001) / 1000.0;
    const HWND window = WaitForWindow(process.dwProcessId, L"Updater");
    while (window && Now() - start < result.closeAt)
        Sleep(1);
    if (!window)
        result.problem = "no window";
    else
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    const double closedAt = Now();

    const std::wstring starts = tree.Path(L"Bin\\starts.txt");
    double qovaAt = 0, endedAt = 0;
    while (Now() - start < 60) {
        if (qovaAt == 0 && FileExists(starts))
            qovaAt = Now();
        if (WaitForSingleObject(process.hProcess, 2) == WAIT_OBJECT_0) {
            endedAt = Now();
            break;
        }
        if (qovaAt != 0 && Now() - qovaAt > 30)
            break;
    }
    // The started program may write its record after the updater has gone.
    while (endedAt != 0 && qovaAt == 0 && Now() - endedAt < 10) {
        if (FileExists(starts))
            qovaAt = Now();
        Sleep(2);
    }
    if (endedAt == 0) {
        if (result.problem.empty())
            result.problem = qovaAt == 0 ? "hung, QOVA.exe never started" : "hung after QOVA.exe";
        if (printThreads)
            PrintThreads(process.dwProcessId);
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
    }
    CloseHandle(process.hProcess);
    if (endedAt != 0)
        result.exitAfterClose = endedAt - closedAt;
    if (qovaAt != 0 && endedAt != 0)
        result.exitAfterQova = std::max(0.0, endedAt - qovaAt);
    else if (qovaAt == 0 && result.problem.empty())
        result.problem = "QOVA.exe never started";

    for (const LogFileRecord& record : ReadLogRecords(tree.logDir())) {
        result.checkedEntries += record.text.find(L"CheckNewFile IN server") != std::wstring::npos;
        if (record.text.rfind(L"Updater.exe ", 0) != 0 ||
            record.raw.compare(record.raw.size() - 3, 3, "]\r\n") != 0)
            ++result.badRecords;
    }
    if (result.badRecords && result.problem.empty())
        result.problem = "broken log records";
    result.ok = result.problem.empty() && result.exitAfterQova <= kExitLimitSeconds;
    if (result.problem.empty() && !result.ok)
        result.problem = "slow exit";
    return result;
}

int BenchMain(int argc, wchar_t** argv) {
    int runs = 200;
    bool printThreads = false;
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--threads") == 0)
            printThreads = true;
        else
            runs = std::max(1, _wtoi(argv[i]));
    }
    const std::wstring updaterExe = BesideTestProgram(L"Updater.exe");
    const std::wstring stubExe = BesideTestProgram(L"stub-qova.exe");
    if (!FileExists(updaterExe) || !FileExists(stubExe)) {
        std::fprintf(stderr, "bench_close: Updater.exe and stub-qova.exe must be built\n");
        return 2;
    }
    std::srand(GetTickCount());

    // In turn the worker waits for slow pieces, or works through quick small ones (most of its
    // time then goes to WinINet and the heap); either way the fetch takes about 1.5 s.
    HttpServer slowServer, busyServer;
    HttpRoute manifest;
    manifest.body = LargeManifest();
    manifest.pieceSize = 8192;
    manifest.pieceDelayMs = 15;
    slowServer.SetRoute("/QOVA/Info.xml", manifest);
    manifest.pieceSize = 1024;
    manifest.pieceDelayMs = 1;
    busyServer.SetRoute("/QOVA/Info.xml", manifest);
    // And every third run the server stops sending in the middle: the worker waits in a read.
    HttpServer stalledServer;
    manifest.pieceSize = 8192;
    manifest.pieceDelayMs = 15;
    manifest.stallAfterBytes = static_cast<long long>(manifest.body.size() / 2);
    stalledServer.SetRoute("/QOVA/Info.xml", manifest);

    int failures = 0;
    int duringFetch = 0, duringLogging = 0, afterCheck = 0;
    std::vector<double> exits;
    for (int run = 1; run <= runs; ++run) {
        HttpServer& server = run % 3 == 0 ? stalledServer : run % 3 == 1 ? slowServer : busyServer;
        const RunResult r = OneRun(server, printThreads);
        if (r.exitAfterClose >= 0)
            exits.push_back(r.exitAfterClose);
        if (r.checkedEntries == 0)
            ++duringFetch;
        else if (r.checkedEntries < kEntries)
            ++duringLogging;
        else
            ++afterCheck;
        if (!r.ok) {
            ++failures;
            std::printf("run %d: close at %.3f s: %s (end %.2f s after QOVA.exe's start, %d "
                        "entries checked, %d bad records)\n",
                        run, r.closeAt, r.problem.c_str(), r.exitAfterQova, r.checkedEntries,
                        r.badRecords);
        }
        if (run % 20 == 0) {
            std::printf("%d runs, %d failed\n", run, failures);
            std::fflush(stdout);
        }
    }
    std::sort(exits.begin(), exits.end());
    std::printf("\nclose during the check, %d runs: %d failed (limit %.0f s from QOVA.exe's start "
                "to the updater's end, every log record whole)\n",
                runs, failures, kExitLimitSeconds);
    std::printf("the close came during the manifest's fetch in %d runs, while the entries were "
                "logged in %d, after the check in %d\n",
                duringFetch, duringLogging, afterCheck);
    if (!exits.empty())
        std::printf("updater's end after the close request: median %.3f s, slowest %.3f s\n",
                    exits[exits.size() / 2], exits.back());
    return failures == 0 ? 0 : 1;
}

} // namespace

// Ends as Updater.exe does, whatever threads the run left behind (base/ProcessEnd.h).
int wmain(int argc, wchar_t** argv) {
    EndProcessNow(static_cast<UINT>(BenchMain(argc, argv)));
}

// A stress run of the way our programs end, not a timing: each kind of process below is started
// RUNS times (200 by default) and given 20 s to end; one still there then has hung, is ended
// and counted.
//   bench_exit.exe [RUNS]
// The kinds:
//   runtime    two threads of this program allocate and free without pause while its main thread
//              returns into the C runtime's exit: the exit the programs no longer take, to show
//              that the run finds such a hang (not counted as a failure)
//   self       the same threads, the process ended as Updater.exe ends it (base/ProcessEnd.h)
//   check      a check worker over a small install, from a loopback server, ended the same way
//   tests      a test program of the build (the worker thread wrapper's tests, two transfers
//              through WinINet from the loopback test server), ended the same way
//   release    make-manifest.exe, the release tool's Windows build, which keeps the runtime's
//              exit: it runs one thread only, so no thread is stopped holding a lock
// The run fails when a process of the last four kinds hangs or fails.

#include "base/Log.h"
#include "base/ProcessEnd.h"
#include "tests/support/HttpServer.h"
#include "tests/support/MessageSink.h"
#include "tests/support/RunningProgram.h"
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

constexpr DWORD kEndLimitMs = 20000;
constexpr DWORD kNotEnded = 0xFFFFFFFF; // RunToEnd's answer for a process it had to end

DWORD WINAPI Churn(void* ready) {
    for (unsigned n = 0;; ++n) {
        std::vector<std::string> pieces;
        for (unsigned i = 0; i < 1000; ++i)
            pieces.emplace_back(100 + (n * 7 + i) % 5000, 'x');
        if (n == 2)
            SetEvent(ready);
    }
}

// The child of the kinds "runtime" and "self".
int ChurnChild(bool endItself) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 2; ++i)
        CloseHandle(CreateThread(nullptr, 0, Churn, ready, 0, nullptr));
    WaitForSingleObject(ready, 10000);
    if (endItself)
        EndProcessNow(0);
    return 0;
}

// The child of the kind "check": the worker's lists are still being freed on its thread while
// this one ends.
int CheckChild(const std::wstring& url, const std::wstring& installDir) {
    TempDir logDir;
    SetLogConfig(L"Updater.exe", logDir.path());
    MessageSink sink;
    if (!StartCheckWorker(url, installDir, sink.window()) ||
        !sink.WaitFor(WM_CHECK_UPDATE_FINISH, 10000))
        EndProcessNow(1);
    EndProcessNow(0);
}

struct Kind {
    const char* name;
    std::wstring command;
    bool mayHang = false;
    int hung = 0;
    int failed = 0;
    double slowest = 0;
};

int Parent(int runs) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring me = L"\"" + std::wstring(self) + L"\" ";

    // 40 installed files of 5 to 200 KB that the manifest calls outdated: the worker hashes them
    // on its helper threads and lists every one.
    TempDir install;
    std::string manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Info>\n";
    for (int i = 1; i <= 40; ++i) {
        const std::string name = "file-" + std::to_string(i) + ".bin";
        if (!WriteFileMakingFolders(install.path() + L"Bin\\Data\\" + Widen(name),
                                    std::string(i * 5000, static_cast<char>('a' + i % 26)))) {
            std::fprintf(stderr, "bench_exit: cannot write the install\n");
            return 1;
        }
        manifest += "<File Path=\"Bin\\Data\\" + name + "\" Url=\"http://127.0.0.1/QOVA/" + name +
                    "\" Size=\"1\" Checksum=\"0123456789abcdef0123456789abcdef\"/>\n";
    }
    manifest += "</Info>\n";
    CreateDirectoryW((install.path() + L"UpdateTemp").c_str(), nullptr);
    HttpServer server;
    HttpRoute route;
    route.body = manifest;
    server.SetRoute("/QOVA/Info.xml", route);
    const std::wstring folder = install.path().substr(0, install.path().size() - 1);
    TempDir output;

    Kind kinds[] = {
        {"runtime", me + L"runtime", true},
        {"self", me + L"self"},
        {"check", me + L"check \"" + server.Url("/QOVA/Info.xml") + L"\" \"" + folder + L"\""},
        {"tests",
         L"\"" + BesideTestProgram(L"test_update.exe") +
             L"\" --gtest_brief=1 --gtest_filter=ThreadWrapper.*:HttpTransferTest."
             L"GetTextReturnsTheWholeBody:HttpTransferTest.CreatesMissingFoldersOfTheTarget"},
        {"release", L"\"" + BesideTestProgram(L"make-manifest.exe") + L"\" \"" + install.path() +
                        L"Bin\" --url-base http://127.0.0.1/QOVA/ -o \"" + output.path() +
                        L"Info.xml\" --quiet"},
    };
    std::printf("each kind of process started %d times, in turn, each given %lu s to end\n\n", runs,
                kEndLimitMs / 1000);
    std::fflush(stdout);
    for (int run = 1; run <= runs; ++run) {
        for (Kind& kind : kinds) {
            const double start = Now();
            // A file of its own: one a child of an earlier run still holds cannot be opened again.
            const std::wstring printed =
                output.path() + Widen(kind.name) + L"-" + std::to_wstring(run) + L".txt";
            const DWORD code = RunToEnd(kind.command, kEndLimitMs, printed);
            DeleteFileW(printed.c_str());
            const double seconds = Now() - start;
            kind.slowest = std::max(kind.slowest, seconds);
            if (code == kNotEnded) {
                ++kind.hung;
                std::printf("run %d: %s had not ended after %.0f s: hung, ended\n", run, kind.name,
                            seconds);
            } else if (code != 0) {
                ++kind.failed;
                std::printf("run %d: %s ended with %lu\n", run, kind.name, code);
            }
        }
        if (run % 50 == 0) {
            std::printf("%d runs\n", run);
            std::fflush(stdout);
        }
    }

    bool ok = true;
    std::printf("\n%-8s %6s %6s %7s %10s\n", "kind", "runs", "hung", "failed", "slowest s");
    for (const Kind& kind : kinds) {
        std::printf("%-8s %6d %6d %7d %10.2f%s\n", kind.name, runs, kind.hung, kind.failed,
                    kind.slowest, kind.mayHang ? "  (the exit through the C runtime)" : "");
        ok = ok && (kind.mayHang || (kind.hung == 0 && kind.failed == 0));
    }
    // The control shows that the stress can catch a hang; without one, the others' zeros prove
    // nothing.
    for (const Kind& kind : kinds)
        if (kind.mayHang && kind.hung == 0)
            std::printf("\nWARNING: the control %s never hung in %d runs: this run shows no hang "
                        "could have been seen\n",
                        kind.name, runs);
    return ok ? 0 : 1;
}

int BenchMain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"runtime" || mode == L"self")
        return ChurnChild(mode == L"self");
    if (mode == L"check" && argc == 4)
        return CheckChild(argv[2], std::wstring(argv[3]) + L"\\");
    return Parent(argc > 1 ? std::max(1, _wtoi(argv[1])) : 200);
}

} // namespace

// The parent ends as Updater.exe does; the child "runtime" returns from here into the runtime.
int wmain(int argc, wchar_t** argv) {
    const int code = BenchMain(argc, argv);
    if (argc > 1 && std::wstring(argv[1]) == L"runtime")
        return code;
    EndProcessNow(static_cast<UINT>(code));
}

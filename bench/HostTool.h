#pragma once
// What the benchmarks share: a Linux command timed in a shell of its own, curl timed the same way,
// the best of several runs of our own code, the arguments and report of a digest benchmark, a
// bounded run of the benchmark itself in a process of its own, and a check worker started as the
// window starts it.

#include "base/UniqueHandle.h"
#include "bench/BenchClock.h"
#include "tests/support/HostCommand.h"
#include "tests/support/InstallTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "update/check/UpdateCheckThread.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct HostRun {
    double seconds = 0; // best run
    std::string output; // standard output of the last run
};

// Runs the command RUNS times in one shell (in `unixFolder` when given), timed there, so
// neither Wine nor the wait for the shell counts. Nothing when it failed.
inline std::optional<HostRun> TimeHostCommand(const std::string& command, int runs,
                                              const std::string& unixFolder = "") {
    TempDir dir;
    const std::string out = ShellQuote(UnixPath(dir.path() + L"out"));
    const std::string times = ShellQuote(UnixPath(dir.path() + L"times"));
    const std::string script =
        (unixFolder.empty() ? std::string() : "cd " + ShellQuote(unixFolder) + " && ") +
        "for i in $(seq " + std::to_string(runs) + "); do s=$(date +%s%N); " + command + " > " +
        out + " || exit 1; e=$(date +%s%N); echo $((e - s)) >> " + times + "; done";
    if (RunHostCommand(script) != 0)
        return std::nullopt;
    HostRun result;
    const std::string text = ReadFileBytes(dir.path() + L"times");
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const double seconds = std::atof(text.substr(at, end - at).c_str()) / 1e9;
        if (result.seconds == 0 || seconds < result.seconds)
            result.seconds = seconds;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    result.output = ReadFileBytes(dir.path() + L"out");
    return result;
}

// curl on the Linux side, timed in its own shell; the best of the runs in seconds, or 0. For
// https it trusts the test PKI's root, as the Wine prefix does.
inline double TimeCurl(const std::wstring& url, const std::wstring& target, int runs) {
    const std::string trust =
        " -4 --noproxy '*' --cacert " + ShellQuote(UnixPath(PkiFile(L"root.crt")));
    const std::optional<HostRun> run =
        TimeHostCommand("curl -s -f" + trust + " -o " + ShellQuote(UnixPath(target)) + " " +
                            ShellQuote(Narrow(url)),
                        runs);
    return run ? run->seconds : 0;
}

// An install for a whole run of the updater: `updaterExe` as Bin\Updater.exe, the stub
// Bin\QOVA.exe (which records its starts) as built beside the benchmark, and a Config.ini
// pointing at `server`.
inline bool MakeBenchInstall(const InstallTree& tree, const std::string& server,
                             const std::wstring& updaterExe) {
    return CopyFileW(updaterExe.c_str(), tree.Path(L"Bin\\Updater.exe").c_str(), FALSE) &&
           CopyFileW(BesideTestProgram(L"stub-qova.exe").c_str(),
                     tree.Path(L"Bin\\QOVA.exe").c_str(), FALSE) &&
           tree.Put(L"Bin\\Config.ini", "[CONFIG]\r\nUpdateServer=" + server + "\r\n");
}

// Starts the install's Bin\Updater.exe in the install's root, as a user's shortcut would.
inline bool StartInstalledUpdater(const InstallTree& tree, PROCESS_INFORMATION& process) {
    std::wstring command = L"\"" + tree.Path(L"Bin\\Updater.exe") + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          tree.root().c_str(), &startup, &process) != FALSE;
}

// How long a child of a benchmark may run, and how long it may take to end once it has written
// its figures: a child still there then hung on its way out. Limits, not figures.
constexpr DWORD kChildLimitMs = 30 * 60 * 1000;
constexpr DWORD kChildExitGraceMs = 30 * 1000;

// Runs this benchmark's own program again with the argument text and waits for it to end, so
// that what it measures (time, peak resident set) is its own; the child writes its figures to
// `resultFile`. A child that does not end in time is ended, and why is printed. False when it
// did not start or was ended.
inline bool RunThisProgram(const std::wstring& arguments, const std::wstring& resultFile) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const wchar_t* name = wcsrchr(self, L'\\') ? wcsrchr(self, L'\\') + 1 : self;
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
        std::fprintf(stderr, "%ls: the child %ls did not start (error %lu)\n", name,
                     arguments.c_str(), GetLastError());
        return false;
    }
    const UniqueKernelHandle process(info.hProcess), thread(info.hThread);
    const ULONGLONG start = GetTickCount64();
    ULONGLONG wroteAt = 0;
    while (WaitForSingleObject(process.get(), 100) == WAIT_TIMEOUT) {
        const ULONGLONG now = GetTickCount64();
        if (wroteAt == 0 && FileExists(resultFile))
            wroteAt = now;
        const bool hungAtExit = wroteAt != 0 && now - wroteAt > kChildExitGraceMs;
        if (!hungAtExit && now - start <= kChildLimitMs)
            continue;
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 10000);
        if (hungAtExit)
            std::fprintf(stderr,
                         "%ls: HANG: the child %ls (process %lu) wrote its figures, then had not "
                         "ended %lu s later: it hung on its way out and was ended\n",
                         name, arguments.c_str(), info.dwProcessId, kChildExitGraceMs / 1000);
        else
            std::fprintf(stderr,
                         "%ls: HANG: the child %ls (process %lu) had not ended after %lu s and was "
                         "ended\n",
                         name, arguments.c_str(), info.dwProcessId, kChildLimitMs / 1000);
        return false;
    }
    return true;
}

// A check worker for the manifest at `url`, started as the update window starts it; it reports
// to `window` and deletes itself. False when its thread could not run.
inline bool StartCheckWorker(const std::wstring& url, const std::wstring& installDir, HWND window) {
    auto* worker = new CUpdateCheckThread;
    worker->manifestUrl = url;
    worker->installDir = installDir;
    worker->tempDir = installDir + L"UpdateTemp\\";
    worker->window = window;
    if (worker->Resume())
        return true;
    delete worker;
    return false;
}

struct DigestRun {
    double seconds = 0; // best run
    std::string digest;
};

// A digest tool on a file; the digest read from what it printed ("NAME(file)= digest" or
// "digest  file"). An empty digest when the tool failed.
inline DigestRun TimeDigestTool(const std::string& tool, const std::string& unixFile, int runs,
                                std::size_t digestLength) {
    const std::optional<HostRun> run = TimeHostCommand(tool + " " + ShellQuote(unixFile), runs);
    if (!run)
        return {};
    const size_t equals = run->output.find("= ");
    return {run->seconds, equals != std::string::npos ? run->output.substr(equals + 2, digestLength)
                                                      : run->output.substr(0, digestLength)};
}

// The best of RUNS calls of our own hash, and the digest of the last; an empty digest when a
// call failed.
inline DigestRun BestOf(int runs, const std::function<std::optional<std::string>()>& hash) {
    DigestRun result;
    for (int run = 0; run < runs; ++run) {
        const double start = Now();
        const std::optional<std::string> digest = hash();
        const double seconds = Now() - start;
        if (!digest)
            return {};
        result.digest = *digest;
        if (run == 0 || seconds < result.seconds)
            result.seconds = seconds;
    }
    return result;
}

struct BenchFile {
    std::wstring path; // a Windows path the Linux tools can read too
    int runs = 3;
    double mib = 0;
};

// FILE [RUNS] of a file benchmark; nothing (after a message) when they are wrong.
inline std::optional<BenchFile> ReadBenchFileArguments(int argc, wchar_t** argv,
                                                       const char* program) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [RUNS]\n", program);
        return std::nullopt;
    }
    BenchFile file;
    file.path = argv[1];
    file.runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(file.path.c_str(), GetFileExInfoStandard, &attributes)) {
        std::fprintf(stderr, "%s: cannot read %ls\n", program, file.path.c_str());
        return std::nullopt;
    }
    file.mib =
        (static_cast<double>(attributes.nFileSizeHigh) * 4294967296.0 + attributes.nFileSizeLow) /
        (1024.0 * 1024.0);
    return file;
}

struct DigestRow {
    const char* name;
    DigestRun run;
    bool reference = false; // the first row is compared with it
    bool digest = true;     // false for a row that computes none
};

// Prints a digest benchmark: each row's time, rate and digest; the first row's time over each
// reference row's (below 1, the first is the faster); the peak resident set (VmHWM) of the
// hashing process before and after the first row; whether the digests agree. Returns the exit
// status: 1 when a row failed, a peak could not be read or the digests differ.
inline int ReportDigestBench(const char* program, const BenchFile& file,
                             const std::vector<DigestRow>& rows, SIZE_T peakBefore,
                             SIZE_T peakAfter) {
    for (const DigestRow& row : rows)
        if (row.run.digest.empty()) {
            std::fprintf(stderr, "%s: %s failed\n", program, row.name);
            return 1;
        }
    if (peakBefore == 0 || peakAfter == 0) {
        std::fprintf(stderr, "%s: the peak resident set could not be read\n", program);
        return 1;
    }
    std::printf("file: %.0f MiB, best of %d runs each, cache warm\n\n", file.mib, file.runs);
    std::printf("%-44s %8s %8s  %s\n", "tool", "seconds", "MiB/s", "digest");
    for (const DigestRow& row : rows)
        std::printf("%-44s %8.3f %8.1f  %s\n", row.name, row.run.seconds,
                    file.mib / row.run.seconds, row.run.digest.c_str());
    std::printf("\n");
    bool agree = true;
    for (const DigestRow& row : rows) {
        if (row.reference)
            std::printf("%s / %s, time: %.2f\n", rows[0].name, row.name,
                        rows[0].run.seconds / row.run.seconds);
        agree = agree && (!row.digest || row.run.digest == rows[0].run.digest);
    }
    std::printf("peak resident set (VmHWM) of this process: %.1f MiB before hashing, %.1f MiB "
                "after\n",
                peakBefore / 1048576.0, peakAfter / 1048576.0);
    std::printf("digests %s\n", agree ? "agree" : "DIFFER");
    return agree ? 0 : 1;
}

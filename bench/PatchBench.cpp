// Delta updates: the bytes a release costs through patches against whole files, the time to
// apply a patch with ApplyPatch against `zstd -d --patch-from` on the same files in the same
// run, and the memory an apply takes.
//   bench_patch.exe FOLDER [RUNS]
//   bench_patch.exe apply OLD PATCH OUT SIZE RESULT     one apply in a process of its own
// FOLDER (made by tools/bench.sh patch) holds two pairs of old and new files: updater-a.exe
// and updater-b.exe, signed builds of Updater.exe from an earlier commit and from this tree, and
// data-old.bin and data-new.bin, 256 MiB with 1 % of their 4 KiB blocks changed; and for each
// pair the patches zstd makes at its default level (NAME.patch) and at -19 (NAME.19.patch).
// Each timing is the best of RUNS (default 3), with the cache warm.

#include "base/ProcessEnd.h"
#include "update/download/UpdateThread.h"
#include "update/install/ApplyPatch.h"
#include "update/trust/FileDigest.h"
#include "update/trust/Sha256.h"

#include "bench/BenchClock.h"
#include "bench/HostTool.h"
#include "tests/support/HttpServer.h"
#include "tests/support/InstallTree.h"
#include "tests/support/MessageSink.h"
#include "tests/support/TempDir.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

double Mib(unsigned long long bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// ---- one apply, in a process of its own ------------------------------------------------------

int ApplyOnce(const std::wstring& oldFile, const std::wstring& patch, const std::wstring& out,
              unsigned long long size, const std::wstring& resultFile) {
    const double start = Now();
    const Outcome outcome = ApplyPatch(oldFile, patch, out, size);
    const double seconds = Now() - start;
    const SIZE_T peak = PeakResident();
    char line[256];
    std::snprintf(line, sizeof line, "%d %.6f %lu\n", outcome.ok() && peak > 0 ? 1 : 0, seconds,
                  static_cast<unsigned long>(peak));
    return WriteFileBytes(resultFile, line) ? 0 : 1;
}

struct ApplyRun {
    bool ok = false;
    double seconds = 0;          // best run
    unsigned long peakBytes = 0; // VmHWM of the last run's process
};

ApplyRun TimeApplyPatch(const std::wstring& oldFile, const std::wstring& patch,
                        const std::wstring& out, unsigned long long size, int runs) {
    ApplyRun result;
    TempDir dir;
    for (int run = 0; run < runs; ++run) {
        const std::wstring resultFile = dir.path() + L"result";
        DeleteFileW(resultFile.c_str());
        if (!RunThisProgram(L"apply \"" + oldFile + L"\" \"" + patch + L"\" \"" + out + L"\" " +
                                std::to_wstring(size) + L" \"" + resultFile + L"\"",
                            resultFile))
            return {};
        int ok = 0;
        double seconds = 0;
        unsigned long peak = 0;
        if (std::sscanf(ReadFileBytes(resultFile).c_str(), "%d %lf %lu", &ok, &seconds, &peak) !=
                3 ||
            !ok)
            return {};
        result.ok = true;
        if (run == 0 || seconds < result.seconds)
            result.seconds = seconds;
        result.peakBytes = peak;
    }
    return result;
}

struct ZstdRun {
    double seconds = 0;
    unsigned long long maxRssKiB = 0;
};

// `zstd -d --patch-from` on the same files, timed in its shell; then its peak resident set,
// from one more run under Python's resource accounting.
std::optional<ZstdRun> TimeZstd(const std::wstring& oldFile, const std::wstring& patch,
                                const std::wstring& out, int runs) {
    const std::string command =
        "zstd -d -qq -f --memory=1024MB --patch-from=" + ShellQuote(UnixPath(oldFile)) + " " +
        ShellQuote(UnixPath(patch)) + " -o " + ShellQuote(UnixPath(out));
    const std::optional<HostRun> timed = TimeHostCommand(command, runs);
    if (!timed)
        return std::nullopt;
    const std::string script = "import resource, subprocess, sys\n"
                               "subprocess.run(sys.argv[1], shell=True, check=True)\n"
                               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n";
    const std::optional<HostRun> measured =
        TimeHostCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(command), 1);
    if (!measured)
        return std::nullopt;
    return ZstdRun{timed->seconds, std::strtoull(measured->output.c_str(), nullptr, 10)};
}

// ---- bytes fetched, through the download worker ---------------------------------------------

struct FetchRun {
    bool verified = false;
    long long bytes = 0; // body bytes the server sent
    double seconds = 0;  // to a verified copy in UpdateTemp\, patch applied included
};

// One download worker run for the new file, installed as the old one, with or without its
// patch, against the in-process server.
FetchRun Fetch(const std::wstring& oldFile, const std::wstring& newFile, const std::wstring& patch,
               bool withPatch) {
    InstallTree tree;
    HttpServer server;
    MessageSink sink;
    const std::wstring relative = L"Bin\\file.bin";
    if (!CopyFileW(oldFile.c_str(), tree.Path(relative).c_str(), FALSE))
        return {};
    // Only what the run should fetch is served: a patch run that fell back would fail.
    HttpRoute served;
    served.body = ReadFileBytes(withPatch ? patch : newFile);
    const long long servedBytes = static_cast<long long>(served.body.size());
    server.SetRoute(withPatch ? "/patch" : "/whole", served);
    served.body = {};

    UpdateFileEntry entry;
    entry.relativePath = relative;
    entry.installedPath = tree.Path(relative);
    entry.tempPath = tree.TempPath(relative);
    entry.url = server.Url("/whole");
    entry.checksum = GetFileMd5(newFile).value_or("");
    entry.sha256 = GetFileSha256(newFile).value_or("");
    entry.size = static_cast<long long>(FileSizeOf(newFile));
    if (withPatch)
        entry.patch = UpdatePatch{server.Url("/patch"), "", servedBytes};

    auto worker = std::make_unique<CUpdateThread>();
    worker->filesToDownload = {entry};
    worker->window = sink.window();
    const double start = Now();
    if (!worker->Resume())
        return {};
    WaitForSingleObject(worker->GetThreadHandle(), INFINITE);
    FetchRun run;
    run.seconds = Now() - start;
    run.verified = worker->downloadedFiles.size() == 1;
    for (const HttpRequestRecord& request : server.Requests())
        run.bytes += request.bodyBytesSent;
    return run;
}

struct Pair {
    const char* name;
    std::wstring oldFile, newFile;
    std::wstring patch, patch19;
};

int RunBench(const std::wstring& folder, int runs) {
    const std::vector<Pair> pairs = {
        {"Updater.exe, an earlier commit's build", folder + L"updater-a.exe",
         folder + L"updater-b.exe", folder + L"updater.patch", folder + L"updater.19.patch"},
        {"256 MiB data file, 1 % of its blocks changed", folder + L"data-old.bin",
         folder + L"data-new.bin", folder + L"data.patch", folder + L"data.19.patch"},
    };
    for (const Pair& pair : pairs)
        for (const std::wstring* file : {&pair.oldFile, &pair.newFile, &pair.patch, &pair.patch19})
            if (FileSizeOf(*file) == 0) {
                std::fprintf(stderr, "bench_patch.exe: %ls is missing\n", file->c_str());
                return 1;
            }

    std::printf("Bytes fetched for a verified copy in UpdateTemp\\ (the download worker, "
                "loopback):\n\n");
    std::printf("%-46s %12s %12s %12s %8s %8s %9s %9s\n", "file", "new size", "whole", "patch",
                "share", "-19", "whole s", "patch s");
    bool failed = false;
    for (const Pair& pair : pairs) {
        const FetchRun whole = Fetch(pair.oldFile, pair.newFile, pair.patch, false);
        const FetchRun patched = Fetch(pair.oldFile, pair.newFile, pair.patch, true);
        failed = failed || !whole.verified || !patched.verified;
        std::printf("%-46s %12llu %12lld %12lld %7.2f%% %7.2f%% %9.2f %9.2f\n", pair.name,
                    FileSizeOf(pair.newFile), whole.bytes, patched.bytes,
                    100.0 * static_cast<double>(patched.bytes) / static_cast<double>(whole.bytes),
                    100.0 * static_cast<double>(FileSizeOf(pair.patch19)) /
                        static_cast<double>(FileSizeOf(pair.newFile)),
                    whole.seconds, patched.seconds);
    }

    std::printf("\nTime to apply the default-level patch, best of %d, cache warm:\n\n", runs);
    std::printf("%-46s %12s %12s %8s %16s %16s\n", "file", "ApplyPatch s", "zstd -d s", "ratio",
                "ours VmHWM MiB", "zstd maxrss MiB");
    TempDir outDir;
    for (const Pair& pair : pairs) {
        const std::wstring out = outDir.path() + L"out";
        const unsigned long long size = FileSizeOf(pair.newFile);
        const ApplyRun ours = TimeApplyPatch(pair.oldFile, pair.patch, out, size, runs);
        const std::optional<std::string> ourDigest = GetFileMd5(out);
        const std::optional<ZstdRun> zstd = TimeZstd(pair.oldFile, pair.patch, out, runs);
        const bool same =
            ourDigest && ourDigest == GetFileMd5(pair.newFile) && GetFileMd5(out) == ourDigest;
        if (!ours.ok || !zstd || !same) {
            std::fprintf(stderr, "bench_patch.exe: applying %ls failed\n", pair.patch.c_str());
            failed = true;
            continue;
        }
        std::printf("%-46s %12.3f %12.3f %8.2f %16.1f %16.1f\n", pair.name, ours.seconds,
                    zstd->seconds, ours.seconds / zstd->seconds, Mib(ours.peakBytes),
                    static_cast<double>(zstd->maxRssKiB) / 1024.0);
        DeleteFileW(out.c_str());
    }
    std::printf("\nratio: ApplyPatch's time over zstd's, below 1 the faster; ours VmHWM: the peak "
                "resident set of the\napply's process, read at its end, mapped file pages "
                "included; zstd maxrss: the same for the\ncommand line tool\n");
    return failed ? 1 : 0;
}

int BenchMain(int argc, wchar_t** argv) {
    if (argc == 7 && std::wstring(argv[1]) == L"apply")
        return ApplyOnce(argv[2], argv[3], argv[4], _wcstoui64(argv[5], nullptr, 10), argv[6]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_patch.exe FOLDER [RUNS]\n");
        return 2;
    }
    std::wstring folder = argv[1];
    if (folder.back() != L'\\')
        folder += L'\\';
    return RunBench(folder, argc > 2 ? std::max(1, _wtoi(argv[2])) : 3);
}

} // namespace

// Ends as Updater.exe does, whatever threads the run left behind (base/ProcessEnd.h).
int wmain(int argc, wchar_t** argv) {
    EndProcessNow(static_cast<UINT>(BenchMain(argc, argv)));
}

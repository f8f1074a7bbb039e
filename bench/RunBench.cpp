// Whole runs of the real Updater.exe, from its start to its end (QOVA.exe started), against curl
// fetching the same bytes from the same nginx (for many small files, one curl fetching every
// URL, one after the other on one connection as the updater fetches them); and, for the small
// files, the check, the download and the replacement timed one by one in this process, per file.
//   bench_run.exe LARGE_SITE SMALL_SITE [RUNS]
// LARGE_SITE holds 256MiB.bin; SMALL_SITE is made here (2,000 files of 1 to 8 KiB, each with
// its MD5 and SHA-256, as the release tool writes them). Each run installs into a fresh install
// (Bin\Updater.exe, a stub Bin\QOVA.exe as built, Config.ini pointing at nginx) whose files are
// all missing, so every file is checked, downloaded and installed. A run counts only when every
// installed file has the manifest's MD5.

#include "base/ProcessEnd.h"
#include "bench/BenchClock.h"
#include "bench/HostTool.h"
#include "tests/support/HostCommand.h"
#include "tests/support/InstallTree.h"
#include "tests/support/MessageSink.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/ServerProgram.h"
#include "tests/support/TempDir.h"
#include "update/ReplaceFileThread.h"
#include "update/download/UpdateThread.h"
#include "update/manifest/ManifestWriter.h"
#include "update/manifest/Md5.h"
#include "update/trust/FileDigest.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kSmallFiles = 2000;
constexpr DWORD kRunLimitMs = 10 * 60 * 1000;

// One whole run of the real updater; its seconds, or nothing when it did not end in time or
// left a file that is not the release's.
std::optional<double> WholeRun(const std::wstring& updaterExe, const std::wstring& server,
                               const std::vector<ManifestItem>& items) {
    InstallTree tree;
    if (!MakeBenchInstall(tree, Narrow(server), updaterExe)) {
        std::fprintf(stderr, "bench_run: the install was not made\n");
        return std::nullopt;
    }
    PROCESS_INFORMATION process{};
    const double start = Now();
    if (!StartInstalledUpdater(tree, process)) {
        std::fprintf(stderr, "bench_run: Updater.exe did not start\n");
        return std::nullopt;
    }
    const UniqueKernelHandle handle(process.hProcess), thread(process.hThread);
    if (WaitForSingleObject(handle.get(), kRunLimitMs) != WAIT_OBJECT_0) {
        TerminateProcess(handle.get(), 1);
        std::fprintf(stderr, "bench_run: Updater.exe had not ended after %lu s\n",
                     kRunLimitMs / 1000);
        return std::nullopt;
    }
    const double seconds = Now() - start;
    for (const ManifestItem& item : items) {
        const std::optional<std::string> md5 = GetFileMd5(tree.Path(Widen(item.path)));
        if (!md5 || *md5 != item.checksum) {
            std::fprintf(stderr, "bench_run: %s was not installed\n", item.path.c_str());
            return std::nullopt;
        }
    }
    return seconds;
}

std::wstring ThisUpdater() {
    return BesideTestProgram(L"Updater.exe");
}

// The best of RUNS whole runs; nothing when a run failed.
std::optional<double> BestWholeRun(const std::wstring& server,
                                   const std::vector<ManifestItem>& items, int runs) {
    std::optional<double> best;
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> run = WholeRun(ThisUpdater(), server, items);
        if (!run)
            return std::nullopt;
        if (!best || *run < *best)
            best = run;
    }
    return best;
}

bool PutManifest(const std::wstring& site, const std::vector<ManifestItem>& items) {
    CreateDirectoryW((site + L"\\QOVA").c_str(), nullptr);
    return WriteFileBytes(site + L"\\QOVA\\Info.xml", WriteManifest(items, std::nullopt));
}

int LargeRun(const std::wstring& site, int runs) {
    const std::wstring file = site + L"\\256MiB.bin";
    const std::optional<FileDigests> digests = GetFileMd5AndSha256(file);
    Nginx nginx(site);
    if (!digests || !nginx.Ready()) {
        std::fprintf(stderr, "bench_run: no %ls, or nginx: %s\n", file.c_str(),
                     nginx.Errors().c_str());
        return 1;
    }
    const std::wstring url = nginx.Server(false) + L"/256MiB.bin";
    const std::vector<ManifestItem> items{{"Data\\big.bin", Narrow(url), digests->md5,
                                           static_cast<long long>(FileSizeOf(file)), false,
                                           digests->sha256}};
    if (!PutManifest(site, items))
        return 1;
    const std::optional<double> updater = BestWholeRun(nginx.Server(false), items, runs);
    TempDir dir;
    const double curl = TimeCurl(url, dir.path() + L"curl.bin", runs);
    if (!updater || curl <= 0)
        return 1;
    const double seconds = *updater;
    std::printf("one 256 MiB file from nginx over loopback, best of %d runs\n", runs);
    std::printf("  Updater.exe, whole run (check, download, verify, install): %7.2f s\n", seconds);
    std::printf("  curl, the same file:                                       %7.2f s\n", curl);
    std::printf("  Updater.exe / curl, time: %.2f (goal 5 or less)\n\n", seconds / curl);
    return 0;
}

// The check, the download and the replacement of the small files, each on its own, as the
// update window runs them one after the other; seconds of each.
struct Steps {
    double check = 0, download = 0, install = 0;
};

std::optional<Steps> TimeSteps(const std::wstring& server) {
    InstallTree tree;
    if (!MakeBenchInstall(tree, Narrow(server), ThisUpdater()))
        return std::nullopt;
    MessageSink sink;
    Steps steps;
    double at = Now();
    if (!StartCheckWorker(server + L"/QOVA/Info.xml", tree.root(), sink.window()) ||
        !sink.WaitFor(WM_CHECK_UPDATE_FINISH, kRunLimitMs))
        return std::nullopt;
    steps.check = Now() - at;
    std::vector<UpdateFileEntry> files;
    for (const SinkMessage& message : sink.Messages())
        if (message.id == WM_CHECK_UPDATE_NEW_FILES)
            files = message.files;
    if (files.size() != kSmallFiles) {
        std::fprintf(stderr, "bench_run: the check listed %zu files\n", files.size());
        return std::nullopt;
    }

    CUpdateThread download;
    download.filesToDownload = files;
    download.window = download.progress.window = sink.window();
    at = Now();
    if (!download.Resume() ||
        WaitForSingleObject(download.GetThreadHandle(), kRunLimitMs) != WAIT_OBJECT_0)
        return std::nullopt;
    steps.download = Now() - at;
    if (download.downloadedFiles.size() != kSmallFiles) {
        std::fprintf(stderr, "bench_run: %zu files downloaded\n", download.downloadedFiles.size());
        return std::nullopt;
    }

    auto* replace = new CReplaceFileThread;
    replace->filesToReplace = download.downloadedFiles;
    replace->window = sink.window();
    at = Now();
    if (!replace->Resume()) {
        delete replace;
        return std::nullopt;
    }
    if (!sink.WaitFor(WM_REPLACE_FILES_FINISH, kRunLimitMs))
        return std::nullopt;
    steps.install = Now() - at;
    for (const UpdateFileEntry& file : files)
        if (GetFileMd5(file.installedPath) != file.checksum)
            return std::nullopt;
    return steps;
}

// One curl fetching every item's URL in turn, on one connection, into a folder of its own; the
// best of RUNS in seconds, or 0.
double TimeCurlAll(const std::vector<ManifestItem>& items, int runs) {
    TempDir dir;
    std::string config;
    for (size_t i = 0; i < items.size(); ++i)
        config += "url = \"" + items[i].url + "\"\noutput = \"" +
                  UnixPath(dir.path() + L"f" + std::to_wstring(i)) + "\"\n";
    if (!WriteFileBytes(dir.path() + L"curl.conf", config))
        return 0;
    const std::optional<HostRun> run = TimeHostCommand(
        "curl -s -f -4 --noproxy '*' -K " + ShellQuote(UnixPath(dir.path() + L"curl.conf")), runs);
    return run ? run->seconds : 0;
}

int SmallRun(const std::wstring& site, int runs) {
    Nginx nginx(site);
    if (!nginx.Ready()) {
        std::fprintf(stderr, "bench_run: nginx: %s\n", nginx.Errors().c_str());
        return 1;
    }
    // 1 to 8 KiB each, in 20 folders of 100, as a release's data and language files lie.
    std::vector<ManifestItem> items;
    long long bytes = 0;
    for (int i = 0; i < kSmallFiles; ++i) {
        const std::string folder = "Data\\set" + std::to_string(i / 100);
        const std::string name = "file" + std::to_string(i) + ".dat";
        const std::string body =
            NoiseBytes(1024 + (i * 7919) % (7 * 1024 + 1), static_cast<unsigned>(i + 1));
        CreateDirectoryW((site + L"\\" + Widen(folder.substr(5))).c_str(), nullptr);
        if (!WriteFileBytes(site + L"\\" + Widen(folder.substr(5)) + L"\\" + Widen(name), body))
            return 1;
        items.push_back({folder + "\\" + name,
                         Narrow(nginx.Server(false)) + "/" + folder.substr(5) + "/" + name,
                         Md5Of(body), static_cast<long long>(body.size()), false, Sha256Of(body)});
        bytes += static_cast<long long>(body.size());
    }
    if (!PutManifest(site, items))
        return 1;
    const std::optional<double> whole = BestWholeRun(nginx.Server(false), items, runs);
    const double curl = TimeCurlAll(items, runs);
    std::optional<Steps> best;
    for (int i = 0; i < runs; ++i) {
        const std::optional<Steps> steps = TimeSteps(nginx.Server(false));
        if (!steps)
            return 1;
        if (!best || steps->check + steps->download + steps->install <
                         best->check + best->download + best->install)
            best = steps;
    }
    if (!whole || curl <= 0 || !best)
        return 1;
    const auto perFile = [](double seconds) { return seconds / kSmallFiles * 1e3; };
    std::printf("%d files of 1 to 8 KiB (%.1f MiB) from nginx over loopback, best of %d runs\n",
                kSmallFiles, bytes / 1048576.0, runs);
    std::printf("  Updater.exe, whole run:                %7.2f s\n", *whole);
    std::printf("  one curl fetching every URL in turn:   %7.2f s\n", curl);
    std::printf("  Updater.exe / curl, time: %.2f (goal 12 or less)\n", *whole / curl);
    std::printf("  %-12s %8s %12s\n", "step", "seconds", "ms per file");
    std::printf("  %-12s %8.2f %12.2f\n", "check", best->check, perFile(best->check));
    std::printf("  %-12s %8.2f %12.2f\n", "download", best->download, perFile(best->download));
    std::printf("  %-12s %8.2f %12.2f\n", "install", best->install, perFile(best->install));
    std::printf("  %-12s %8.2f %12.2f\n", "curl", curl, perFile(curl));
    return 0;
}

int BenchMain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_run.exe LARGE_SITE SMALL_SITE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, _wtoi(argv[3])) : 3;
    if (LargeRun(argv[1], runs) != 0)
        return 1;
    return SmallRun(argv[2], runs);
}

} // namespace

// Ends as Updater.exe does, whatever threads the run left behind (base/ProcessEnd.h).
int wmain(int argc, wchar_t** argv) {
    EndProcessNow(static_cast<UINT>(BenchMain(argc, argv)));
}

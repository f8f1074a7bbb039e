// The check of an install whose files are all current, against `md5sum` over the same files:
// the check worker fetches the manifest from a loopback server, sweeps the install's folders
// for leftovers of an installation cut short, hashes every installed file and reports that
// nothing is outdated.
//   bench_check.exe INSTALL_DIR [RUNS]
// INSTALL_DIR is a Windows path (with a trailing backslash) of an install tree whose files lie
// under Bin\Data\; tools/bench.sh makes one of 5,000 files and 1 GiB and warms the cache. The
// manifest is built from md5sum's own output. Each side's best of RUNS (default 3) counts.

#include "base/Log.h"
#include "base/ProcessEnd.h"
#include "update/net/HttpText.h"
#include "update/install/InstallFile.h"
#include "update/check/UpdateCheckThread.h"

#include "tests/support/HostCommand.h"
#include "tests/support/HttpServer.h"
#include "tests/support/MessageSink.h"
#include "tests/support/TempDir.h"
#include "bench/BenchClock.h"
#include "bench/HostTool.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// The manifest of md5sum's lines; returns the number of files.
size_t ManifestOf(const std::string& md5sumOutput, std::string& manifest) {
    manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Info>\n";
    size_t files = 0;
    for (size_t at = 0; at < md5sumOutput.size();) {
        size_t end = md5sumOutput.find('\n', at);
        if (end == std::string::npos)
            end = md5sumOutput.size();
        const std::string line = md5sumOutput.substr(at, end - at);
        at = end + 1;
        if (line.size() < 35)
            continue;
        std::string path = line.substr(34);
        std::replace(path.begin(), path.end(), '/', '\\');
        manifest += "<File Path=\"" + path + "\" Checksum=\"" + line.substr(0, 32) +
                    "\" Url=\"http://127.0.0.1/QOVA/" + line.substr(34) + "\" Size=\"0\"/>\n";
        ++files;
    }
    manifest += "</Info>\n";
    return files;
}

struct CheckRun {
    double seconds = 0;
    bool nothingOutdated = false;
};

CheckRun TimeCheck(const std::wstring& installDir, const std::wstring& url, MessageSink& sink) {
    sink.Clear();
    const double start = Now();
    if (!StartCheckWorker(url, installDir, sink.window()) ||
        !sink.WaitFor(WM_CHECK_UPDATE_FINISH, 600000))
        return {};
    CheckRun run;
    run.seconds = Now() - start;
    run.nothingOutdated = sink.Ids() == std::vector<UINT>{WM_CHECK_UPDATE_FINISH};
    return run;
}

int BenchMain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_check.exe INSTALL_DIR [RUNS]\n");
        return 2;
    }
    const std::wstring installDir = argv[1];
    const int runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
    TempDir logDir;
    SetLogConfig(L"Updater.exe", logDir.path());

    // md5sum over the same files, in a shell of its own.
    const HostRun md5sum =
        TimeHostCommand("md5sum Bin/Data/*/*", runs, UnixPath(installDir)).value_or(HostRun{});
    std::string manifest;
    const size_t files = ManifestOf(md5sum.output, manifest);
    if (md5sum.seconds == 0 || files == 0) {
        std::fprintf(stderr, "bench_check: md5sum failed\n");
        return 1;
    }
    double bytes = 0;
    for (size_t at = md5sum.output.find("  "); at != std::string::npos;
         at = md5sum.output.find("  ", at + 1)) {
        const size_t end = md5sum.output.find('\n', at);
        std::wstring path = installDir + Widen(md5sum.output.substr(at + 2, end - at - 2));
        WIN32_FILE_ATTRIBUTE_DATA attributes{};
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes))
            bytes += static_cast<double>(attributes.nFileSizeHigh) * 4294967296.0 +
                     attributes.nFileSizeLow;
    }

    HttpServer server;
    HttpRoute route;
    route.body = manifest;
    server.SetRoute("/QOVA/Info.xml", route);
    const std::wstring url = server.Url("/QOVA/Info.xml");

    // The fetch alone, to tell the manifest's share of the check.
    double fetchSeconds = 0;
    for (int run = 0; run < runs; ++run) {
        const double start = Now();
        const bool fetched = HttpGetText(url).size() == manifest.size();
        const double seconds = Now() - start;
        if (!fetched) {
            std::fprintf(stderr, "bench_check: the manifest did not arrive whole\n");
            return 1;
        }
        if (run == 0 || seconds < fetchSeconds)
            fetchSeconds = seconds;
    }

    // The sweep for leftovers of an installation cut short: one listing per folder, each folder
    // once, as the check gives them.
    std::set<std::wstring> distinct;
    for (size_t at = md5sum.output.find("  "); at != std::string::npos;
         at = md5sum.output.find("  ", at + 1)) {
        const std::string path =
            md5sum.output.substr(at + 2, md5sum.output.find('\n', at) - at - 2);
        std::wstring folder = installDir + Widen(path.substr(0, path.find_last_of('/')));
        std::replace(folder.begin(), folder.end(), L'/', L'\\');
        distinct.insert(folder);
    }
    const std::vector<std::wstring> folders(distinct.begin(), distinct.end());
    double sweepSeconds = 0;
    for (int run = 0; run < runs; ++run) {
        const double start = Now();
        RemoveInstallLeftovers(folders);
        const double seconds = Now() - start;
        if (run == 0 || seconds < sweepSeconds)
            sweepSeconds = seconds;
    }

    MessageSink sink;
    CheckRun best;
    for (int run = 0; run < runs; ++run) {
        const CheckRun check = TimeCheck(installDir, url, sink);
        if (!check.nothingOutdated) {
            std::fprintf(stderr, "bench_check: the check listed files or did not finish\n");
            return 1;
        }
        if (run == 0 || check.seconds < best.seconds)
            best = check;
    }

    const double mib = bytes / (1024.0 * 1024.0);
    std::printf("install: %zu files, %.0f MiB, all current; manifest %zu bytes; best of %d runs, "
                "cache warm\n\n",
                files, mib, manifest.size(), runs);
    std::printf("%-34s %10s %10s\n", "", "seconds", "MiB/s");
    std::printf("%-34s %10.3f %10.1f\n", "check worker (Wine)", best.seconds, mib / best.seconds);
    std::printf("%-34s %10.3f\n", "  of which the manifest fetch", fetchSeconds);
    std::printf("%-34s %10.3f\n", "  of which the leftover sweep", sweepSeconds);
    std::printf("%-34s %10.3f %10.1f\n", "md5sum", md5sum.seconds, mib / md5sum.seconds);
    std::printf("\ncheck worker / md5sum, time: %.2f (goal 1.20 or less)\n",
                best.seconds / md5sum.seconds);
    return 0;
}

} // namespace

// Ends as Updater.exe does, whatever threads the run left behind (base/ProcessEnd.h).
int wmain(int argc, wchar_t** argv) {
    EndProcessNow(static_cast<UINT>(BenchMain(argc, argv)));
}

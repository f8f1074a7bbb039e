// Throughput of GetFileMd5 against `openssl md5` and `md5sum` on the same file, and the peak
// resident set (VmHWM) of this process before and after hashing it.
//   bench_md5.exe FILE [RUNS]
// FILE is a Windows path of a file the Linux tools can read too (tools/bench.sh makes one of
// 512 MiB and warms the cache). Each tool's best of RUNS (default 3) counts.

#include "base/ProcessEnd.h"
#include "update/trust/FileDigest.h"

#include "bench/BenchClock.h"
#include "bench/HostTool.h"

#include <windows.h>

#include <optional>
#include <string>

namespace {

int BenchMain(int argc, wchar_t** argv) {
    const std::optional<BenchFile> file = ReadBenchFileArguments(argc, argv, "bench_md5.exe");
    if (!file)
        return 2;
    const std::string unixFile = UnixPath(file->path);

    const SIZE_T peakBefore = PeakResident();
    const DigestRun ours = BestOf(file->runs, [&] { return GetFileMd5(file->path); });
    const SIZE_T peakAfter = PeakResident();
    return ReportDigestBench(
        "bench_md5.exe", *file,
        {{"GetFileMd5 (Wine)", ours},
         {"openssl md5", TimeDigestTool("openssl md5", unixFile, file->runs, 32), true},
         {"md5sum", TimeDigestTool("md5sum", unixFile, file->runs, 32), true}},
        peakBefore, peakAfter);
}

} // namespace

// Ends as Updater.exe does, whatever threads the run left behind (base/ProcessEnd.h).
int wmain(int argc, wchar_t** argv) {
    EndProcessNow(static_cast<UINT>(BenchMain(argc, argv)));
}

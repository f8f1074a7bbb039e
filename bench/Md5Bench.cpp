// Throughput of GetFileMd5 against `openssl md5` and `md5sum` on the same file, and the peak
// working set of this process before and after hashing it.
//   bench_md5.exe FILE [RUNS]
// FILE is a Windows path of a file the Linux tools can read too (tools/bench.sh makes one of
// 512 MiB and warms the cache). Each tool's best of RUNS (default 3) counts.

#include "update/FileDigest.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "bench/BenchClock.h"
#include "bench/HostTool.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Result = HostToolResult;

std::string AnsiName(const std::wstring& path) {
    const int size = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string name(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, name.data(), size, nullptr, nullptr);
    return name;
}

Result TimeGetFileMd5(const std::string& name, int runs) {
    Result result;
    for (int run = 0; run < runs; ++run) {
        const double start = Now();
        const std::optional<std::string> digest = GetFileMd5(name);
        const double seconds = Now() - start;
        if (!digest)
            return {};
        result.digest = *digest;
        if (run == 0 || seconds < result.seconds)
            result.seconds = seconds;
    }
    return result;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_md5.exe FILE [RUNS]\n");
        return 2;
    }
    const std::wstring file = argv[1];
    const int runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &attributes)) {
        std::fprintf(stderr, "bench_md5: cannot read %ls\n", file.c_str());
        return 1;
    }
    const double mib =
        (static_cast<double>(attributes.nFileSizeHigh) * 4294967296.0 + attributes.nFileSizeLow) /
        (1024.0 * 1024.0);

    const SIZE_T peakBefore = PeakWorkingSet();
    const Result ours = TimeGetFileMd5(AnsiName(file), runs);
    const SIZE_T peakAfter = PeakWorkingSet();
    const Result openssl = TimeHostTool("openssl md5", UnixPath(file), runs, 32);
    const Result md5sum = TimeHostTool("md5sum", UnixPath(file), runs, 32);
    if (ours.digest.empty() || openssl.digest.empty() || md5sum.digest.empty()) {
        std::fprintf(stderr, "bench_md5: a tool failed\n");
        return 1;
    }

    std::printf("file: %.0f MiB, best of %d runs each, cache warm\n\n", mib, runs);
    std::printf("%-26s %10s %10s  %s\n", "tool", "seconds", "MiB/s", "digest");
    const struct {
        const char* name;
        const Result& result;
    } rows[] = {{"GetFileMd5 (Wine)", ours}, {"openssl md5", openssl}, {"md5sum", md5sum}};
    for (const auto& row : rows)
        std::printf("%-26s %10.3f %10.1f  %s\n", row.name, row.result.seconds,
                    mib / row.result.seconds, row.result.digest.c_str());
    std::printf("\nGetFileMd5 / openssl md5: %.2f\n", openssl.seconds / ours.seconds);
    std::printf("GetFileMd5 / md5sum:      %.2f\n", md5sum.seconds / ours.seconds);
    std::printf("peak working set of this process: %.0f KiB before hashing, %.0f KiB after\n",
                peakBefore / 1024.0, peakAfter / 1024.0);
    const bool agree = ours.digest == openssl.digest && ours.digest == md5sum.digest;
    std::printf("digests %s\n", agree ? "agree" : "DIFFER");
    return agree ? 0 : 1;
}

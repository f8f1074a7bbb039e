// Throughput of GetFileSha256 on both its paths (the processor's SHA instructions, and the
// system's CNG provider that processors without them get) against `openssl sha256` and
// `sha256sum` on the same file, with the rows that tell where the time goes: the same reads
// without hashing, the other system interface (CryptoAPI), and openssl without the processor's
// SHA instructions. The two paths and openssl take turns, run after run, and each run's time of
// ours is divided by openssl's of the same run (below 1 is faster). Then the peak resident set
// (VmHWM) of this process before and after hashing.
//   bench_sha256.exe FILE [RUNS]
// FILE is a Windows path of a file the Linux tools can read too (tools/bench.sh makes one of
// 512 MiB and warms the cache). The table shows each row's best of RUNS (default 3).

#include "base/ProcessEnd.h"
#include "update/trust/Sha256.h"

#include "bench/BenchClock.h"
#include "bench/HostTool.h"
#include "base/UniqueHandle.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kReadSize = 256 * 1024; // as GetFileSha256 reads

// Reads the file as GetFileSha256 does, handing each piece to `consume`.
bool ReadPieces(const std::wstring& path, const std::function<void(const BYTE*, DWORD)>& consume) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        return false;
    std::unique_ptr<BYTE[]> buffer(new BYTE[kReadSize]);
    DWORD got = 0;
    while (ReadFile(file.get(), buffer.get(), kReadSize, &got, nullptr) && got > 0)
        consume(buffer.get(), got);
    return true;
}

std::optional<std::string> ReadOnly(const std::wstring& path) {
    unsigned long long sum = 0;
    if (!ReadPieces(path, [&](const BYTE* bytes, DWORD size) { sum += bytes[size - 1]; }))
        return std::nullopt;
    return "(no digest; " + std::to_string(sum % 10) + ")";
}

std::optional<std::string> CryptoApiSha256(const std::wstring& path) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return std::nullopt;
    HCRYPTHASH hash = 0;
    std::optional<std::string> text;
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        BYTE digest[32];
        DWORD size = sizeof digest;
        if (ReadPieces(path,
                       [&](const BYTE* bytes, DWORD n) { CryptHashData(hash, bytes, n, 0); }) &&
            CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
            static const char hex[] = "0123456789abcdef";
            text.emplace();
            for (BYTE b : digest)
                *text += std::string{hex[b >> 4], hex[b & 15]};
        }
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return text;
}

// One more run of a timed row: its best time and last digest, every time kept; an empty digest
// once a run has failed.
void Keep(DigestRun& row, std::vector<double>& times, const DigestRun& run) {
    if (!times.empty() && row.digest.empty())
        return;
    row.digest = run.digest;
    row.seconds = times.empty() ? run.seconds : std::min(row.seconds, run.seconds);
    times.push_back(run.seconds);
}

void PrintRatios(const char* name, const std::vector<double>& ours,
                 const std::vector<double>& openssl) {
    std::printf("  %-34s", name);
    for (size_t run = 0; run < ours.size(); ++run)
        std::printf(" %6.2f", ours[run] / openssl[run]);
    std::printf("\n");
}

int BenchMain(int argc, wchar_t** argv) {
    const std::optional<BenchFile> file = ReadBenchFileArguments(argc, argv, "bench_sha256.exe");
    if (!file)
        return 2;
    const std::wstring& path = file->path;
    const std::string unixFile = UnixPath(path);
    const int runs = file->runs;
    const bool instructions = HasSha256Instructions();

    const SIZE_T peakBefore = PeakResident();
    DigestRun withInstructions, withCng, openssl;
    std::vector<double> instructionsTimes, cngTimes, opensslTimes;
    for (int run = 0; run < runs; ++run) {
        if (instructions)
            Keep(withInstructions, instructionsTimes,
                 BestOf(1, [&] { return GetFileSha256(path, Sha256Engine::ShaInstructions); }));
        Keep(withCng, cngTimes, BestOf(1, [&] { return GetFileSha256(path, Sha256Engine::Cng); }));
        Keep(openssl, opensslTimes, TimeDigestTool("openssl sha256", unixFile, 1, 64));
    }
    const SIZE_T peakAfter = PeakResident();

    std::vector<DigestRow> rows;
    if (instructions)
        rows.push_back({"GetFileSha256, SHA instructions (Wine)", withInstructions});
    rows.push_back({"GetFileSha256, CNG (Wine)", withCng});
    rows.push_back({"the same reads, no hash (Wine)", BestOf(runs, [&] { return ReadOnly(path); }),
                    false, false});
    rows.push_back({"CryptoAPI SHA-256, the same reads (Wine)",
                    BestOf(runs, [&] { return CryptoApiSha256(path); })});
    rows.push_back({"openssl sha256", openssl, true});
    // Bit 29 of the second capability word: the SHA extensions.
    rows.push_back(
        {"openssl sha256 without the SHA instructions",
         TimeDigestTool("OPENSSL_ia32cap=:~0x20000000 openssl sha256", unixFile, runs, 64)});
    rows.push_back({"sha256sum", TimeDigestTool("sha256sum", unixFile, runs, 64), true});
    const int status = ReportDigestBench("bench_sha256.exe", *file, rows, peakBefore, peakAfter);
    if (status != 0)
        return status;

    std::printf("\nthis processor %s the SHA instructions: GetFileSha256 takes %s\n",
                instructions ? "has" : "lacks", instructions ? "them" : "CNG");
    std::printf("ours / openssl sha256, time, run by run (below 1 is faster):\n");
    if (instructions)
        PrintRatios("GetFileSha256, SHA instructions", instructionsTimes, opensslTimes);
    else
        std::printf("  %-34s skipped: this processor lacks them\n",
                    "GetFileSha256, SHA instructions");
    PrintRatios("GetFileSha256, CNG", cngTimes, opensslTimes);
    return 0;
}

} // namespace

// Ends as Updater.exe does, whatever threads the run left behind (base/ProcessEnd.h).
int wmain(int argc, wchar_t** argv) {
    EndProcessNow(static_cast<UINT>(BenchMain(argc, argv)));
}

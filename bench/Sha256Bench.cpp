// Throughput of GetFileSha256 (the system's CNG provider) against `openssl sha256` and
// `sha256sum` on the same file, with the rows that tell where the time goes: the same reads
// without hashing, the other system interface (CryptoAPI), and openssl without the processor's
// SHA instructions. Then the peak resident set (VmHWM) of this process before and after hashing.
//   bench_sha256.exe FILE [RUNS]
// FILE is a Windows path of a file the Linux tools can read too (tools/bench.sh makes one of
// 512 MiB and warms the cache). Each row's best of RUNS (default 3) counts.

#include "base/ProcessEnd.h"
#include "update/trust/Sha256.h"

#include "bench/BenchClock.h"
#include "bench/HostTool.h"
#include "base/UniqueHandle.h"

#include <windows.h>
#include <wincrypt.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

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

int BenchMain(int argc, wchar_t** argv) {
    const std::optional<BenchFile> file = ReadBenchFileArguments(argc, argv, "bench_sha256.exe");
    if (!file)
        return 2;
    const std::wstring& path = file->path;
    const std::string unixFile = UnixPath(path);
    const int runs = file->runs;

    const SIZE_T peakBefore = PeakResident();
    const DigestRun ours = BestOf(runs, [&] { return GetFileSha256(path); });
    const SIZE_T peakAfter = PeakResident();
    return ReportDigestBench(
        "bench_sha256.exe", *file,
        {{"GetFileSha256 (CNG, Wine)", ours},
         {"the same reads, no hash (Wine)", BestOf(runs, [&] { return ReadOnly(path); }), false,
          false},
         {"CryptoAPI SHA-256, the same reads (Wine)",
          BestOf(runs, [&] { return CryptoApiSha256(path); })},
         {"openssl sha256", TimeDigestTool("openssl sha256", unixFile, runs, 64), true},
         // Bit 29 of the second capability word: the SHA extensions.
         {"openssl sha256 without the SHA instructions",
          TimeDigestTool("OPENSSL_ia32cap=:~0x20000000 openssl sha256", unixFile, runs, 64)},
         {"sha256sum", TimeDigestTool("sha256sum", unixFile, runs, 64), true}},
        peakBefore, peakAfter);
}

} // namespace

// Ends as Updater.exe does, whatever threads the run left behind (base/ProcessEnd.h).
int wmain(int argc, wchar_t** argv) {
    EndProcessNow(static_cast<UINT>(BenchMain(argc, argv)));
}

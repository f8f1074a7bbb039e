// Throughput of GetFileSha256 (the system's CNG provider) against `openssl sha256` and
// `sha256sum` on the same file, with the rows that tell where the time goes: the same reads
// without hashing, the other system interface (CryptoAPI), and openssl without the processor's
// SHA instructions. Then the peak working set of this process before and after hashing.
//   bench_sha256.exe FILE [RUNS]
// FILE is a Windows path of a file the Linux tools can read too (tools/bench.sh makes one of
// 512 MiB and warms the cache). Each row's best of RUNS (default 3) counts.

#include "update/Sha256.h"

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

namespace {

constexpr DWORD kReadSize = 256 * 1024; // as GetFileSha256 reads

// The best of `runs` calls; the digest of the last.
HostToolResult Best(int runs, const std::function<std::optional<std::string>()>& hash) {
    HostToolResult result;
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

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_sha256.exe FILE [RUNS]\n");
        return 2;
    }
    const std::wstring file = argv[1];
    const int runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &attributes)) {
        std::fprintf(stderr, "bench_sha256: cannot read %ls\n", file.c_str());
        return 1;
    }
    const double mib =
        (static_cast<double>(attributes.nFileSizeHigh) * 4294967296.0 + attributes.nFileSizeLow) /
        (1024.0 * 1024.0);

    const SIZE_T peakBefore = PeakWorkingSet();
    const HostToolResult ours = Best(runs, [&] { return GetFileSha256(file); });
    const SIZE_T peakAfter = PeakWorkingSet();
    const HostToolResult reads = Best(runs, [&] { return ReadOnly(file); });
    const HostToolResult cryptoApi = Best(runs, [&] { return CryptoApiSha256(file); });
    const std::string unixFile = UnixPath(file);
    const HostToolResult openssl = TimeHostTool("openssl sha256", unixFile, runs, 64);
    // Bit 29 of the second capability word: the SHA extensions.
    const HostToolResult noShaNi =
        TimeHostTool("OPENSSL_ia32cap=:~0x20000000 openssl sha256", unixFile, runs, 64);
    const HostToolResult sha256sum = TimeHostTool("sha256sum", unixFile, runs, 64);
    if (ours.digest.empty() || openssl.digest.empty() || sha256sum.digest.empty()) {
        std::fprintf(stderr, "bench_sha256: a tool failed\n");
        return 1;
    }

    std::printf("file: %.0f MiB, best of %d runs each, cache warm\n\n", mib, runs);
    std::printf("%-44s %8s %8s  %s\n", "tool", "seconds", "MiB/s", "digest");
    const struct {
        const char* name;
        const HostToolResult& result;
    } rows[] = {
        {"GetFileSha256 (CNG, Wine)", ours},
        {"the same reads, no hash (Wine)", reads},
        {"CryptoAPI SHA-256, the same reads (Wine)", cryptoApi},
        {"openssl sha256", openssl},
        {"openssl sha256 without the SHA instructions", noShaNi},
        {"sha256sum", sha256sum},
    };
    for (const auto& row : rows)
        std::printf("%-44s %8.3f %8.1f  %s\n", row.name, row.result.seconds,
                    mib / row.result.seconds, row.result.digest.c_str());
    std::printf("\nGetFileSha256 / openssl sha256: %.2f\n", openssl.seconds / ours.seconds);
    std::printf("GetFileSha256 / sha256sum:      %.2f\n", sha256sum.seconds / ours.seconds);
    std::printf("peak working set of this process: %.0f KiB before hashing, %.0f KiB after\n",
                peakBefore / 1024.0, peakAfter / 1024.0);
    const bool agree = ours.digest == openssl.digest && ours.digest == sha256sum.digest &&
                       ours.digest == cryptoApi.digest && ours.digest == noShaNi.digest;
    std::printf("digests %s\n", agree ? "agree" : "DIFFER");
    return agree ? 0 : 1;
}

// Download throughput and memory over loopback. The parent process serves the files from the
// in-process test server and runs every client in a child process of its own, so each client's
// time and peak resident set (VmHWM) are its own:
//   bench_download.exe [RUNS]                         the whole table
//   bench_download.exe nginx FOLDER [RUNS]            FOLDER\256MiB.bin through nginx, http and
//                                                     https, against curl on the same URLs
//   bench_download.exe resume FOLDER [RUNS]           FOLDER\256MiB.bin from nginx through a
//                                                     relay that breaks every connection after
//                                                     64 MiB, against the same relay unbroken
//   bench_download.exe client MODE URL TARGET MD5 SHA256 SIZE RESULT   one client run (by the
//                                                     parent; SHA256 "-" for none)
// Modes:
//   bare           WinINet with the transfer's request settings, 512-byte reads, each written to
//                  the file; no callback and no time-outs set: the floor of the transfer
//   bare-read      the same without the writes
//   bare-timeouts  bare with the 60 s time-outs HttpDownloadFile sets on every handle
//   bare-16k       bare with 16 KiB reads
//   bare-256k      bare with 256 KiB reads, each written with one WriteFile: the reference of
//                  HttpDownloadFile, which reads blocks of up to that size
//   bare-256k-512w the same reads, each written in pieces of 512 bytes, one WriteFile each: the
//                  cost of writing what the callback is handed, piece by piece
//   bare-available bare with InternetQueryDataAvailable before each read: the same 512-byte
//                  pieces, but Wine's WinINet then fills its 8 KiB buffer with one recv
//   winsock        the same GET on a plain socket, 512-byte recv, each written to the file
//   http           HttpDownloadFile without a callback
//   worker-window  the download worker, its progress object sending to a stand-in of the update
//                  window (not CDlgUpdate: a plain window on another thread that repaints only
//                  when the shown percentage changes)
//   worker         the download worker without a window (no progress messages)

#include "base/ProcessEnd.h"
#include "update/net/FileDownload.h"
#include "update/net/HttpRequest.h"
#include "update/net/HttpSettings.h"
#include "update/net/SpeedFloor.h"
#include "update/download/UpdateThread.h"

#include "tests/support/CuttingRelay.h"
#include "tests/support/HostCommand.h"
#include "tests/support/HttpServer.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/ServerProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "bench/BenchClock.h"
#include "bench/HostTool.h"
#include "update/trust/FileDigest.h"

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---- clients -------------------------------------------------------------------------------

// Pieces the bare loop read, and how many of them were short of the size it asked for.
int g_pieces = 0;
int g_shortPieces = 0;

struct Internet {
    HINTERNET handle = nullptr;
    explicit Internet(HINTERNET h) : handle(h) {}
    ~Internet() {
        if (handle)
            InternetCloseHandle(handle);
    }
};

void SetTimeouts(HINTERNET handle) {
    DWORD ms = kHttpTimeoutMs;
    InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionW(handle, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionW(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
}

// The bare loop's large reads: the block HttpDownloadFile reads up to.
constexpr DWORD kLargeReadBytes = 256 * 1024;

struct BareOptions {
    DWORD pieceBytes = 512;
    DWORD writeBytes = 0; // at most this many bytes a WriteFile; 0: each read in one
    bool write = true;
    bool timeouts = false;
    bool queryAvailable = false; // InternetQueryDataAvailable before each read
};

// The transfer's request, then a plain read loop; the bytes read, or -1.
long long BareLoop(const std::wstring& url, const std::wstring& target, const BareOptions& o) {
    const DWORD pieceBytes = o.pieceBytes;
    const bool write = o.write;
    const bool timeouts = o.timeouts;
    const std::wstring requestUrl = AddCacheBuster(url, 1);
    HttpTarget split;
    if (!SplitRequestUrl(requestUrl, split))
        return -1;
    Internet session(InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    if (timeouts)
        SetTimeouts(session.handle);
    const DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | (split.secure ? INTERNET_FLAG_SECURE : 0);
    Internet connection(InternetConnectW(session.handle, split.host.c_str(), split.port, L"", L"",
                                         INTERNET_SERVICE_HTTP, flags, 0));
    if (timeouts)
        SetTimeouts(connection.handle);
    const wchar_t* accept[] = {L"*/*", nullptr};
    Internet request(HttpOpenRequestW(connection.handle, L"GET", split.object.c_str(), nullptr,
                                      nullptr, accept, flags, 0));
    if (timeouts)
        SetTimeouts(request.handle);
    HttpAddRequestHeadersW(request.handle, L"Cache-Control: no-cache\r\n", static_cast<DWORD>(-1),
                           HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    if (!HttpSendRequestW(request.handle, nullptr, 0, nullptr, 0))
        return -1;
    HANDLE file = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    std::vector<char> piece(pieceBytes);
    long long total = 0;
    DWORD read = 0;
    DWORD available = 0;
    while ((!o.queryAvailable || InternetQueryDataAvailable(request.handle, &available, 0, 0)) &&
           InternetReadFile(request.handle, piece.data(), pieceBytes, &read) && read > 0) {
        for (DWORD at = 0; write && at < read;) {
            const DWORD size = o.writeBytes ? std::min(o.writeBytes, read - at) : read - at;
            DWORD written = 0;
            if (!WriteFile(file, piece.data() + at, size, &written, nullptr) || written != size) {
                CloseHandle(file);
                return -1;
            }
            at += size;
        }
        total += read;
        ++g_pieces;
        g_shortPieces += read < pieceBytes;
    }
    CloseHandle(file);
    return total;
}

// The same GET on a plain socket: what Wine's recv costs without WinINet around it.
long long WinsockLoop(const std::wstring& url, const std::wstring& target) {
    HttpTarget split;
    if (!SplitRequestUrl(AddCacheBuster(url, 1), split))
        return -1;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(split.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    const std::string request = "GET " + std::string(split.object.begin(), split.object.end()) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    HANDLE file = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    char piece[512];
    std::string head;
    long long total = 0;
    bool inBody = false;
    for (;;) {
        const int got = recv(s, piece, sizeof piece, 0);
        if (got <= 0)
            break;
        const char* at = piece;
        int size = got;
        if (!inBody) {
            head.append(piece, got);
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            inBody = true;
            const size_t bodyInHead = head.size() - (end + 4);
            at = piece + got - bodyInHead;
            size = static_cast<int>(bodyInHead);
        }
        DWORD written = 0;
        WriteFile(file, at, static_cast<DWORD>(size), &written, nullptr);
        total += size;
    }
    CloseHandle(file);
    closesocket(s);
    WSACleanup();
    return total;
}

// The update window's stand-in: a real top-level window on its own thread that repaints its
// bar only when the percentage shown changes.
class ProgressWindow {
public:
    ProgressWindow() {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &ProgressWindow::Loop, this, 0, nullptr);
        WaitForSingleObject(ready_, INFINITE);
    }
    ~ProgressWindow() {
        if (window_)
            PostMessageW(window_, WM_CLOSE, 0, 0);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    HWND window() const { return window_; }
    int messages = 0;
    int repaints = 0;

private:
    static DWORD WINAPI Loop(void* parameter) {
        auto* self = static_cast<ProgressWindow*>(parameter);
        WNDCLASSW type{};
        type.lpfnWndProc = &ProgressWindow::Proc;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"BenchProgressWindow";
        type.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        RegisterClassW(&type);
        self->window_ = CreateWindowExW(0, type.lpszClassName, L"Updater", WS_OVERLAPPEDWINDOW, 100,
                                        100, 320, 120, nullptr, nullptr, type.hInstance, self);
        if (self->window_)
            ShowWindow(self->window_, SW_SHOWNOACTIVATE);
        SetEvent(self->ready_);
        MSG message;
        while (self->window_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return 0;
    }
    static LRESULT CALLBACK Proc(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
        if (id == WM_NCCREATE)
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(
                                  reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (id) {
        case WM_DOWNLOAD_FILES_PROGRESS: {
            ++self->messages;
            const unsigned long long total = static_cast<DWORD>(lParam);
            const int percent = total ? static_cast<int>(std::min<unsigned long long>(
                                            100, static_cast<DWORD>(wParam) * 100ULL / total))
                                      : 0;
            if (percent != self->shown_) {
                self->shown_ = percent;
                ++self->repaints;
                InvalidateRect(window, nullptr, FALSE);
            }
            return 0;
        }
        case WM_DOWNLOAD_FILES_ERROR:
        case WM_DOWNLOAD_FILES_FINISH:
        case WM_DOWNLOAD_FILES_UPDATER:
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT bar{10, 40, 10 + 3 * self->shown_, 60};
            FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
            EndPaint(window, &paint);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(window, id, wParam, lParam);
    }

    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    HWND window_ = nullptr;
    int shown_ = -1;
};

// What the download worker checks a copy against: its MD5, and its SHA-256 unless empty.
struct Digests {
    std::string md5, sha256;
};

// One download by the worker, as the update window runs it; the bytes of the verified copy.
long long WorkerRun(const std::wstring& url, const std::wstring& target, const Digests& digests,
                    long long size, HWND window) {
    auto worker = std::make_unique<CUpdateThread>();
    UpdateFileEntry entry;
    entry.url = url;
    entry.tempPath = target;
    entry.relativePath = L"big.bin";
    entry.checksum = digests.md5;
    entry.sha256 = digests.sha256;
    entry.size = size;
    worker->filesToDownload.push_back(entry);
    worker->window = window;
    worker->progress.window = window;
    if (!worker->Resume())
        return -1;
    // The window's thread is not this one, so a plain wait cannot block a send.
    WaitForSingleObject(worker->GetThreadHandle(), INFINITE);
    if (worker->downloadedFiles.size() != 1)
        return -1;
    return static_cast<long long>(FileSizeOf(target));
}

// SHA256 is "-" when the worker checks none.
int Client(const std::wstring& mode, const std::wstring& url, const std::wstring& target,
           const std::wstring& md5, const std::wstring& sha256, long long size,
           const std::wstring& resultFile) {
    const Digests digests{Narrow(md5), sha256 == L"-" ? "" : Narrow(sha256)};
    const SIZE_T peakBefore = PeakResident();
    std::unique_ptr<ProgressWindow> window;
    if (mode == L"worker-window")
        window = std::make_unique<ProgressWindow>();
    const double start = Now();
    long long bytes = -1;
    BareOptions bare;
    if (mode == L"bare-read")
        bare.write = false;
    else if (mode == L"bare-timeouts")
        bare.timeouts = true;
    else if (mode == L"bare-16k")
        bare.pieceBytes = 16384;
    else if (mode == L"bare-256k")
        bare.pieceBytes = kLargeReadBytes;
    else if (mode == L"bare-256k-512w") {
        bare.pieceBytes = kLargeReadBytes;
        bare.writeBytes = 512;
    } else if (mode == L"bare-available")
        bare.queryAvailable = true;
    if (mode.rfind(L"bare", 0) == 0)
        bytes = BareLoop(url, target, bare);
    else if (mode == L"winsock")
        bytes = WinsockLoop(url, target);
    else if (mode == L"http")
        bytes = HttpDownloadFile(url, nullptr, target, 0) == DOWNLOAD_OK ? 0 : -1;
    else if (mode == L"worker" || mode == L"worker-window")
        bytes = WorkerRun(url, target, digests, size, window ? window->window() : nullptr);
    const double seconds = Now() - start;
    if (bytes == 0)
        bytes = static_cast<long long>(FileSizeOf(target));
    const SIZE_T peakAfter = PeakResident();
    if (peakBefore == 0 || peakAfter == 0)
        return 1;
    char line[256];
    std::snprintf(line, sizeof line, "%.6f %lld %lu %lu %d %d\n", seconds, bytes,
                  static_cast<unsigned long>(peakBefore), static_cast<unsigned long>(peakAfter),
                  window ? window->messages : g_pieces, window ? window->repaints : g_shortPieces);
    window.reset();
    return WriteFileBytes(resultFile, line) ? 0 : 1;
}

// ---- the parent ----------------------------------------------------------------------------

struct Run {
    double seconds = 0;
    long long bytes = 0;
    double peakBeforeMiB = 0;
    double peakAfterMiB = 0;
    int messages = 0;
    int repaints = 0;
};

bool RunClient(const std::wstring& mode, const std::wstring& url, const std::wstring& target,
               const Digests& digests, long long size, const std::wstring& resultFile, Run& run) {
    DeleteFileW(resultFile.c_str());
    if (!RunThisProgram(L"client " + mode + L" \"" + url + L"\" \"" + target + L"\" " +
                            Widen(digests.md5) + L" " +
                            (digests.sha256.empty() ? L"-" : Widen(digests.sha256)) + L" " +
                            std::to_wstring(size) + L" \"" + resultFile + L"\"",
                        resultFile))
        return false;
    const std::string text = ReadFileBytes(resultFile);
    unsigned long before = 0, after = 0;
    if (std::sscanf(text.c_str(), "%lf %lld %lu %lu %d %d", &run.seconds, &run.bytes, &before,
                    &after, &run.messages, &run.repaints) != 6)
        return false;
    run.peakBeforeMiB = before / 1048576.0;
    run.peakAfterMiB = after / 1048576.0;
    return true;
}

bool Best(const std::wstring& mode, const std::wstring& url, const std::wstring& target,
          const Digests& digests, long long size, const std::wstring& resultFile, int runs,
          Run& best) {
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!RunClient(mode, url, target, digests, size, resultFile, run) || run.bytes != size) {
            std::fprintf(stderr, "bench_download: %ls failed (%lld bytes)\n", mode.c_str(),
                         run.bytes);
            return false;
        }
        if (i == 0 || run.seconds < best.seconds)
            best = run;
    }
    return true;
}

int Parent(int runs) {
    constexpr long long kSmall = 32LL << 20;
    constexpr long long kLarge = 256LL << 20;
    HttpServer server;
    TempDir dir;
    const std::string small = NoiseBytes(kSmall, 1);
    const std::string smallMd5 = Md5Of(small);
    HttpRoute route;
    route.body = small;
    route.pieceSize = 65536;
    server.SetRoute("/32MiB.bin", route);
    const std::wstring url = server.Url("/32MiB.bin");
    const std::wstring target = dir.path() + L"download.bin";
    const std::wstring result = dir.path() + L"result.txt";
    const double mb = kSmall / 1e6;

    std::printf("32 MiB over loopback, best of %d runs, each client in a process of its own;\n"
                "the runs go round the clients, so a change in the machine's load reaches all\n\n",
                runs);
    const wchar_t* modes[] = {L"bare",     L"bare-read", L"bare-timeouts",
                              L"bare-16k", L"bare-256k", L"bare-available",
                              L"winsock",  L"http",      L"worker-window"};
    constexpr size_t kModes = std::size(modes);
    Run best[kModes];
    for (int i = 0; i < runs; ++i) {
        for (size_t m = 0; m < kModes; ++m) {
            Run run;
            if (!Best(modes[m], url, target, {smallMd5, ""}, kSmall, result, 1, run))
                return 1;
            if (i == 0 || run.seconds < best[m].seconds)
                best[m] = run;
        }
    }
    std::printf("%-16s %9s %9s %10s\n", "client", "seconds", "MB/s", "VmHWM MiB");
    const auto seconds = [&](const wchar_t* mode) {
        for (size_t m = 0; m < kModes; ++m)
            if (std::wstring(modes[m]) == mode)
                return best[m].seconds;
        return 0.0;
    };
    for (size_t m = 0; m < kModes; ++m) {
        const std::wstring mode = modes[m];
        std::printf("%-16ls %9.2f %9.2f %10.1f", mode.c_str(), best[m].seconds,
                    mb / best[m].seconds, best[m].peakAfterMiB);
        if (mode == L"worker-window")
            std::printf("   %d progress messages, %d repaints", best[m].messages, best[m].repaints);
        else if (best[m].messages)
            std::printf("   %d pieces, %d short", best[m].messages, best[m].repaints);
        std::printf("\n");
    }
    const double curlSeconds = TimeCurl(url, target, runs);
    if (curlSeconds <= 0) {
        std::fprintf(stderr, "bench_download: curl failed\n");
        return 1;
    }
    std::printf("%-16s %9.2f %9.2f\n", "curl", curlSeconds, mb / curlSeconds);
    // Time over time, below 1 the first is the faster; each pair reads the same sizes.
    std::printf(
        "\nHttpDownloadFile / bare loop with 256 KiB reads, time: %.2f (goal 1.25 or less)\n",
        seconds(L"http") / seconds(L"bare-256k"));
    std::printf(
        "bare loop with InternetQueryDataAvailable / bare loop, 512-byte reads, time: %.2f\n",
        seconds(L"bare-available") / seconds(L"bare"));
    std::printf("HttpDownloadFile / curl, time: %.2f\n", seconds(L"http") / curlSeconds);

    // Memory: the worker without a window, 32 MiB and 256 MiB; the body of the large file is
    // served from this process only now.
    std::printf("\npeak resident set (VmHWM) of the download worker's process, no window\n");
    std::printf("%-11s %9s %9s %14s %12s %10s\n", "file", "seconds", "MB/s", "at start MiB",
                "at end MiB", "grown MiB");
    const struct {
        long long size;
        const char* name;
    } sizes[] = {{kSmall, "/32MiB.bin"}, {kLarge, "/256MiB.bin"}};
    for (const auto& s : sizes) {
        std::string body = s.size == kSmall ? small : NoiseBytes(static_cast<size_t>(s.size), 1);
        const std::string md5 = Md5Of(body);
        route.body = std::move(body);
        server.SetRoute(s.name, route);
        route.body.clear();
        Run run;
        if (!Best(L"worker", server.Url(s.name), target, {md5, ""}, s.size, result, 1, run))
            return 1;
        std::printf("%-11s %9.2f %9.2f %14.2f %12.2f %10.2f\n", s.name + 1, run.seconds,
                    s.size / 1e6 / run.seconds, run.peakBeforeMiB, run.peakAfterMiB,
                    run.peakAfterMiB - run.peakBeforeMiB);
        server.RemoveRoute(s.name);
    }
    return 0;
}

// What the nginx and the resume tables start from: FOLDER\256MiB.bin, its size and digests, nginx
// serving the folder, and the files a client run writes.
struct NginxSite {
    explicit NginxSite(const std::wstring& folder)
        : file(folder + L"\\256MiB.bin"), size(static_cast<long long>(FileSizeOf(file))),
          digests(size > 0 ? GetFileMd5AndSha256(file) : std::nullopt), nginx(folder) {}

    // False, after a message, when the file or nginx is missing.
    bool Ready() {
        if (size == 0)
            std::fprintf(stderr, "bench_download: no %ls\n", file.c_str());
        else if (!digests || !nginx.Ready())
            std::fprintf(stderr, "bench_download: %s\n", nginx.Errors().c_str());
        return size > 0 && digests && nginx.Ready();
    }

    const std::wstring file;
    const long long size;
    const std::optional<FileDigests> digests;
    Nginx nginx;
    TempDir dir;
    const std::wstring target = dir.path() + L"download.bin";
    const std::wstring result = dir.path() + L"result.txt";
};

// 256 MiB from nginx over loopback, by the transfer and by the download worker (MD5 and SHA-256
// checked, as a release entry carries both), against curl on the same URL, http and https, in
// the same run.
int NginxParent(const std::wstring& folder, int runs) {
    NginxSite site(folder);
    if (!site.Ready())
        return 1;
    const long long size = site.size;
    const std::string& md5 = site.digests->md5;
    Nginx& nginx = site.nginx;
    const std::wstring& target = site.target;
    const std::wstring& result = site.result;
    const double mb = size / 1e6;
    std::printf("%.0f MiB from nginx over loopback, best of %d runs, each client in a process of "
                "its own\n\n%-48s %8s %8s %8s %8s\n",
                size / 1048576.0, runs, "client", "http s", "MB/s", "https s", "MB/s");
    const struct {
        const wchar_t* mode;
        const char* name;
    } clients[] = {{L"bare-256k", "bare WinINet loop, 256 KiB reads, one write each"},
                   {L"bare-256k-512w", "the same, each read written in 512-byte writes"},
                   {L"http", "HttpDownloadFile, no callback"},
                   {L"worker", "download worker, no window, digests checked"},
                   {L"worker-window", "download worker, stand-in window, digests checked"}};
    constexpr size_t kClients = std::size(clients);
    // [client][https], the last row curl's.
    double seconds[kClients + 1][2] = {};
    for (size_t c = 0; c <= kClients; ++c) {
        std::printf("%-48s", c < kClients ? clients[c].name : "curl");
        for (bool https : {false, true}) {
            const std::wstring url = nginx.Server(https) + L"/256MiB.bin";
            Run best;
            if (c < kClients && !Best(clients[c].mode, url, target, {md5, site.digests->sha256},
                                      size, result, runs, best))
                return 1;
            seconds[c][https] = c < kClients ? best.seconds : TimeCurl(url, target, runs);
            if (seconds[c][https] <= 0) {
                std::fprintf(stderr, "bench_download: curl failed\n");
                return 1;
            }
            std::printf(" %8.2f %8.1f", seconds[c][https], mb / seconds[c][https]);
        }
        std::printf("\n");
    }
    // Time over time, below 1 the first is the faster.
    const auto ratio = [&](const char* text, size_t first, size_t second, const char* goal) {
        std::printf("%s, time: http %.2f, https %.2f%s\n", text,
                    seconds[first][0] / seconds[second][0], seconds[first][1] / seconds[second][1],
                    goal);
    };
    std::printf("\n");
    ratio("HttpDownloadFile / bare loop with 256 KiB reads", 2, 0, " (goal 1.25 or less)");
    ratio("bare loop writing 512-byte pieces / writing each read once", 1, 0, "");
    ratio("HttpDownloadFile / curl", 2, kClients, "");
    ratio("download worker with the window / without", 4, 3, " (goal 1.25 or less)");
    return 0;
}

// 256 MiB from nginx through a relay that breaks every connection after 64 MiB, fetched by the
// download worker (no window, MD5 checked), against the same relay without breaks: the bytes
// handed to the worker (what the relay passed on, heads included; what nginx logged as sent)
// and the time, best of the runs.
int ResumeParent(const std::wstring& folder, int runs) {
    NginxSite site(folder);
    if (!site.Ready())
        return 1;
    const long long size = site.size;
    const std::string& md5 = site.digests->md5;
    Nginx& nginx = site.nginx;
    const std::wstring& target = site.target;
    const std::wstring& result = site.result;
    constexpr long long kCut = 64LL << 20;
    std::printf("%.0f MiB from nginx through a relay on loopback, by the download worker without "
                "a window (MD5 checked), best of %d runs, each in a process of its own\n\n",
                size / 1048576.0, runs);
    std::printf("%-24s %9s %8s %9s %16s %16s\n", "link", "seconds", "MB/s", "requests",
                "bytes to worker", "bytes nginx sent");
    struct Outcome {
        double seconds = 0;
        long long relayed = 0, sent = 0;
        int requests = 0;
    } outcomes[2];
    const long long cuts[2] = {-1, kCut};
    for (int i = 0; i < runs; ++i) {
        for (int setting = 0; setting < 2; ++setting) {
            const size_t before = nginx.Requests().size();
            Run run;
            long long relayed = 0;
            int requests = 0;
            {
                CuttingRelay relay(nginx.httpPort(), cuts[setting]);
                const std::wstring url =
                    L"http://127.0.0.1:" + std::to_wstring(relay.port()) + L"/256MiB.bin";
                if (!Best(L"worker", url, target, {md5, ""}, size, result, 1, run))
                    return 1;
                relayed = relay.BytesToClients();
                requests = relay.Connections();
            }
            // nginx logs a request once its connection is gone.
            Sleep(500);
            long long sent = 0;
            const std::vector<Nginx::Request> logged = nginx.Requests();
            for (size_t r = before; r < logged.size(); ++r)
                sent += logged[r].bytes;
            Outcome& best = outcomes[setting];
            if (i == 0 || run.seconds < best.seconds)
                best = {run.seconds, relayed, sent, requests};
        }
    }
    const char* names[2] = {"unbroken", "broken every 64 MiB"};
    for (int setting = 0; setting < 2; ++setting) {
        const Outcome& o = outcomes[setting];
        std::printf("%-24s %9.2f %8.1f %9d %16lld %16lld\n", names[setting], o.seconds,
                    size / 1e6 / o.seconds, o.requests, o.relayed, o.sent);
    }
    std::printf("\nbroken / unbroken: bytes to the worker %.4f (goal 1.05 or less), nginx sent "
                "%.4f, time %.2f\n",
                static_cast<double>(outcomes[1].relayed) / outcomes[0].relayed,
                static_cast<double>(outcomes[1].sent) / outcomes[0].sent,
                outcomes[1].seconds / outcomes[0].seconds);

    // What the speed floor adds to every piece: the clock read, the count and the question.
    constexpr int kPieces = 4000000;
    CSpeedFloor floor(kDefaultMinSpeed, kSpeedFloorWindowMs, GetTickCount64());
    int broken = 0;
    const double start = Now();
    for (int i = 0; i < kPieces; ++i) {
        const ULONGLONG now = GetTickCount64();
        floor.Arrived(512, now);
        broken += floor.Broken(now);
    }
    const double perPiece = (Now() - start) / kPieces;
    std::printf("the speed floor per 512-byte piece: %.1f ns, %.1f ms for %.0f MiB%s\n",
                perPiece * 1e9, perPiece * (size / 512) * 1e3, size / 1048576.0,
                broken ? " (broken?)" : "");
    return 0;
}

int BenchMain(int argc, wchar_t** argv) {
    if (argc >= 9 && std::wstring(argv[1]) == L"client")
        return Client(argv[2], argv[3], argv[4], argv[5], argv[6], _wtoi64(argv[7]), argv[8]);
    if (argc >= 3 && std::wstring(argv[1]) == L"nginx")
        return NginxParent(argv[2], argc > 3 ? std::max(1, _wtoi(argv[3])) : 3);
    if (argc >= 3 && std::wstring(argv[1]) == L"resume")
        return ResumeParent(argv[2], argc > 3 ? std::max(1, _wtoi(argv[3])) : 3);
    return Parent(argc > 1 ? std::max(1, _wtoi(argv[1])) : 3);
}

} // namespace

// Ends as Updater.exe does, whatever threads the run left behind (base/ProcessEnd.h).
int wmain(int argc, wchar_t** argv) {
    EndProcessNow(static_cast<UINT>(BenchMain(argc, argv)));
}

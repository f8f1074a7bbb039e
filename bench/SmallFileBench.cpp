// Where the time of one small file goes under Wine, call by call: the file system calls a
// download and an install make for it, the WinINet request that fetches it (with what the
// transfer adds around it), and a log record; against curl fetching the same URLs. Each figure
// is the mean over 2,000 files of 4 KiB in 20 folders of 100, as the run bench lays them out.
//   bench_small.exe [RUNS]     the best of RUNS (3 by default) for each row

#include "base/Log.h"
#include "base/ProcessEnd.h"
#include "bench/BenchClock.h"
#include "bench/HostTool.h"
#include "tests/support/HostCommand.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/ServerProgram.h"
#include "tests/support/TempDir.h"
#include "base/FilePath.h"
#include "update/install/InstallFile.h"
#include "update/net/FileDownload.h"
#include "update/net/HttpRequest.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Divisor of each per-file mean. It must stay a multiple of kPerFolder: Folders makes kFiles /
// kPerFolder = 20 folders, and with a remainder the last files would have no folder to go into.
constexpr int kFiles = 2000;
constexpr int kPerFolder = 100;
constexpr DWORD kFileBytes = 4096;

// The file number runs on across folders, so file 250 is set2\file250.dat. The result is relative,
// to be put after a root that ends in a backslash.
std::wstring RelativePath(int i) {
    return L"set" + std::to_wstring(i / kPerFolder) + L"\\file" + std::to_wstring(i) + L".dat";
}
// The same layout as RelativePath with forward slashes and a leading one, since nginx serves the
// folder those files were written to. The two must change together, or the requests would ask for
// files that are not there.
std::wstring UrlPath(int i) {
    return L"/set" + std::to_wstring(i / kPerFolder) + L"/file" + std::to_wstring(i) + L".dat";
}

// A fresh folder of kFiles / kPerFolder empty folders.
std::wstring Folders(const TempDir& dir, const std::wstring& name) {
    const std::wstring root = dir.path() + name;
    // What an earlier run left goes first; otherwise a row about new files would overwrite old
    // ones from its second run on.
    RemoveTree(root);
    CreateDirectoryW(root.c_str(), nullptr);
    for (int s = 0; s < kFiles / kPerFolder; ++s)
        CreateDirectoryW((root + L"\\set" + std::to_wstring(s)).c_str(), nullptr);
    return root + L"\\";
}

// The best of `runs` over all files of the call that `body` times itself, in ms per file:
// `body` returns the seconds of that call; `prepare` runs before each run.
double CallPerFile(int runs, const std::function<void()>& prepare,
                   const std::function<double(int)>& body) {
    // The 0 is never compared as a time: the first run replaces it, and BenchMain passes at least
    // one run.
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        // An empty function (nullptr) means no preparation, so that row works on whatever the row
        // before it left. Time spent here is in no figure, as only what `body` returns is added
        // up.
        if (prepare)
            prepare();
        double seconds = 0;
        for (int i = 0; i < kFiles; ++i)
            seconds += body(i);
        if (run == 0 || seconds < best)
            best = seconds;
    }
    // Seconds of a whole run to milliseconds per file: 1.5 s over 2,000 files gives 0.75.
    return best / kFiles * 1e3;
}

// The same for the whole of `body`.
double PerFile(int runs, const std::function<void()>& prepare,
               const std::function<void(int)>& body) {
    // Puts the clock around all of `body`, so opening, closing and building the path strings count
    // too. A row that must leave such work out calls CallPerFile itself.
    return CallPerFile(runs, prepare, [&](int i) {
        const double start = Now();
        body(i);
        return Now() - start;
    });
}

void Row(const char* what, double ms) {
    std::printf("  %-76s %7.3f\n", what, ms);
}

// CREATE_ALWAYS makes the file or empties one that is there, so the row decides by its preparation
// which of the two is timed. A short write counts as failure, and the handle is closed either way.
bool WriteNew(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    return ok;
}

int BenchMain(int argc, wchar_t** argv) {
    // _wtoi gives 0 for text that is no number, so "0" and "abc" both become one run.
    const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 3;
    TempDir dir;
    const std::string body = NoiseBytes(kFileBytes, 1);
    const std::wstring site = Folders(dir, L"site");
    for (int i = 0; i < kFiles; ++i)
        if (!WriteFileBytes(site + RelativePath(i), body))
            return 1;
    // Started once the files are written, and kept as a local of the whole function because the
    // request and curl rows further down still need the server.
    Nginx nginx(site);
    if (!nginx.Ready()) {
        std::fprintf(stderr, "bench_small: nginx: %s\n", nginx.Errors().c_str());
        return 1;
    }

    std::printf("one small file under Wine, call by call: %d files of %lu bytes in folders of %d, "
                "best of %d runs, ms per file\n",
                kFiles, static_cast<unsigned long>(kFileBytes), kPerFolder, runs);
    std::printf("\nfile system\n");
    // Shared by the file system rows and set by `fresh`. The paths are the same each time, only
    // the folders behind them are made anew, so the order of the rows matters to those without a
    // preparation.
    std::wstring a, b;
    const auto fresh = [&] {
        a = Folders(dir, L"a");
        b = Folders(dir, L"b");
    };
    const auto written = [&] {
        fresh();
        for (int i = 0; i < kFiles; ++i)
            WriteNew(a + RelativePath(i), body);
    };
    Row("CreateFileW of a new file, one WriteFile, CloseHandle",
        PerFile(runs, fresh, [&](int i) { WriteNew(a + RelativePath(i), body); }));
    Row("GetFileAttributesExW of a file that is there", PerFile(runs, written, [&](int i) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            GetFileAttributesExW((a + RelativePath(i)).c_str(), GetFileExInfoStandard, &data);
        }));
    // Needs no preparation: the row before left 100 files in each folder of `a`, and the added .x
    // makes a name none of them has.
    Row("GetFileAttributesExW of a file that is not (Wine lists the folder)",
        PerFile(runs, nullptr, [&](int i) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            GetFileAttributesExW((a + RelativePath(i) + L".x").c_str(), GetFileExInfoStandard,
                                 &data);
        }));
    // The files are rewritten before each run so that every flush follows a new write; a second
    // run over the same files would find them already flushed.
    Row("CreateFileW of the file just written, FlushFileBuffers, CloseHandle",
        PerFile(runs, written, [&](int i) {
            HANDLE file = CreateFileW((a + RelativePath(i)).c_str(), GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            FlushFileBuffers(file);
            CloseHandle(file);
        }));
    // A move uses up its source, so `written` has to fill `a` and empty `b` again before each run.
    Row("MoveFileExW to a new name in another folder", PerFile(runs, written, [&](int i) {
            MoveFileExW((a + RelativePath(i)).c_str(), (b + RelativePath(i)).c_str(),
                        MOVEFILE_REPLACE_EXISTING);
        }));
    // Fills `b` as well, so that each move finds a file of the same name to replace.
    const auto twice = [&] {
        written();
        for (int i = 0; i < kFiles; ++i)
            WriteNew(b + RelativePath(i), body);
    };
    Row("MoveFileExW over a file that is there", PerFile(runs, twice, [&](int i) {
            MoveFileExW((a + RelativePath(i)).c_str(), (b + RelativePath(i)).c_str(),
                        MOVEFILE_REPLACE_EXISTING);
        }));

    // Same preparation as the first move row, so the difference between the two is the cost of the
    // write-through flag.
    Row("MoveFileExW to a new name, MOVEFILE_WRITE_THROUGH", PerFile(runs, written, [&](int i) {
            MoveFileExW((a + RelativePath(i)).c_str(), (b + RelativePath(i)).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        }));
    // An open file's own information, timed without the open and close around it.
    const auto onOpenFile = [&](const std::function<void(HANDLE, int)>& call) {
        return CallPerFile(runs, written, [&](int i) {
            HANDLE file = CreateFileW((a + RelativePath(i)).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            const double start = Now();
            call(file, i);
            const double seconds = Now() - start;
            CloseHandle(file);
            return seconds;
        });
    };
    Row("IsOnlyNameOf of an open file (its links, attributes and final path)",
        onOpenFile([&](HANDLE file, int i) { IsOnlyNameOf(file, a + RelativePath(i)); }));
    Row("GetFileInformationByHandle of an open file (asks for the volume's serial)",
        onOpenFile([](HANDLE file, int) {
            BY_HANDLE_FILE_INFORMATION info;
            GetFileInformationByHandle(file, &info);
        }));
    // `b` holds only empty folders here, because the rows before it ran `written` and moved
    // nothing.
    Row("CreateFileW for writing of a file that is not there (IsInUse)",
        PerFile(runs, nullptr, [&](int i) { IsInUse(b + RelativePath(i) + L".x"); }));
    // Built once for all runs: `a` and `b` keep their paths when their folders are remade, so the
    // pairs stay valid. Index i in the batch is file i.
    std::vector<InstallPair> pairs;
    for (int i = 0; i < kFiles; ++i)
        pairs.push_back({a + RelativePath(i), b + RelativePath(i)});
    // The batch is made with the first file, as an install makes it once.
    std::unique_ptr<CInstallBatch> batch;
    Row("CInstallBatch::Install, copies moved to new names", PerFile(runs, written, [&](int i) {
            if (i == 0)
                batch = std::make_unique<CInstallBatch>(pairs);
            batch->Install(static_cast<size_t>(i));
        }));

    std::printf("\none GET of the file from nginx on loopback, its body read whole\n");
    std::vector<char> buffer(256 * 1024);
    // Reads until a read returns no bytes. With nothing reported as available it still asks for
    // 512 bytes, because it is that empty read which shows the end of the body. Reading to the end
    // also lets WinINet use the connection again for the next request.
    const auto readAll = [&](HINTERNET request) {
        DWORD got = 0;
        do {
            DWORD available = 0;
            InternetQueryDataAvailable(request, &available, 0, 0);
            InternetReadFile(request, buffer.data(), available ? available : 512, &got);
        } while (got > 0);
    };
    // Carries the arguments in and the request handle out, since a thread routine takes a single
    // pointer.
    struct Job {
        HINTERNET connection;
        const wchar_t* path;
        DWORD flags;
        HINTERNET request;
    };
    // Captures nothing, as only such a lambda converts to a plain function pointer. Both variants
    // of `bare` run it, directly or on a thread, so they differ in the thread alone.
    const LPTHREAD_START_ROUTINE send = [](void* parameter) WINAPI -> DWORD {
        Job& job = *static_cast<Job*>(parameter);
        job.request = HttpOpenRequestW(job.connection, L"GET", job.path, nullptr, nullptr, nullptr,
                                       job.flags, 0);
        HttpSendRequestW(job.request, nullptr, 0, nullptr, 0);
        return 0;
    };
    // The bare calls on one session and connection: with the given flags, and on a thread
    // started for the request when asked.
    const auto bare = [&](DWORD flags, bool threadEach) {
        // Session and connection handles are opened once, outside the timed calls, and shared by
        // all runs.
        HINTERNET session = InternetOpenW(L"bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        HINTERNET connection = InternetConnectW(session, L"127.0.0.1", nginx.httpPort(), L"", L"",
                                                INTERNET_SERVICE_HTTP, flags, 0);
        const double ms = PerFile(runs, nullptr, [&](int i) {
            const std::wstring path = UrlPath(i);
            Job job{connection, path.c_str(), flags, nullptr};
            if (threadEach) {
                // With this flag the 256 KiB are the stack's reserved size, not its committed
                // size.
                HANDLE thread = CreateThread(nullptr, 256 * 1024, send, &job,
                                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
                // `job` and `path` are on this stack, and job.request is read next, so the thread
                // has to end first. Its start and end are part of the figure.
                WaitForSingleObject(thread, INFINITE);
                CloseHandle(thread);
            } else {
                send(&job);
            }
            readAll(job.request);
            InternetCloseHandle(job.request);
        });
        InternetCloseHandle(connection);
        InternetCloseHandle(session);
        return ms;
    };
    const DWORD ours =
        INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES;
    // Clears that one bit and keeps the rest, so this figure and the next differ only in the
    // cookie flag.
    const double withJar = bare(ours & ~DWORD{INTERNET_FLAG_NO_COOKIES}, false);
    const double bareOurs = bare(ours, false);
    const double thread = bare(ours, true);
    const std::wstring server = nginx.Server(false);
    const HttpSettings settings;
    // The answer is local to the body, so its destruction falls within the timed call.
    const double request = PerFile(runs, nullptr, [&](int i) {
        HttpAnswer answer;
        SendRequest(MakeRequestUrl(server + UrlPath(i)), L"", settings, {}, answer);
        readAll(answer.get());
    });
    std::wstring c;
    // Remade before each run, so that every download creates its file instead of meeting the one
    // from the run before.
    const double download = PerFile(
        runs, [&] { c = Folders(dir, L"c"); },
        [&](int i) {
            DownloadFile({server + UrlPath(i), c + RelativePath(i), kFileBytes, kFileBytes},
                         nullptr, settings);
        });
    // curl in one process over one connection: the reference of the whole run.
    const std::wstring list = dir.path() + L"urls";
    // A curl config with one output line for each url line. The bodies go to /dev/null, so curl's
    // figure holds no file writing, while DownloadFile's does.
    std::string urls;
    for (int i = 0; i < kFiles; ++i)
        urls += "url = \"" + Narrow(server + UrlPath(i)) + "\"\noutput = \"/dev/null\"\n";
    if (!WriteFileBytes(list, urls))
        return 1;
    // -f makes an HTTP error count as a failure instead of a fast success, and --noproxy with -4
    // keeps the requests on the direct IPv4 loopback. The list is passed as a Unix path because
    // curl runs on the host.
    const std::optional<HostRun> curl =
        TimeHostCommand("curl -s -f -4 --noproxy '*' -K " + ShellQuote(UnixPath(list)), runs);
    if (!curl)
        return 1;
    // Includes curl's own start, spread over all the files.
    const double curlMs = curl->seconds / kFiles * 1e3;
    // The request rows are printed only now, after curl has succeeded; when it fails, the run ends
    // with none of them shown.
    Row("WinINet, the user's cookie jar asked (no INTERNET_FLAG_NO_COOKIES)", withJar);
    Row("WinINet, the transfer's flags", bareOurs);
    Row("WinINet, the transfer's flags, on a thread started for the request", thread);
    Row("SendRequest (its head awaited on a kept thread), then the body", request);
    Row("DownloadFile into a new file in folders of 100", download);
    Row("curl, all the URLs in one process", curlMs);
    std::printf("  the transfer's WinINet request / curl's: %.1f; DownloadFile / curl's: %.1f\n",
                bareOurs / curlMs, download / curlMs);

    std::printf("\nlog\n");
    // Sends the log to the temporary folder before the first timed record.
    SetLogConfig(L"Bench", dir.path());
    Row("WriteLog of one INFO record", PerFile(runs, nullptr, [&](int i) {
            WriteLog(LOG_INFO, L"CheckNewFile IN server : " + RelativePath(i));
        }));
    return 0;
}

} // namespace

// Ends as Updater.exe does, whatever threads the requests left behind (base/ProcessEnd.h).
int wmain(int argc, wchar_t** argv) {
    // BenchMain has returned by the time EndProcessNow is called, so its locals, among them the
    // nginx object and the temporary folder, are already destroyed.
    EndProcessNow(static_cast<UINT>(BenchMain(argc, argv)));
}

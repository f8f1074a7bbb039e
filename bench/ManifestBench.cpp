// The memory of the check at the manifest bound: the check worker fetches a manifest of just
// under 16 MiB from a loopback server, reads it and reports to a window that copies the lists,
// as the update window does; the peak resident set of that process (VmHWM, read at its end) is
// what counts. Each run is a process of its own, so nothing of the parent (which makes and serves
// the manifests) counts:
//   bench_manifest.exe [RUNS [MANIFEST]]            the whole table, best of RUNS (default 1),
//                                                   or its row of one manifest
//   bench_manifest.exe check URL INSTALL RESULT     one check (run by the parent)
//   bench_manifest.exe MODE URL INSTALL RESULT      MODE read, report or document: the fetch
//                                                   and one reading of the manifest (see Read)
// (INSTALL without its trailing backslash.) The manifests:
//   entries   File elements as make-manifest writes them (Path under Bin\Data\, Url, Size,
//             Checksum), every file missing from the install, so every entry is listed
//   short     the shortest entries the updater keeps (a 6-digit Path and a Checksum)
//   junk      <a/> repeated: nothing the updater reads

#include "base/Log.h"
#include "base/ProcessEnd.h"
#include "update/net/HttpText.h"
#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestReport.h"
#include "update/check/UpdateCheckThread.h"

#include "tests/support/HttpServer.h"
#include "tests/support/MessageSink.h"
#include "tests/support/TempDir.h"
#include "bench/BenchClock.h"
#include "bench/HostTool.h"

#include <tinyxml.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// ---- one run, in a process of its own -------------------------------------------------------

struct Figures {
    double seconds = 0;
    SIZE_T peakBefore = 0;
    SIZE_T withLists = 0; // working set while the window holds its copy of the list
    SIZE_T peakAfter = 0;
    size_t entries = 0;
};

bool Write(const std::wstring& resultFile, const Figures& f) {
    char line[160];
    std::snprintf(line, sizeof line, "%.3f %lu %lu %lu %zu\n", f.seconds,
                  static_cast<unsigned long>(f.peakBefore), static_cast<unsigned long>(f.withLists),
                  static_cast<unsigned long>(f.peakAfter), f.entries);
    return WriteFileBytes(resultFile, line);
}

int Check(const std::wstring& url, const std::wstring& installDir, const std::wstring& resultFile) {
    TempDir logDir;
    SetLogConfig(L"Updater.exe", logDir.path());
    MessageSink sink;
    std::atomic<SIZE_T> withLists{0};
    std::atomic<size_t> entries{0};
    // Called on the window's thread once it has copied the list, while the worker still waits.
    // The entries are counted here: a copy of the sink's messages would be one list more.
    sink.SetHook([&](const SinkMessage& message) {
        entries += message.files.size();
        if (message.id == WM_CHECK_UPDATE_NEW_FILES)
            withLists = ReadKernelMemory().value_or(KernelMemory{}).now;
    });
    const std::optional<KernelMemory> before = ReadKernelMemory();
    Figures figures;
    const double start = Now();
    if (!before || !StartCheckWorker(url, installDir, sink.window()) ||
        !sink.WaitFor(WM_CHECK_UPDATE_FINISH, 3600000))
        return 1;
    figures.seconds = Now() - start;
    sink.SetHook(nullptr);
    figures.entries = entries;
    const std::optional<KernelMemory> after = ReadKernelMemory();
    if (!after || (figures.entries > 0 && withLists == 0))
        return 1;
    figures.peakBefore = before->peak;
    figures.withLists = withLists;
    figures.peakAfter = after->peak;
    return Write(resultFile, figures) ? 0 : 1;
}

// The fetch and one reading of the manifest: the updater's ("read"), the release tool's with
// TinyXML's document and the dropped elements ("report", what the updater did before), or
// TinyXML's document alone ("document").
int Read(const std::wstring& mode, const std::wstring& url, const std::wstring& resultFile) {
    const std::optional<KernelMemory> before = ReadKernelMemory();
    if (!before)
        return 1;
    Figures figures;
    figures.peakBefore = before->peak;
    const double start = Now();
    if (mode == L"document") {
        const std::string text = TerminatedManifestText(HttpGetText(url));
        TiXmlDocument document;
        document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    } else {
        const std::string text = HttpGetText(url);
        figures.entries = mode == L"read" ? ReadManifest(text).items.size()
                                          : ReportManifest(text).manifest.items.size();
    }
    figures.seconds = Now() - start;
    const std::optional<KernelMemory> after = ReadKernelMemory();
    if (!after)
        return 1;
    figures.peakAfter = after->peak;
    return Write(resultFile, figures) ? 0 : 1;
}

// ---- the parent ------------------------------------------------------------------------------

struct Run {
    double seconds = 0;
    double peakBeforeMiB = 0;
    double withListsMiB = 0;
    double peakAfterMiB = 0;
    size_t entries = 0;
};

bool RunChild(const wchar_t* mode, const std::wstring& url, const std::wstring& installDir,
              const std::wstring& resultFile, Run& run) {
    DeleteFileW(resultFile.c_str());
    // Without its trailing backslash, which would escape the closing quote.
    const std::wstring folder = installDir.substr(0, installDir.size() - 1);
    if (!RunThisProgram(std::wstring(mode) + L" \"" + url + L"\" \"" + folder + L"\" \"" +
                            resultFile + L"\"",
                        resultFile))
        return false;
    unsigned long before = 0, lists = 0, after = 0;
    if (std::sscanf(ReadFileBytes(resultFile).c_str(), "%lf %lu %lu %lu %zu", &run.seconds, &before,
                    &lists, &after, &run.entries) != 5)
        return false;
    run.peakBeforeMiB = before / kMiB;
    run.withListsMiB = lists / kMiB;
    run.peakAfterMiB = after / kMiB;
    return true;
}

// Elements made by `element(i)` between the root's tags, up to just under the manifest bound.
template <typename F> std::string Manifest(F element, size_t& count) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Info>\n";
    const std::string end = "</Info>\n";
    for (count = 0;; ++count) {
        const std::string next = element(count);
        if (xml.size() + next.size() + end.size() > kMaxTextBytes)
            break;
        xml += next;
    }
    return xml + end;
}

std::string Number(size_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*zu", digits, value);
    return text;
}

int Parent(int runs, const std::string& only) {
    HttpServer server;
    TempDir install;
    const std::wstring result = install.path() + L"result.txt";
    const std::string checksum = "0123456789abcdef0123456789abcdef";
    const std::string urlBase = "http://127.0.0.1:" + std::to_string(server.port()) + "/QOVA/";

    struct Case {
        const char* name;
        std::string xml;
        size_t elements = 0;
    } cases[3] = {{"entries", {}}, {"short", {}}, {"junk", {}}};
    cases[0].xml = Manifest(
        [&](size_t i) {
            const std::string folder = Number(i % 100, 2), file = Number(i, 6);
            return "<File Path=\"Bin\\Data\\" + folder + "\\file-" + file + ".bin\" Url=\"" +
                   urlBase + "Bin/Data/" + folder + "/file-" + file + ".bin\" Size=\"" +
                   std::to_string(1024 + i % 400000) + "\" Checksum=\"" + checksum + "\"/>\n";
        },
        cases[0].elements);
    cases[1].xml =
        Manifest([&](size_t i) { return "<File Path=\"" + Number(i, 6) + "\" Checksum=\"x\"/>"; },
                 cases[1].elements);
    cases[2].xml = Manifest([](size_t) { return std::string("<a/>"); }, cases[2].elements);

    std::printf("peak resident set (VmHWM, read at the process's end), in MiB, of a process that "
                "fetches one\nmanifest and reads it: as TinyXML's document alone, as the release "
                "tool does (the document\nand the list of dropped elements, the updater's reading "
                "before), and as the updater does now;\nthen of a process that runs the check "
                "worker on it and copies its lists as the update window\ndoes (best of %d)\n\n",
                runs);
    std::printf("%-8s %9s %8s %6s %9s %7s %6s %8s %7s %6s\n", "manifest", "elements", "listed",
                "start", "document", "report", "read", "check s", "lists", "check");
    for (Case& c : cases) {
        if (!only.empty() && only != c.name)
            continue;
        const std::string path = std::string("/QOVA/") + c.name + ".xml";
        HttpRoute route;
        route.body = std::move(c.xml);
        route.pieceSize = 65536;
        server.SetRoute(path, route);
        Run best[4];
        const wchar_t* modes[4] = {L"document", L"report", L"read", L"check"};
        for (int i = 0; i < runs; ++i) {
            for (int m = 0; m < 4; ++m) {
                Run run;
                if (!RunChild(modes[m], server.Url(path), install.path(), result, run)) {
                    std::fprintf(stderr, "bench_manifest: %ls of %s failed\n", modes[m], c.name);
                    return 1;
                }
                if (i == 0 || run.peakAfterMiB < best[m].peakAfterMiB)
                    best[m] = run;
            }
        }
        server.RemoveRoute(path);
        const Run& check = best[3];
        std::printf("%-8s %9zu %8zu %6.1f %9.1f %7.1f %6.1f %8.1f %7.1f %6.1f\n", c.name,
                    c.elements, check.entries, check.peakBeforeMiB, best[0].peakAfterMiB,
                    best[1].peakAfterMiB, best[2].peakAfterMiB, check.seconds, check.withListsMiB,
                    check.peakAfterMiB);
    }
    std::printf("\nstart: the check's process before it starts; lists: its resident set (VmRSS) "
                "while the window\nholds its copy of the list and the worker its own\n"
                "goal: a check of 256 MiB or less for the realistic manifest (entries)\n");
    return 0;
}

int BenchMain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"check" || mode == L"read" || mode == L"report" || mode == L"document") {
        if (argc != 5)
            return 2;
        return mode == L"check" ? Check(argv[2], std::wstring(argv[3]) + L"\\", argv[4])
                                : Read(mode, argv[2], argv[4]);
    }
    return Parent(argc > 1 ? std::max(1, _wtoi(argv[1])) : 1, argc > 2 ? Narrow(argv[2]) : "");
}

} // namespace

// Ends as Updater.exe does, whatever threads the run left behind (base/ProcessEnd.h).
int wmain(int argc, wchar_t** argv) {
    EndProcessNow(static_cast<UINT>(BenchMain(argc, argv)));
}

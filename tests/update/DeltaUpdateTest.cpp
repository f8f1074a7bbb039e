// Delta updates through the real workers: the check choosing a patch by the installed copy's
// MD5, the download building the copy from it or falling back to the whole file, and the
// replacement step removing what a signed release dropped. A real server, real files, patches
// made by the zstd command line, code signed by the test PKI.

#include "update/ReplaceFileThread.h"
#include "update/check/UpdateCheckThread.h"
#include "update/download/UpdateThread.h"
#include "update/install/ApplyPatch.h"
#include "update/trust/Sha256.h"

#include "base/Log.h"
#include "tests/support/HostCommand.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/InstallTree.h"
#include "tests/support/LogFile.h"
#include "tests/support/MessageSink.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/PatchFiles.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DWORD kTimeoutMs = 120000;
const char kManifestPath[] = "/QOVA/Info.xml";

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

HttpRoute Serve(const std::string& body) {
    HttpRoute route;
    route.body = body;
    return route;
}

std::string Attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + value + "\"";
}

std::string Manifest(const std::string& children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Info Serial=\"7\">" + children +
           "</Info>\n";
}

class DeltaUpdate : public testing::Test {
protected:
    void SetUp() override { SetLogConfig(L"Updater.exe", tree.logDir()); }
    void TearDown() override { SetLogConfig(L"", L""); }

    // What `zstd --patch-from` makes of the two versions.
    std::string Patch(const std::string& oldBytes, const std::string& newBytes) {
        EXPECT_TRUE(WriteFileBytes(work.path() + L"old", oldBytes));
        EXPECT_TRUE(WriteFileBytes(work.path() + L"new", newBytes));
        EXPECT_TRUE(MakePatch(work.path() + L"old", work.path() + L"new", work.path() + L"patch"));
        return ReadFileBytes(work.path() + L"patch");
    }

    // A File element whose whole file the server serves at `route`, with patches.
    std::string FileElement(const std::string& path, const std::string& route,
                            const std::string& bytes, const std::string& patches = "") {
        server.SetRoute(route, Serve(bytes));
        const std::string head =
            "<File" + Attribute("Path", path) + Attribute("Url", Narrow(server.Url(route))) +
            Attribute("Size", std::to_string(bytes.size())) + Attribute("Checksum", Md5Of(bytes));
        return patches.empty() ? head + "/>" : head + ">" + patches + "</File>";
    }
    std::string PatchElement(const std::string& from, const std::string& route,
                             const std::string& more = "") {
        return "<Patch" + Attribute("From", from) + Attribute("Url", Narrow(server.Url(route))) +
               more + "/>";
    }

    // One check worker, as the window starts it, on the manifest text.
    std::vector<SinkMessage> Check(const std::string& manifest) {
        server.SetRoute(kManifestPath, Serve(manifest));
        auto* worker = new CUpdateCheckThread;
        worker->manifestUrl = server.Url(kManifestPath);
        worker->installDir = tree.root();
        worker->tempDir = tree.updateTemp();
        return RunCheckWorker(sink, worker, kTimeoutMs);
    }
    // The files the check lists for download.
    std::vector<UpdateFileEntry> Listed(const std::string& manifest) {
        const std::vector<SinkMessage> messages = Check(manifest);
        const SinkMessage* listed = FindMessage(messages, WM_CHECK_UPDATE_NEW_FILES);
        return listed ? listed->files : std::vector<UpdateFileEntry>{};
    }

    // One download worker over the entries, to its end; the messages it sent.
    std::vector<SinkMessage> Download(const std::vector<UpdateFileEntry>& entries) {
        sink.Clear();
        auto worker = std::make_unique<CUpdateThread>();
        worker->filesToDownload = entries;
        worker->http = http;
        worker->window = sink.window();
        worker->progress.window = sink.window();
        EXPECT_TRUE(worker->Resume());
        EXPECT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_FINISH, kTimeoutMs));
        if (WaitForSingleObject(worker->GetThreadHandle(), kTimeoutMs) != WAIT_OBJECT_0)
            worker.release(); // still running: never freed under its thread
        return sink.Messages();
    }

    // One replacement worker, to its end.
    void Replace(const std::vector<UpdateFileEntry>& entries,
                 const std::vector<UpdateRemoval>& removals) {
        sink.Clear();
        auto* worker = new CReplaceFileThread;
        worker->window = sink.window();
        worker->filesToReplace = entries;
        worker->filesToRemove = removals;
        EXPECT_TRUE(worker->Resume());
        EXPECT_TRUE(sink.WaitFor(WM_REPLACE_FILES_FINISH, kTimeoutMs));
    }

    // The records since the last call, as "LEVEL message", the log emptied.
    std::vector<std::wstring> TakeRecords(const std::wstring& containing = L"") {
        std::vector<std::wstring> records;
        for (const LogFileRecord& record : ReadLogRecords(tree.logDir())) {
            const std::wstring message = record.text.substr(record.text.find(L' ') + 1);
            if (message.find(containing) != std::wstring::npos)
                records.push_back(Widen(record.level) + L" " + message);
        }
        RemoveTree(tree.logDir());
        return records;
    }

    ManualClock clock; // the floor's time, moved on by the server's slow routes
    InstallTree tree;
    HttpServer server;
    HttpSettings http; // of every download the test runs
    MessageSink sink;
    TempDir work;
};

TEST_F(DeltaUpdate, TheCheckListsThePatchWhoseFromIsTheInstalledCopy) {
    const std::string old = NoiseBytes(4000, 1), fresh = EditedBytes(old, 2),
                      other = NoiseBytes(4000, 3);
    const std::string sha(64, 'c');
    ASSERT_TRUE(tree.Put(L"Bin\\a.dll", old));
    ASSERT_TRUE(tree.Put(L"Bin\\b.dat", other));
    ASSERT_TRUE(tree.Put(L"Bin\\d.dat", fresh));
    ASSERT_TRUE(tree.Put(L"Bin\\e.dat", old));
    ASSERT_TRUE(tree.PutTemp(L"Bin\\e.dat", fresh));
    ASSERT_TRUE(tree.Put(L"Bin\\Updater.exe", old));
    const std::string patches = PatchElement(Md5Of("something else"), "/p/other") +
                                PatchElement(Upper(Md5Of(old)), "/p/old",
                                             Attribute("Size", "123") + Attribute("Sha256", sha)) +
                                PatchElement(Md5Of(old), "/p/second");
    const std::string children =
        FileElement("Bin\\a.dll", "/a", fresh, patches) +
        FileElement("Bin\\b.dat", "/b", fresh, patches) + // installed: neither version
        FileElement("Bin\\c.dat", "/c", fresh, patches) + // not installed
        FileElement("Bin\\d.dat", "/d", fresh, patches) + // current
        FileElement("Bin\\e.dat", "/e", fresh, patches) + // its new version waits, verified
        "<Updater Path=\"Bin\\Updater.exe\" Checksum=\"" + Md5Of(fresh) + "\">" +
        PatchElement(Md5Of(old), "/p/updater") + "</Updater>";
    const std::vector<SinkMessage> messages = Check(Manifest(children));

    const SinkMessage* listed = FindMessage(messages, WM_CHECK_UPDATE_NEW_FILES);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(RelativePaths(listed), (std::vector<std::wstring>{L"Bin\\Updater.exe", L"Bin\\a.dll",
                                                                L"Bin\\b.dat", L"Bin\\c.dat"}));
    const std::vector<UpdateFileEntry>& files = listed->files;
    ASSERT_EQ(files.size(), 4u);
    ASSERT_TRUE(files[0].patch);
    EXPECT_EQ(files[0].patch->url, server.Url("/p/updater"));
    // The first patch whose From matches, in either letter case, with its own bounds.
    ASSERT_TRUE(files[1].patch);
    EXPECT_EQ(files[1].patch->url, server.Url("/p/old"));
    EXPECT_EQ(files[1].patch->size, 123);
    EXPECT_EQ(files[1].patch->sha256, sha);
    EXPECT_FALSE(files[2].patch);
    EXPECT_FALSE(files[3].patch);
    EXPECT_EQ(RelativePaths(FindMessage(messages, WM_CHECK_UPDATE_TEMP_FILES)),
              std::vector<std::wstring>{L"Bin\\e.dat"});
    EXPECT_FALSE(FindMessage(messages, WM_CHECK_UPDATE_TEMP_FILES)->files[0].patch);
    // A patch is no news for the log: the records are those of any check.
    EXPECT_EQ(TakeRecords(),
              (std::vector<std::wstring>{
                  L"INFO Thread Start", L"INFO CheckNewUpdater IN server : Bin\\Updater.exe",
                  L"INFO CheckNewFile IN server : Bin\\a.dll",
                  L"INFO CheckNewFile IN server : Bin\\b.dat",
                  L"INFO CheckNewFile IN server : Bin\\c.dat",
                  L"INFO CheckTempFile IN server : " + tree.updateTemp() + L"Bin\\e.dat"}));
}

TEST_F(DeltaUpdate, PatchesForFilesAbove256MiBAreSkipped) {
    // A sparse installed file one byte above the bound: its size counts, not its bytes.
    const std::wstring huge = tree.Path(L"Bin\\huge.dat");
    ASSERT_TRUE(tree.Put(L"Bin\\huge.dat", ""));
    std::string digest;
    ASSERT_EQ(RunHostCommand("truncate -s " + std::to_string(kMaxPatchedFileBytes + 1) + " " +
                                 ShellQuote(UnixPath(huge)) + " && md5sum " +
                                 ShellQuote(UnixPath(huge)) + " | cut -c1-32",
                             &digest),
              0);
    digest = digest.substr(0, 32);
    const std::string old = "old version";
    ASSERT_TRUE(tree.Put(L"Bin\\grows.dat", old));
    ASSERT_TRUE(tree.Put(L"Bin\\limit.dat", old));
    const auto sized = [&](const char* path, unsigned long long size, const std::string& from) {
        return std::string("<File") + Attribute("Path", path) +
               Attribute("Size", std::to_string(size)) + Attribute("Checksum", Md5Of("new")) + ">" +
               PatchElement(from, "/p") + "</File>";
    };
    const std::vector<UpdateFileEntry> files =
        Listed(Manifest(sized("Bin\\huge.dat", 100, digest) +
                        sized("Bin\\grows.dat", kMaxPatchedFileBytes + 1, Md5Of(old)) +
                        sized("Bin\\limit.dat", kMaxPatchedFileBytes, Md5Of(old))));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_FALSE(files[0].patch);
    EXPECT_FALSE(files[1].patch);
    EXPECT_TRUE(files[2].patch) << "256 MiB itself is within the bound";
    EXPECT_EQ(TakeRecords(L"Patch"),
              (std::vector<std::wstring>{
                  L"INFO Patch skipped, the file is larger than 256 MiB : Bin\\huge.dat",
                  L"INFO Patch skipped, the file is larger than 256 MiB : Bin\\grows.dat"}));
}

// Anyone on the network path could write an unsigned manifest, and Bin\QOVA.exe's MD5 is
// public: only a signed manifest removes anything, and never a file its own entries name.
TEST_F(DeltaUpdate, OnlyASignedManifestRemovesAndNeverAFileItsEntriesName) {
    const std::string sum = Md5Of("old library");
    const std::string removes = "<Remove Path=\"Bin\\Old.dll\" Checksum=\"" + sum + "\"/>" +
                                "<Remove Path=\"bin/KEEP.DLL.\" Checksum=\"" + sum + "\"/>" +
                                "<Remove Path=\"Data\\gone.bin\" Checksum=\"" + sum + "\"/>";
    const std::string children = FileElement("Bin\\Keep.dll", "/keep", "kept") + removes;

    std::vector<SinkMessage> messages = Check(Manifest(children));
    EXPECT_EQ(FindMessage(messages, WM_CHECK_UPDATE_REMOVE_FILES), nullptr);
    EXPECT_EQ(TakeRecords(L"Remove"),
              (std::vector<std::wstring>{
                  L"INFO Remove ignored, the manifest is not signed : Bin\\Old.dll",
                  L"INFO Remove ignored, the manifest is not signed : bin/KEEP.DLL.",
                  L"INFO Remove ignored, the manifest is not signed : Data\\gone.bin"}));

    messages = Check(SignedManifest(Manifest(children)));
    const SinkMessage* removals = FindMessage(messages, WM_CHECK_UPDATE_REMOVE_FILES);
    ASSERT_NE(removals, nullptr);
    EXPECT_EQ(messages.back().id, WM_CHECK_UPDATE_FINISH);
    ASSERT_EQ(removals->removals.size(), 2u);
    EXPECT_EQ(removals->removals[0].relativePath, L"Bin\\Old.dll");
    EXPECT_EQ(removals->removals[0].installedPath, tree.root() + L"Bin\\Old.dll");
    EXPECT_EQ(removals->removals[0].installDir, tree.root());
    EXPECT_EQ(removals->removals[0].checksum, sum);
    EXPECT_EQ(removals->removals[1].relativePath, L"Data\\gone.bin");
    EXPECT_EQ(TakeRecords(L"Remove"),
              std::vector<std::wstring>{
                  L"INFO Remove ignored, an entry of the manifest names the file : bin/KEEP.DLL."});
}

TEST_F(DeltaUpdate, APatchBuildsTheCopyWithoutTheWholeFile) {
    const std::string old = NoiseBytes(300000, 11), fresh = EditedBytes(old, 12);
    const std::string patch = Patch(old, fresh);
    ASSERT_LT(patch.size(), fresh.size() / 10);
    ASSERT_TRUE(tree.Put(L"Bin\\Data.bin", old));
    server.SetRoute("/p/data", Serve(patch));
    const std::string plain = NoiseBytes(2000, 13);
    const std::vector<UpdateFileEntry> files =
        Listed(Manifest(FileElement("Bin\\Data.bin", "/whole/data", fresh,
                                    PatchElement(Md5Of(old), "/p/data",
                                                 Attribute("Size", std::to_string(patch.size())) +
                                                     Attribute("Sha256", Sha256Of(patch)))) +
                        FileElement("Bin\\plain.txt", "/whole/plain", plain)));
    ASSERT_EQ(files.size(), 2u);
    ASSERT_TRUE(files[0].patch);
    TakeRecords();

    const std::vector<SinkMessage> messages = Download(files);
    EXPECT_EQ(server.RequestCount("/p/data"), 1);
    EXPECT_EQ(server.RequestCount("/whole/data"), 0);
    EXPECT_EQ(RelativePaths(FindMessage(messages, WM_DOWNLOAD_FILES_FINISH)),
              (std::vector<std::wstring>{L"Bin\\Data.bin", L"Bin\\plain.txt"}));
    EXPECT_EQ(FindMessage(messages, WM_DOWNLOAD_FILES_ERROR), nullptr);
    EXPECT_TRUE(ReadFileBytes(tree.TempPath(L"Bin\\Data.bin")) == fresh);
    EXPECT_TRUE(tree.Read(L"Bin\\Data.bin") == old) << "the installed file is only read";
    EXPECT_FALSE(FileExists(tree.TempPath(L"Bin\\Data.bin") + L".updater-patch"));
    // The bar counts what was fetched, against what was to be fetched: the patch, not the file.
    const SinkMessage& last = *std::find_if(messages.rbegin(), messages.rend(), [](const auto& m) {
        return m.id == WM_DOWNLOAD_FILES_PROGRESS;
    });
    EXPECT_EQ(static_cast<size_t>(last.wParam), patch.size() + plain.size());
    EXPECT_EQ(static_cast<size_t>(last.lParam), patch.size() + plain.size());
    EXPECT_EQ(TakeRecords(), (std::vector<std::wstring>{L"INFO Download Thread",
                                                        L"INFO Patch applied : " +
                                                            tree.TempPath(L"Bin\\Data.bin")}));
}

// Whatever goes wrong with the patch, the whole file follows with its own tries, after one
// ERROR record that says why; the bar counts every byte fetched, against what is expected.
TEST_F(DeltaUpdate, APatchThatFailsFallsBackToTheWholeFile) {
    http.clock = &clock;
    http.floorWindowMs = 1000;
    const std::string old = NoiseBytes(120000, 21), fresh = EditedBytes(old, 22);
    const std::string patch = Patch(old, fresh);
    // Made from the old file moved by one byte: every match of the patch reads the wrong bytes.
    const std::string fromOther = Patch("x" + old.substr(0, old.size() - 1), fresh);
    const std::string toOther = Patch(old, EditedBytes(old, 24)); // of the same size as `fresh`
    ASSERT_EQ(EditedBytes(old, 24).size(), fresh.size());
    const std::string size = Attribute("Size", std::to_string(patch.size()));
    HttpRoute missing;
    missing.status = 404;
    HttpRoute cut = Serve(patch);
    cut.closeAfterBytes = static_cast<long long>(patch.size() / 2);
    HttpRoute twiceShort = Serve(patch);
    twiceShort.failFirst = 2;
    twiceShort.failStatus = 200; // a short body that is not the patch
    // Without a Size a patch may still be no longer than one that rebuilds 256 MiB.
    HttpRoute huge = Serve(patch);
    huge.sendContentLength = false;
    huge.extraHeaders = "Content-Length: " + std::to_string((257ULL << 20) + 1) + "\r\n";
    // Answers a retry may mend, and those it cannot.
    HttpRoute unavailable = missing, timedOut = missing, forbidden = missing;
    unavailable.status = 503;
    timedOut.status = 408;
    forbidden.status = 403;
    HttpRoute endless = Serve(patch);
    endless.sendContentLength = false;
    endless.endless = true;
    HttpRoute trickle = Serve(patch);
    trickle.pieceSize = 10;
    trickle.clock = &clock;
    trickle.pieceTakesMs = 100;
    trickle.pieceDelayMs = 5; // keeps the server in step with the reads of so small a body
    const std::string notZstd = "<html>Not here</html>";
    const size_t whole = fresh.size(), half = patch.size() / 2;
    constexpr size_t kUpToTheFile = 0; // the patch took no more than the file's Size
    const struct Case {
        const char* name;
        HttpRoute route;
        std::string attributes;
        int patchRequests;
        size_t fetched;      // bytes written by all transfers of the entry, or kUpToTheFile
        std::wstring reason; // empty: the patch is applied in the end
    } cases[] = {
        // A status that says the patch is not there is not asked for again.
        {"not served", missing, size, 1, whole, L"the patch could not be fetched: HTTP 404)"},
        {"forbidden", forbidden, size, 1, whole, L"the patch could not be fetched: HTTP 403)"},
        {"unavailable", unavailable, size, 5, whole, L"the patch could not be fetched: HTTP 503)"},
        {"asked to come back", timedOut, size, 5, whole,
         L"the patch could not be fetched: HTTP 408)"},
        {"cut short every time", cut, size, 5, 5 * half + whole,
         L"the patch does not match its Size or Sha256"},
        {"another Sha256", Serve(patch), Attribute("Sha256", std::string(64, '0')), 5,
         5 * patch.size() + whole, L"the patch does not match its Size or Sha256"},
        // Refused at its announced length, before a byte is written, and never asked again.
        {"longer than its Size", Serve(patch), Attribute("Size", std::to_string(patch.size() - 1)),
         1, whole, L"the patch is longer than its Size)"},
        {"larger than its file", Serve(patch), Attribute("Size", std::to_string(whole + 1)), 0,
         whole, L"the patch is larger than its file)"},
        // Without a Size of its own a patch is bounded by its file's.
        {"announced beyond its file, without a Size", huge, "", 1, whole,
         L"the patch is longer than its file's Size)"},
        {"endless, without a Size", endless, "", 1, kUpToTheFile,
         L"the patch is longer than its file's Size)"},
        {"slower than the floor", trickle, size, 1, kUpToTheFile,
         L"the patch could not be fetched: slower than 1024 bytes/s)"},
        {"not Zstandard", Serve(notZstd), "", 1, notZstd.size() + whole,
         L"the patch is not one Zstandard frame: "},
        {"made from another old file", Serve(fromOther), "", 1, fromOther.size() + whole,
         L"the patch does not decode: "},
        {"gives another file", Serve(toOther), "", 1, toOther.size() + whole,
         L"the copy it gives does not verify: MD5 "},
        // Each short answer is "failed".
        {"whole at the third try", twiceShort, size, 3, 2 * 6 + patch.size(), L""},
    };
    ASSERT_TRUE(tree.Put(L"Bin\\Data.bin", old));
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Routes of each case's own: the server counts every request a path ever had.
        const std::string patchRoute = "/p" + std::to_string(number);
        const std::string wholeRoute = "/whole" + std::to_string(number++);
        server.SetRoute(patchRoute, c.route);
        const std::vector<UpdateFileEntry> files =
            Listed(Manifest(FileElement("Bin\\Data.bin", wholeRoute, fresh,
                                        PatchElement(Md5Of(old), patchRoute, c.attributes))));
        ASSERT_EQ(files.size(), 1u);
        ASSERT_TRUE(files[0].patch);
        TakeRecords();

        const std::vector<SinkMessage> messages = Download(files);
        EXPECT_EQ(server.RequestCount(patchRoute), c.patchRequests);
        EXPECT_EQ(server.RequestCount(wholeRoute), c.reason.empty() ? 0 : 1);
        EXPECT_EQ(RelativePaths(FindMessage(messages, WM_DOWNLOAD_FILES_FINISH)),
                  std::vector<std::wstring>{L"Bin\\Data.bin"});
        EXPECT_TRUE(ReadFileBytes(tree.TempPath(L"Bin\\Data.bin")) == fresh);
        EXPECT_FALSE(FileExists(tree.TempPath(L"Bin\\Data.bin") + L".updater-patch"));
        const std::vector<std::wstring> records = TakeRecords(L"Patch");
        ASSERT_EQ(records.size(), 1u);
        if (c.reason.empty()) {
            EXPECT_EQ(records[0], L"INFO Patch applied : " + tree.TempPath(L"Bin\\Data.bin"));
        } else {
            EXPECT_EQ(records[0].rfind(L"ERROR Patch not used (" + c.reason, 0), 0u)
                << Narrow(records[0]);
            const std::wstring end =
                L"), the whole file is downloaded : " + tree.TempPath(L"Bin\\Data.bin");
            EXPECT_EQ(
                records[0].substr(records[0].size() - std::min(records[0].size(), end.size())),
                end);
        }
        // The run's expected bytes follow what the patch took and the whole file after it: the
        // bar does not stand at its end while the whole file is still coming.
        size_t progress = 0, expected = 0;
        for (const SinkMessage& message : messages)
            if (message.id == WM_DOWNLOAD_FILES_PROGRESS) {
                progress = static_cast<size_t>(message.wParam);
                expected = static_cast<size_t>(message.lParam);
            }
        if (c.fetched == kUpToTheFile) {
            EXPECT_GE(progress, whole);
            EXPECT_LE(progress, 2 * whole);
        } else {
            EXPECT_EQ(progress, c.fetched);
        }
        if (!c.reason.empty()) {
            EXPECT_EQ(expected, progress);
        }
        DeleteFileW(tree.TempPath(L"Bin\\Data.bin").c_str());
    }
}

// The installed program is running: it is only read. The copy built from the patch must carry
// the publisher's signature like a downloaded one; one that does not is never kept, and when
// the whole file does not verify either, nothing is there to install.
TEST_F(DeltaUpdate, CodeBuiltFromAPatchMustCarryThePublishersSignature) {
    const SignedSleepers& code = SleeperCode();
    ASSERT_FALSE(code.publisherExe.empty());
    ASSERT_FALSE(code.otherExe.empty());
    RunningProgram running(tree.Path(L"Bin\\Tool.exe"));
    ASSERT_TRUE(running.started());
    server.SetRoute("/p/signed", Serve(Patch(code.unsignedExe, code.publisherExe)));
    server.SetRoute("/p/other", Serve(Patch(code.unsignedExe, code.otherExe)));
    const std::string from = Md5Of(code.unsignedExe);

    std::vector<UpdateFileEntry> files = Listed(Manifest(FileElement(
        "Bin\\Tool.exe", "/whole/signed", code.publisherExe, PatchElement(from, "/p/signed"))));
    ASSERT_EQ(files.size(), 1u);
    std::vector<SinkMessage> messages = Download(files);
    EXPECT_EQ(server.RequestCount("/whole/signed"), 0);
    EXPECT_EQ(RelativePaths(FindMessage(messages, WM_DOWNLOAD_FILES_FINISH)),
              std::vector<std::wstring>{L"Bin\\Tool.exe"});
    EXPECT_TRUE(ReadFileBytes(tree.TempPath(L"Bin\\Tool.exe")) == code.publisherExe);
    EXPECT_TRUE(running.Running());
    EXPECT_TRUE(tree.Read(L"Bin\\Tool.exe") == code.unsignedExe);
    DeleteFileW(tree.TempPath(L"Bin\\Tool.exe").c_str());

    files = Listed(Manifest(FileElement("Bin\\Tool.exe", "/whole/other", code.otherExe,
                                        PatchElement(from, "/p/other"))));
    ASSERT_EQ(files.size(), 1u);
    TakeRecords();
    messages = Download(files);
    EXPECT_EQ(server.RequestCount("/p/other"), 1);
    EXPECT_EQ(server.RequestCount("/whole/other"), 5);
    EXPECT_EQ(RelativePaths(FindMessage(messages, WM_DOWNLOAD_FILES_ERROR)),
              std::vector<std::wstring>{L"Bin\\Tool.exe"});
    EXPECT_FALSE(FileExists(tree.TempPath(L"Bin\\Tool.exe")));
    EXPECT_EQ(TakeRecords(L"Patch"),
              std::vector<std::wstring>{
                  L"ERROR Patch not used (the copy it gives does not verify: signed by another "
                  L"publisher (O is \"Other Publisher\" where ours is \"Updater Test "
                  L"Publisher\"; /O=Other Publisher/CN=Other Publisher)), the whole file is "
                  L"downloaded : " +
                  tree.TempPath(L"Bin\\Tool.exe")});
}

TEST_F(DeltaUpdate, TheReleasesDroppedFilesGoOnceEveryFileIsInstalled) {
    TakeRecords(); // it empties the log folder: before the log folder gets a file of the test
    for (const auto& [path, bytes] :
         {std::pair{L"Bin\\QOVA.exe", "main program"}, std::pair{L"Bin\\Config.ini", "[CONFIG]"},
          std::pair{L"Bin\\log\\old.log", "records"}, std::pair{L"Bin\\Old.dll", "dropped"},
          std::pair{L"Bin\\Changed.dll", "changed by the user"},
          std::pair{L"Data\\Folder\\inside.txt", "x"}, std::pair{L"Bin\\Old2.dll", "dropped"},
          std::pair{L"Bin\\Many.dll", "release 2's copy"},
          std::pair{L"Bin\\Mine.dll", "the user's"}})
        ASSERT_TRUE(tree.Put(path, bytes));
    ASSERT_TRUE(tree.PutTemp(L"Bin\\new.txt", "new"));
    ASSERT_TRUE(tree.Put(L"Bin\\UpdateLog.log", "notes"));
    wchar_t shortPath[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(tree.Path(L"Bin\\UpdateLog.log").c_str(), shortPath, MAX_PATH), 0u);
    const std::wstring shortNotes =
        L"Bin\\" + std::wstring(shortPath).substr(std::wstring(shortPath).rfind(L'\\') + 1);
    // A second name of the main program, and a way into the log folder from elsewhere.
    ASSERT_EQ(RunHostCommand("ln " + ShellQuote(UnixPath(tree.Path(L"Bin\\QOVA.exe"))) + " " +
                             ShellQuote(UnixPath(tree.Path(L"Data\\second-name.exe")))),
              0);
    const HostSymlink logLink(tree.Path(L"Data\\Logs"), tree.logDir());
    ASSERT_TRUE(logLink.made());
    // A link to a file outside the install with the shipped bytes: under Wine it is opened
    // through, and a delete through it would take the file it points to.
    TempDir outside;
    const std::wstring outsideFile = outside.path() + L"shipped.dll";
    ASSERT_TRUE(WriteFileBytes(outsideFile, "dropped"));
    const HostSymlink fileLink(tree.Path(L"Bin\\Linked.dll"), outsideFile);
    ASSERT_TRUE(fileLink.made());

    const auto removal = [&](const std::wstring& relative, const std::string& bytes) {
        return UpdateRemoval{tree.root(), relative, tree.root() + relative, Md5Of(bytes)};
    };
    UpdateFileEntry entry;
    entry.relativePath = L"Bin\\new.txt";
    entry.installedPath = tree.Path(L"Bin\\new.txt");
    entry.tempPath = tree.TempPath(L"Bin\\new.txt");
    // The reader drops what it can judge by spelling; these reach the replacement step only
    // through the file system's own ways.
    const std::vector<UpdateRemoval> removals = {
        removal(L"Bin\\Old.dll", "dropped"),
        removal(L"Bin\\Changed.dll", "what was shipped"),
        removal(L"Bin\\Gone.dll", "dropped"),
        removal(L"Data\\Folder", "x"),
        removal(L"Bin\\Linked.dll", "dropped"),
        removal(shortNotes, "notes"),
        removal(L"Bin\\Config.ini", "[CONFIG]"),
        removal(L"Data\\second-name.exe", "main program"),
        removal(L"Data\\Logs\\old.log", "records"),
        removal(L"BIN\\qova.EXE", "main program"),
        // One Remove for each copy a path ever had, in any spelling of the path: the file is
        // judged once, against all of them.
        removal(L"Bin\\Many.dll", "release 1's copy"),
        removal(L"Bin\\Mine.dll", "release 1's copy"),
        removal(L"bin/MANY.dll.", "release 2's copy"),
        removal(L"Bin\\Many.dll", "release 3's copy"),
        removal(L"Bin\\mine.dll", "release 2's copy"),
    };
    Replace({entry}, removals);
    EXPECT_EQ(tree.Read(L"Bin\\new.txt"), "new");
    EXPECT_FALSE(tree.Exists(L"Bin\\Old.dll"));
    EXPECT_FALSE(tree.Exists(L"Bin\\Many.dll"));
    for (const wchar_t* kept : {L"Bin\\Changed.dll", L"Bin\\Mine.dll", L"Data\\Folder\\inside.txt",
                                L"Bin\\QOVA.exe", L"Bin\\Config.ini", L"Bin\\UpdateLog.log",
                                L"Data\\second-name.exe", L"Bin\\log\\old.log"})
        EXPECT_TRUE(tree.Exists(kept)) << Narrow(kept);
    EXPECT_EQ(ReadFileBytes(outsideFile), "dropped");
    const std::wstring root = tree.root();
    EXPECT_EQ(
        TakeRecords(L"ropped"),
        (std::vector<std::wstring>{
            L"INFO Removed, the release dropped it : " + root + L"Bin\\Old.dll",
            L"INFO Dropped file not removed, it is not the copy shipped : " + root +
                L"Bin\\Changed.dll",
            L"INFO Dropped file not removed, it is a folder or a link : " + root + L"Data\\Folder",
            L"INFO Dropped file not removed, it is a folder or a link : " + root +
                L"Bin\\Linked.dll",
            L"INFO Dropped file not removed, the updater keeps it : " + root + shortNotes,
            L"INFO Dropped file not removed, the updater keeps it : " + root + L"Bin\\Config.ini",
            L"INFO Dropped file not removed, the updater keeps it : " + root +
                L"Data\\second-name.exe",
            L"INFO Dropped file not removed, the updater keeps it : " + root +
                L"Data\\Logs\\old.log",
            L"INFO Dropped file not removed, the updater keeps it : " + root + L"BIN\\qova.EXE",
            L"INFO Removed, the release dropped it : " + root + L"Bin\\Many.dll",
            L"INFO Dropped file not removed, it is not the copy shipped : " + root +
                L"Bin\\Mine.dll"}));

    // A step that leaves a file out removes nothing: the release it installs is not whole.
    UpdateFileEntry missing = entry;
    missing.relativePath = L"Bin\\missing.txt";
    missing.installedPath = tree.Path(L"Bin\\missing.txt");
    missing.tempPath = tree.TempPath(L"Bin\\missing.txt");
    Replace({missing}, {removal(L"Bin\\Old2.dll", "dropped")});
    EXPECT_TRUE(tree.Exists(L"Bin\\Old2.dll"));
    // So does one that leaves a library in use for a later run.
    const std::wstring held = tree.Path(L"Bin\\Held.dll");
    ASSERT_TRUE(CopyFileW(ProbeLibrary().c_str(), held.c_str(), FALSE));
    RunningProgram holder(tree.Path(L"Bin\\Holder.exe"), 60000, held);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(tree.PutTemp(L"Bin\\Held.dll", "new library"));
    UpdateFileEntry library = entry;
    library.relativePath = L"Bin\\Held.dll";
    library.installedPath = held;
    library.tempPath = tree.TempPath(L"Bin\\Held.dll");
    Replace({library}, {removal(L"Bin\\Old2.dll", "dropped")});
    EXPECT_TRUE(tree.Exists(L"Bin\\Old2.dll"));
    EXPECT_EQ(TakeRecords(L"emoved"), std::vector<std::wstring>{});
}

} // namespace

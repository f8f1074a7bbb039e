// A release with patches and removals, installed by the real, signed Updater.exe from the test
// server: the updater's own new build, the main program and a data file each come as a patch
// against the installed version, made by the zstd command line; a signed manifest removes a
// file the release dropped. And a release that the native release tool made against the
// installed one, with its patches and its Remove.

#include "tests/e2e/UpdaterRun.h"

#include "tests/support/HostCommand.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/PatchFiles.h"
#include "tests/support/TempDir.h"
#include "update/manifest/ManifestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

class DeltaRelease : public UpdaterRun {
protected:
    // Adds a patch from the installed file to the release's version of the item, served at
    // /patches/N; returns its route.
    std::string AddPatch(ManifestItem& item, const std::string& newBytes) {
        const std::wstring newFile = work.path() + L"new";
        const std::wstring patchFile = work.path() + L"patch";
        EXPECT_TRUE(WriteFileBytes(newFile, newBytes));
        EXPECT_TRUE(MakePatch(tree.Path(Widen(item.path)), newFile, patchFile));
        const std::string patch = ReadFileBytes(patchFile);
        EXPECT_FALSE(patch.empty());
        const std::string route = "/patches/" + std::to_string(patches++);
        HttpRoute served;
        served.body = patch;
        server.SetRoute(route, served);
        item.patches.push_back({InstalledMd5(Widen(item.path)), Narrow(server.Url(route)),
                                static_cast<long long>(patch.size()), ""});
        return route;
    }

    // Waits until no process runs from the hand-off copy.
    bool WaitForHandOffCopy(DWORD timeoutMs = 60000) {
        const std::wstring copy = tree.Path(L"Bin\\New Updater.exe");
        for (DWORD waited = 0; CountProcesses(copy) > 0; waited += 100) {
            if (waited >= timeoutMs)
                return false;
            Sleep(100);
        }
        return true;
    }

    TempDir work;
    int patches = 0;
};

TEST_F(DeltaRelease, InstallsThroughThePatchesAndRemovesWhatTheReleaseDropped) {
    const std::string oldData = NoiseBytes(3 << 20, 1);
    std::string newData = oldData;
    for (size_t at = 4096; at + 4096 <= newData.size(); at += 100 * 4096)
        newData.replace(at, 4096, NoiseBytes(4096, static_cast<unsigned>(at)));
    ASSERT_TRUE(tree.Put(L"Data\\big.bin", oldData));
    ASSERT_TRUE(tree.Put(L"Bin\\Old.dll", "a library the release dropped"));
    ASSERT_TRUE(tree.Put(L"Bin\\Changed.dll", "a library the user changed"));
    const std::string newUpdater = SignedBuild(L"Updater.exe", 2, Signer::Publisher);
    const std::string newQova = SignedBuild(L"stub-qova.exe", 2, Signer::Publisher);
    ASSERT_FALSE(newUpdater.empty());
    ASSERT_FALSE(newQova.empty());

    Release(L"Bin\\Updater.exe", newUpdater, true);
    Release(L"Bin\\QOVA.exe", newQova);
    Release(L"Data\\big.bin", newData);
    ASSERT_EQ(items.size(), 3u);
    const std::string updaterPatch = AddPatch(items[0], newUpdater);
    const std::string qovaPatch = AddPatch(items[1], newQova);
    const std::string dataPatch = AddPatch(items[2], newData);
    EXPECT_LT(items[2].patches[0].size, static_cast<long long>(newData.size() / 10));
    const std::vector<ManifestRemoval> removals = {
        {"Bin\\Old.dll", Md5Of("a library the release dropped")},
        {"Bin\\Changed.dll", Md5Of("a library as it was shipped")},
    };
    HttpRoute manifest;
    manifest.body =
        SignedManifest(WriteManifest(items, std::string("patched notes"), "3", removals));
    ASSERT_FALSE(manifest.body.empty());
    server.SetRoute("/QOVA/Info.xml", manifest);

    // The first run builds the new updater from its patch and hands over; the copy builds the
    // rest, installs everything and removes the dropped file.
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    ASSERT_TRUE(WaitForHandOffCopy());
    EXPECT_EQ(Starts(), std::vector<std::string>{""});
    EXPECT_TRUE(tree.Read(L"Bin\\Updater.exe") == newUpdater);
    EXPECT_TRUE(tree.Read(L"Bin\\QOVA.exe") == newQova);
    EXPECT_TRUE(tree.Read(L"Data\\big.bin") == newData);
    EXPECT_FALSE(tree.Exists(L"Bin\\Old.dll"));
    EXPECT_EQ(tree.Read(L"Bin\\Changed.dll"), "a library the user changed");

    // No whole file that a patch covers was fetched.
    for (const wchar_t* path : {L"Bin\\Updater.exe", L"Bin\\QOVA.exe", L"Data\\big.bin"})
        EXPECT_EQ(server.RequestCount(RoutePath(path)), 0) << Narrow(path);
    for (const std::string& route : {updaterPatch, qovaPatch, dataPatch})
        EXPECT_EQ(server.RequestCount(route), 1) << route;
    const std::vector<LogFileRecord> log = Log();
    const std::wstring installDir = tree.root() + L"Bin\\..\\"; // as the updater spells it
    EXPECT_EQ(CountLogRecords(log, L"Patch applied : "), 3);
    EXPECT_EQ(CountLogRecords(log, L"Patch not used"), 0);
    EXPECT_EQ(CountLogRecords(log, L"New Updater.exe Removed, the release dropped it : " +
                                       installDir + L"Bin\\Old.dll"),
              1);
    EXPECT_EQ(CountLogRecords(log, L"Dropped file not removed, it is not the copy shipped : " +
                                       installDir + L"Bin\\Changed.dll"),
              1);
}

// Without the publisher's signature a manifest removes nothing, whatever it names.
TEST_F(DeltaRelease, AnUnsignedManifestRemovesNothing) {
    ASSERT_TRUE(tree.Put(L"Bin\\Old.dll", "a library the release dropped"));
    Release(L"Bin\\QOVA.exe", tree.Read(L"Bin\\QOVA.exe"));
    HttpRoute manifest;
    manifest.body = WriteManifest(items, std::nullopt, std::nullopt,
                                  {{"Bin\\Old.dll", Md5Of("a library the release dropped")}});
    server.SetRoute("/QOVA/Info.xml", manifest);
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(tree.Read(L"Bin\\Old.dll"), "a library the release dropped");
    EXPECT_EQ(CountLogRecords(Log(), L"Updater.exe Remove ignored, the manifest is not signed : "
                                     L"Bin\\Old.dll"),
              1);
}

// A patch without a Size whose server sends without end costs one transfer, bounded by its
// file's Size, and the whole file follows at once; where each of five transfers used to run to
// the bound of any patch (257 MiB).
TEST_F(DeltaRelease, AnEndlessPatchCostsOneTransferBoundedByItsFile) {
    const std::string oldData = NoiseBytes(1 << 20, 3);
    const std::string newData = NoiseBytes(1 << 20, 4);
    ASSERT_TRUE(tree.Put(L"Data\\big.bin", oldData));
    Release(L"Data\\big.bin", newData);
    HttpRoute endless;
    endless.body = NoiseBytes(64 << 10, 5);
    endless.sendContentLength = false;
    endless.endless = true;
    server.SetRoute("/patches/endless", endless);
    items[0].patches.push_back(
        {InstalledMd5(L"Data\\big.bin"), Narrow(server.Url("/patches/endless")), 0, ""});
    Publish();

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), std::vector<std::string>{""});
    EXPECT_TRUE(tree.Read(L"Data\\big.bin") == newData);
    EXPECT_EQ(server.RequestCount("/patches/endless"), 1);
    EXPECT_EQ(server.RequestCount(RoutePath(L"Data\\big.bin")), 1);
    // What the server got rid of: the file's Size, and what the sockets' buffers held beyond it.
    ASSERT_TRUE(server.WaitUntilIdle(10000));
    for (const HttpRequestRecord& request : server.Requests())
        if (request.path == "/patches/endless") {
            EXPECT_GE(request.bodyBytesSent, static_cast<long long>(newData.size()));
            EXPECT_LT(request.bodyBytesSent, 32LL << 20);
        }
    const std::wstring copy = tree.root() + L"Bin\\..\\UpdateTemp\\Data\\big.bin";
    EXPECT_EQ(CountLogRecords(Log(), L"Patch not used (the patch is longer than its file's Size), "
                                     L"the whole file is downloaded : " +
                                         copy),
              1);
}

// The path of a URL of the test server ("http://127.0.0.1:1/a/b" -> "/a/b").
std::string PathOfUrl(const std::string& url) {
    return url.substr(url.find('/', url.find("://") + 3));
}

// The release tool made the release against the installed one: the updater fetches the patches
// it made and no whole file they cover, and removes the file the release dropped.
TEST_F(DeltaRelease, InstallsAReleaseTheToolMadeThroughItsPatches) {
    using Files = std::map<std::wstring, std::string>;
    Files installed = {
        {L"Bin\\Updater.exe", tree.Read(L"Bin\\Updater.exe")},
        {L"Bin\\QOVA.exe", tree.Read(L"Bin\\QOVA.exe")},
        {L"Data\\big.bin", NoiseBytes(1 << 20, 1)},
        {L"Data\\same.txt", "the same in both releases"},
        {L"Data\\dropped.txt", "a file the next release drops"},
    };
    Files next = installed;
    next.erase(L"Data\\dropped.txt");
    next[L"Bin\\QOVA.exe"] = SignedBuild(L"stub-qova.exe", 2, Signer::Publisher);
    ASSERT_FALSE(next[L"Bin\\QOVA.exe"].empty());
    for (size_t at = 4096; at + 4096 <= next[L"Data\\big.bin"].size(); at += 50 * 4096)
        next[L"Data\\big.bin"].replace(at, 4096, NoiseBytes(4096, static_cast<unsigned>(at)));
    for (const auto& [path, bytes] : installed)
        ASSERT_TRUE(tree.Put(path, bytes)) << Narrow(path);

    // Both releases published into one objects folder, signed by the publisher; the second
    // against the first.
    const std::string pki = std::string(UPDATER_TEST_PKI_DIR) + "/";
    auto publish = [&](const wchar_t* name, const Files& files, const std::string& more) {
        const std::wstring folder = work.path() + name + L"\\";
        for (const auto& [path, bytes] : files)
            ASSERT_TRUE(WriteFileMakingFolders(folder + path, bytes));
        CreateDirectoryW((work.path() + L"objects").c_str(), nullptr);
        ASSERT_EQ(RunHostCommand(ShellQuote(UPDATER_NATIVE_MAKE_MANIFEST) + " " +
                                 ShellQuote(UnixPath(folder)) + " --url-base " +
                                 Narrow(server.Url("/QOVA/objects")) + " --objects " +
                                 ShellQuote(UnixPath(work.path() + L"objects")) + " --sign " +
                                 ShellQuote(pki + "publisher.crt") + " --key " +
                                 ShellQuote(pki + "publisher.key") + " --chain " +
                                 ShellQuote(pki + "publisher.chain.crt") + " --quiet -o " +
                                 ShellQuote(UnixPath(work.path() + name + L".xml")) + more),
                  0);
    };
    publish(L"release-1", installed, "");
    publish(L"release-2", next,
            " --previous " + ShellQuote(UnixPath(work.path() + L"release-1.xml")));

    const std::string xml = ReadFileBytes(work.path() + L"release-2.xml");
    HttpRoute served;
    served.body = xml;
    server.SetRoute("/QOVA/Info.xml", served);
    for (std::wstring object : FilesBelow(work.path() + L"objects\\")) {
        served.body = ReadFileBytes(work.path() + L"objects\\" + object);
        std::replace(object.begin(), object.end(), L'\\', L'/');
        server.SetRoute("/QOVA/objects/" + Narrow(object), served);
    }
    const Manifest manifest = ReadManifest(xml);
    ASSERT_EQ(manifest.removals.size(), 1u);

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), std::vector<std::string>{""});
    for (const auto& [path, bytes] : next)
        EXPECT_TRUE(tree.Read(path) == bytes) << Narrow(path);
    EXPECT_FALSE(tree.Exists(L"Data\\dropped.txt"));

    // Each changed file came as its one patch, and no whole file was fetched.
    int patched = 0;
    for (const ManifestItem& item : manifest.items) {
        SCOPED_TRACE(item.path);
        EXPECT_EQ(server.RequestCount(PathOfUrl(item.url)), 0);
        if (item.path != "Bin\\QOVA.exe" && item.path != "Data\\big.bin") {
            EXPECT_TRUE(item.patches.empty());
            continue;
        }
        ASSERT_EQ(item.patches.size(), 1u);
        EXPECT_EQ(item.patches[0].from, Md5Of(installed[Widen(item.path)]));
        EXPECT_EQ(server.RequestCount(PathOfUrl(item.patches[0].url)), 1);
        ++patched;
    }
    EXPECT_EQ(patched, 2);
    EXPECT_EQ(CountLogRecords(Log(), L"Patch applied : "), 2);
}

} // namespace

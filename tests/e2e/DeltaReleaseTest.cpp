// A release with patches and removals, installed by the real, signed Updater.exe from the test
// server: the updater's own new build, the main program and a data file each come as a patch
// against the installed version, made by the zstd command line; a signed manifest removes a
// file the release dropped.

#include "tests/e2e/UpdaterRun.h"

#include "tests/support/PatchFiles.h"
#include "tests/support/TempDir.h"
#include "update/manifest/ManifestWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Data that compresses as little as a real data file: nothing repeats nearby.
std::string Noise(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed * 2654435761u + 3;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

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
    const std::string oldData = Noise(3 << 20, 1);
    std::string newData = oldData;
    for (size_t at = 4096; at + 4096 <= newData.size(); at += 100 * 4096)
        newData.replace(at, 4096, Noise(4096, static_cast<unsigned>(at)));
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

} // namespace

// The real, signed Updater.exe and a staged rollout or a channel: the bucket the test sets in
// Bin\UpdateBucket.dat against the manifest's Rollout, a bucket drawn by the updater itself,
// an entry that names the bucket, and Channel=beta in Config.ini.

#include "tests/e2e/UpdaterRun.h"

#include "tests/support/TempDir.h"
#include "update/manifest/ManifestWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

const wchar_t kBucket[] = L"Bin\\UpdateBucket.dat";

class RolloutRun : public UpdaterRun {
protected:
    // Serves the release so far at `path` with this Rollout (none when null), signed with the
    // Serial when one is given.
    void PublishRollout(const char* rollout, const std::string& serial = "",
                        const std::string& path = "/QOVA/Info.xml") {
        const std::optional<std::string> share =
            rollout ? std::optional<std::string>(rollout) : std::nullopt;
        HttpRoute route;
        if (serial.empty())
            route.body =
                WriteManifest(items, std::string("notes of the release"), std::nullopt, {}, share);
        else
            route.body = SignedManifest(
                WriteManifest(items, std::string("notes of the release"), serial, {}, share));
        ASSERT_FALSE(route.body.empty());
        server.SetRoute(path, route);
    }

    // One run of the updater to its end, the main program started by it.
    void RunToTheEnd(size_t starts) {
        if (updater.hProcess) {
            CloseHandle(updater.hProcess);
            CloseHandle(updater.hThread);
            updater = {};
        }
        StartUpdater();
        ASSERT_TRUE(WaitForUpdater());
        ASSERT_TRUE(WaitForStarts(starts));
    }
};

TEST_F(RolloutRun, ABucketBelowTheRolloutTakesTheRelease) {
    ASSERT_TRUE(tree.Put(kBucket, "10\r\n"));
    Release(L"Data\\new.txt", "the new release");
    PublishRollout("25");
    RunToTheEnd(1);
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_EQ(tree.Read(L"Data\\new.txt"), "the new release");
    EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "notes of the release");
    EXPECT_EQ(tree.Read(kBucket), "10\r\n");
    EXPECT_EQ(CountLogRecords(Log(), L"Release not offered"), 0);
}

// Bucket 60 under Rollout 25: nothing is fetched or changed and QOVA.exe starts normally; the
// signature is remembered but not the Serial, so the same release, now at 100, is installed.
TEST_F(RolloutRun, ABucketAtOrAboveTheRolloutWaitsUntilItRises) {
    ASSERT_TRUE(tree.Put(kBucket, "60\r\n"));
    ASSERT_TRUE(tree.Put(L"Bin\\UpdateLog.log", "notes of the installed release"));
    Release(L"Data\\new.txt", "the new release");
    PublishRollout("25", "30");
    RunToTheEnd(1);
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_FALSE(tree.Exists(L"Data\\new.txt"));
    EXPECT_EQ(server.RequestCount(RoutePath(L"Data\\new.txt")), 0);
    EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "notes of the installed release");
    EXPECT_EQ(tree.Read(L"Bin\\SignatureState.dat"), "SignatureSeen=1\r\n");
    EXPECT_EQ(CountLogRecords(Log(), L"Updater.exe Release not offered to this install yet : "
                                     L"bucket 60, rollout 25"),
              1);

    PublishRollout("100", "30");
    RunToTheEnd(2);
    EXPECT_EQ(Starts(), (Strings{"", ""}));
    EXPECT_EQ(tree.Read(L"Data\\new.txt"), "the new release");
    EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "notes of the release");
    EXPECT_EQ(tree.Read(L"Bin\\SignatureState.dat"), "SignatureSeen=1\r\nSerial=30\r\n");
    EXPECT_EQ(tree.Read(kBucket), "60\r\n");
}

// An install without a bucket draws one, keeps it in the exact form, and is offered the release
// by it; the next run keeps the same bucket.
TEST_F(RolloutRun, AnInstallWithoutABucketDrawsOneAndKeepsIt) {
    ASSERT_FALSE(tree.Exists(kBucket));
    Release(L"Data\\new.txt", "the new release");
    PublishRollout("50");
    RunToTheEnd(1);
    const std::string kept = tree.Read(kBucket);
    ASSERT_GE(kept.size(), 3u);
    const int bucket = std::stoi(kept);
    ASSERT_GE(bucket, 0);
    ASSERT_LT(bucket, 100);
    EXPECT_EQ(kept, std::to_string(bucket) + "\r\n");
    EXPECT_EQ(tree.Exists(L"Data\\new.txt"), bucket < 50) << bucket;
    EXPECT_EQ(CountLogRecords(Log(), L"Release not offered to this install yet : bucket " +
                                         std::to_wstring(bucket) + L", rollout 50"),
              bucket < 50 ? 0 : 1);
    RunToTheEnd(2);
    EXPECT_EQ(tree.Read(kBucket), kept);
}

// A manifest entry that names the bucket, in any spelling Windows opens as it, is dropped:
// never fetched, the bucket never replaced, and the rest of the release installed.
TEST_F(RolloutRun, AnEntryThatNamesTheBucketIsDropped) {
    ASSERT_TRUE(tree.Put(kBucket, "10\r\n"));
    const std::wstring spellings[] = {L"Bin\\UpdateBucket.dat", L"bin/updatebucket.DAT.",
                                      L"Bin\\UpdateBucket.dat\\x.txt"};
    for (const std::wstring& path : spellings)
        Release(path, "99\r\n");
    Release(L"Data\\new.txt", "the new release");
    PublishRollout("25");
    RunToTheEnd(1);
    EXPECT_EQ(tree.Read(L"Data\\new.txt"), "the new release");
    EXPECT_EQ(tree.Read(kBucket), "10\r\n");
    for (const std::wstring& path : spellings)
        EXPECT_EQ(server.RequestCount(RoutePath(path)), 0) << Narrow(path);
}

// Channel=beta: the manifest comes from /QOVA/beta/Info.xml, the default one is never asked for.
TEST_F(RolloutRun, ChannelBetaFetchesItsOwnManifestOnly) {
    ASSERT_TRUE(tree.Put(L"Bin\\Config.ini", "[CONFIG]\r\nUpdateServer=http://127.0.0.1:" +
                                                 std::to_string(server.port()) +
                                                 "\r\nChannel=beta\r\n"));
    Release(L"Data\\stable.txt", "the stable release");
    PublishRollout(nullptr);
    items.clear();
    Release(L"Data\\beta.txt", "the beta release");
    PublishRollout(nullptr, "", "/QOVA/beta/Info.xml");
    RunToTheEnd(1);
    EXPECT_EQ(Starts(), Strings{""});
    EXPECT_EQ(tree.Read(L"Data\\beta.txt"), "the beta release");
    EXPECT_FALSE(tree.Exists(L"Data\\stable.txt"));
    EXPECT_EQ(server.RequestCount("/QOVA/beta/Info.xml"), 1);
    EXPECT_EQ(server.RequestCount("/QOVA/Info.xml"), 0);
    EXPECT_EQ(CountLogRecords(Log(), L"Channel"), 0);
}

} // namespace

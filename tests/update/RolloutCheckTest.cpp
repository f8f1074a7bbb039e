// A staged rollout through the real check worker against a real server: which installs a
// release is offered to by their bucket, what an install that is not offered it yet keeps of
// the manifest (the signature, not its Serial; its old release notes), and the signature state
// that belongs to the install whatever channel it follows.

#include "update/check/UpdateCheckThread.h"

#include "base/Log.h"
#include "tests/support/HostCommand.h"
#include "tests/support/HttpServer.h"
#include "tests/support/InstallTree.h"
#include "tests/support/LogFile.h"
#include "tests/support/MessageSink.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

const wchar_t kState[] = L"Bin\\SignatureState.dat";
const wchar_t kBucket[] = L"Bin\\UpdateBucket.dat";
const char kV1[] = "version 1";
const char kV2[] = "version 2";

std::string Manifest(const std::string& serial, const char* rollout,
                     const std::string& children = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Info" +
           (serial.empty() ? std::string() : " Serial=\"" + serial + "\"") +
           (rollout ? std::string(" Rollout=\"") + rollout + "\"" : std::string()) +
           "><Log>new notes</Log><File Path=\"Bin\\a.txt\" Checksum=\"" + Md5Of(kV2) + "\"/>" +
           children + "</Info>\n";
}

class RolloutCheck : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogConfig(L"Updater.exe", tree.logDir());
        ASSERT_TRUE(tree.Put(L"Bin\\UpdateLog.log", "old notes"));
        ASSERT_TRUE(tree.Put(L"Bin\\a.txt", kV1));
    }
    void TearDown() override { SetLogConfig(L"", L""); }

    // One check worker, as the window starts it, on the manifest served at `path`.
    std::vector<SinkMessage> Check(const std::string& manifest,
                                   const std::string& path = "/QOVA/Info.xml") {
        HttpRoute route;
        route.body = manifest;
        server.SetRoute(path, route);
        auto* worker = new CUpdateCheckThread;
        worker->manifestUrl = server.Url(path);
        worker->installDir = tree.root();
        worker->tempDir = tree.updateTemp();
        return RunCheckWorker(sink, worker);
    }

    // The records since the last call, as "LEVEL text".
    std::vector<std::wstring> TakeRecords() {
        std::vector<std::wstring> records;
        for (const LogFileRecord& record : ReadLogRecords(tree.logDir()))
            if (record.text != L"Updater.exe Thread Start")
                records.push_back(Widen(record.level) + L" " + record.text);
        RemoveTree(tree.logDir());
        return records;
    }

    InstallTree tree;
    HttpServer server;
    MessageSink sink;
};

using Records = std::vector<std::wstring>;

// Buckets against shares: below the share takes the release, at it or above does not.
TEST_F(RolloutCheck, TheBucketDecides) {
    const struct {
        const char* bucket;
        const char* rollout;
        bool offered;
    } cases[] = {
        {"10\r\n", "25", true},    {"24\r\n", "25", true}, {"25\r\n", "25", false},
        {"60\r\n", "25", false},   {"0\r\n", "0", false},  {"99\r\n", "100", true},
        {"99\r\n", nullptr, true}, {"0\r\n", "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bucket) + " " + (c.rollout ? c.rollout : "(none)"));
        ASSERT_TRUE(tree.Put(kBucket, c.bucket));
        const std::vector<SinkMessage> messages = Check(Manifest("", c.rollout));
        EXPECT_EQ(FindMessage(messages, WM_CHECK_UPDATE_NEW_FILES) != nullptr, c.offered);
        const Records records = TakeRecords();
        if (c.offered) {
            EXPECT_EQ(records, Records{L"INFO Updater.exe CheckNewFile IN server : Bin\\a.txt"});
            EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "new notes");
        } else {
            const std::string bucket(c.bucket, std::string(c.bucket).size() - 2);
            EXPECT_EQ(
                records,
                Records{L"INFO Updater.exe Release not offered to this install yet : bucket " +
                        Widen(bucket) + L", rollout " + Widen(c.rollout)});
            EXPECT_EQ(messages.size(), 1u) << "only WM_CHECK_UPDATE_FINISH";
            EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "old notes");
        }
        EXPECT_EQ(tree.Read(kBucket), c.bucket) << "the bucket is kept as it was";
        ASSERT_TRUE(tree.Put(L"Bin\\UpdateLog.log", "old notes"));
    }
}

// A signed release that this install is not offered yet is remembered as a signature seen, but
// not by its Serial, so that the same release is taken once its share rises; and it leaves the
// release notes of the release installed.
TEST_F(RolloutCheck, ANotOfferedReleaseIsTakenOnceItsShareRises) {
    ASSERT_TRUE(tree.Put(kBucket, "60\r\n"));
    ASSERT_TRUE(tree.Put(kState, "SignatureSeen=1\r\nSerial=5\r\n"));
    EXPECT_EQ(Check(SignedManifest(Manifest("7", "25"))).size(), 1u);
    EXPECT_EQ(TakeRecords(), Records{L"INFO Updater.exe Release not offered to this install yet "
                                     L": bucket 60, rollout 25"});
    EXPECT_EQ(tree.Read(kState), "SignatureSeen=1\r\nSerial=5\r\n");
    EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "old notes");

    EXPECT_EQ(RelativePaths(FindMessage(Check(SignedManifest(Manifest("7", "100"))),
                                        WM_CHECK_UPDATE_NEW_FILES)),
              std::vector<std::wstring>{L"Bin\\a.txt"});
    EXPECT_EQ(tree.Read(kState), "SignatureSeen=1\r\nSerial=7\r\n");
    EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "new notes");

    // An install that has seen no signature yet remembers one, without a Serial; an unsigned
    // manifest that is not offered leaves no state.
    ASSERT_TRUE(DeleteFileW(tree.Path(kState).c_str()));
    EXPECT_EQ(Check(SignedManifest(Manifest("9", "50"))).size(), 1u);
    EXPECT_EQ(tree.Read(kState), "SignatureSeen=1\r\n");
    ASSERT_TRUE(DeleteFileW(tree.Path(kState).c_str()));
    EXPECT_EQ(Check(Manifest("", "50")).size(), 1u);
    EXPECT_FALSE(tree.Exists(kState));
    // A Serial below the highest accepted is refused before its rollout is looked at.
    ASSERT_TRUE(tree.Put(kState, "SignatureSeen=1\r\nSerial=8\r\n"));
    TakeRecords();
    EXPECT_EQ(Check(SignedManifest(Manifest("7", "25"))).size(), 1u);
    const Records refused = TakeRecords();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind(L"ERROR Updater.exe Manifest refused : Serial 7 is lower than 8", 0),
              0u);
}

// What the signature state remembers is the install's, whatever channel the manifest comes
// from: after a beta release of Serial 20, a stable channel still at 10 installs nothing until
// it passes 20, and the record says why.
TEST_F(RolloutCheck, TheSignatureStateBelongsToTheInstallAcrossChannels) {
    EXPECT_NE(FindMessage(Check(SignedManifest(Manifest("20", nullptr)), "/QOVA/beta/Info.xml"),
                          WM_CHECK_UPDATE_NEW_FILES),
              nullptr);
    EXPECT_EQ(tree.Read(kState), "SignatureSeen=1\r\nSerial=20\r\n");
    TakeRecords();
    ASSERT_TRUE(tree.Put(L"Bin\\UpdateLog.log", "beta notes"));

    EXPECT_EQ(Check(SignedManifest(Manifest("10", nullptr))).size(), 1u);
    EXPECT_EQ(TakeRecords(),
              Records{L"ERROR Updater.exe Manifest refused : Serial 10 is lower than 20, the "
                      L"highest accepted before, on any channel: nothing is installed until a "
                      L"release passes it"});
    EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "beta notes");
    EXPECT_NE(
        FindMessage(Check(SignedManifest(Manifest("21", nullptr))), WM_CHECK_UPDATE_NEW_FILES),
        nullptr);
    EXPECT_EQ(tree.Read(kState), "SignatureSeen=1\r\nSerial=21\r\n");
}

// A Rollout the updater cannot read offers the release to no install, with a WARN record that
// shows the value so that it cannot break the log's lines.
TEST_F(RolloutCheck, AMalformedRolloutOffersTheReleaseToNoInstall) {
    ASSERT_TRUE(tree.Put(kBucket, "0\r\n"));
    for (const char* rollout : {"10%", "5.5", " 10", "010", "101", "", "1&#10;0"}) {
        SCOPED_TRACE(rollout);
        EXPECT_EQ(Check(Manifest("", rollout)).size(), 1u);
        const Records records = TakeRecords();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].rfind(L"WARN Updater.exe Rollout not understood, the release is "
                                   L"offered to no install : ",
                                   0),
                  0u);
        EXPECT_EQ(records[1], L"INFO Updater.exe Release not offered to this install yet : "
                              L"bucket 0, rollout 0");
        EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "old notes");
    }
    Check(Manifest("", "1&#10;0"));
    const Records records = TakeRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0], L"WARN Updater.exe Rollout not understood, the release is offered to "
                          L"no install : 1\\x0A0");
}

// No bucket yet: one is drawn, kept and decides. A bucket that cannot be kept (a folder in its
// place) offers nothing below 100, with a WARN record, and does not stand in the way at 100.
TEST_F(RolloutCheck, ABucketIsDrawnOnceAndOneThatCannotBeKeptOffersNothingBelowAll) {
    const bool offered = FindMessage(Check(Manifest("", "50")), WM_CHECK_UPDATE_NEW_FILES);
    const std::string kept = tree.Read(kBucket);
    ASSERT_GE(kept.size(), 3u);
    const int bucket = std::stoi(kept);
    EXPECT_EQ(kept, std::to_string(bucket) + "\r\n");
    EXPECT_EQ(offered, bucket < 50);
    EXPECT_EQ(FindMessage(Check(Manifest("", "50")), WM_CHECK_UPDATE_NEW_FILES) != nullptr,
              offered);
    EXPECT_EQ(tree.Read(kBucket), kept);
    TakeRecords();
    ASSERT_TRUE(tree.Put(L"Bin\\UpdateLog.log", "old notes"));

    ASSERT_TRUE(DeleteFileW(tree.Path(kBucket).c_str()));
    ASSERT_TRUE(tree.Put(L"Bin\\UpdateBucket.dat\\inside.txt", "x"));
    EXPECT_EQ(Check(Manifest("", "99")).size(), 1u);
    const Records records = TakeRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind(L"WARN Updater.exe Update bucket not kept, it cannot be written "
                               L"(system error ",
                               0),
              0u)
        << Narrow(records[0]);
    EXPECT_NE(records[0].find(L"): the release of rollout 99 is not offered to this install : " +
                              tree.Path(kBucket)),
              std::wstring::npos)
        << Narrow(records[0]);
    EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "old notes");
    EXPECT_NE(FindMessage(Check(Manifest("", "100")), WM_CHECK_UPDATE_NEW_FILES), nullptr);
    EXPECT_EQ(TakeRecords(), Records{L"INFO Updater.exe CheckNewFile IN server : Bin\\a.txt"});
}

// An entry that would write the bucket, by its name or through a link to Bin\ planted in the
// install, is dropped; the bucket keeps deciding.
TEST_F(RolloutCheck, NoEntryWritesTheBucket) {
    ASSERT_TRUE(tree.Put(kBucket, "10\r\n"));
    ASSERT_TRUE(tree.Put(L"Data\\keep.txt", "data"));
    const HostSymlink link(tree.Path(L"Data\\Programs"), tree.bin());
    ASSERT_TRUE(link.made());
    const std::string sum = Md5Of("99\r\n");
    const std::vector<SinkMessage> messages = Check(Manifest(
        "", "25",
        "<File Path=\"Bin\\UpdateBucket.dat\" Checksum=\"" + sum +
            "\"/><File Path=\"Data\\Programs\\UpdateBucket.dat\" Checksum=\"" + sum + "\"/>"));
    EXPECT_EQ(RelativePaths(FindMessage(messages, WM_CHECK_UPDATE_NEW_FILES)),
              std::vector<std::wstring>{L"Bin\\a.txt"});
    EXPECT_EQ(TakeRecords(),
              (Records{L"ERROR Updater.exe Entry reaching the update bucket dropped : "
                       L"Data\\Programs\\UpdateBucket.dat",
                       L"INFO Updater.exe CheckNewFile IN server : Bin\\a.txt"}));
    EXPECT_EQ(tree.Read(kBucket), "10\r\n");
}

} // namespace

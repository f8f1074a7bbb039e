// Four releases published one after the other with the native `make-manifest publish` into one
// site that nginx serves, and the real Updater.exe bringing an install that skipped a release up
// to date: from release 1 to release 3, and from release 2 to release 4. Each install ends with
// exactly the new release's files (every dropped file gone, whatever copy of it the install
// had), the user's own files kept, and the changed files fetched as patches.

#include "tests/e2e/UpdaterRun.h"

#include "tests/support/HostCommand.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/ServerProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Files = std::map<std::wstring, std::string>; // relative path -> bytes

// A data file of a build: every release changes a few of its pieces.
std::string BigData(int release) {
    std::string bytes = NoiseBytes(1 << 20, 1);
    for (int r = 2; r <= release; ++r)
        for (size_t at = 4096 * r; at + 4096 <= bytes.size(); at += 64 * 4096)
            bytes.replace(at, 4096, NoiseBytes(4096, static_cast<unsigned>(at + r)));
    return bytes;
}

struct Skipped {
    int installed, published; // the install's release, and the newest one on the site
};

void PrintTo(const Skipped& c, std::ostream* out) {
    *out << "from" << c.installed << "to" << c.published;
}

class PublishedReleases : public UpdaterRun, public testing::WithParamInterface<Skipped> {
protected:
    void SetUp() override {
        UpdaterRun::SetUp();
        ASSERT_TRUE(WriteFileMakingFolders(work.path() + L"www\\QOVA\\objects\\.keep", ""));
        nginx = std::make_unique<Nginx>(work.path() + L"www");
        ASSERT_TRUE(nginx->Ready()) << nginx->Errors();
        ASSERT_TRUE(tree.Put(L"Bin\\Config.ini",
                             "[CONFIG]\r\nUpdateServer=" + Narrow(nginx->Server(false)) + "\r\n"));
        const std::string language = ReadFileBytes(
            WindowsPathOfUnix(std::string(UPDATER_SOURCE_DIR) + "/resources/Language/en_us.txt"));
        ASSERT_FALSE(language.empty());
        const std::string updater = tree.Read(L"Bin\\Updater.exe");
        for (int n = 1; n <= 4; ++n) {
            Files& files = releases[n];
            files[L"Bin\\Updater.exe"] = updater; // no hand-off: the same updater throughout
            files[L"Bin\\QOVA.exe"] = SignedBuild(L"stub-qova.exe", 10 + n, Signer::Publisher);
            ASSERT_FALSE(files[L"Bin\\QOVA.exe"].empty());
            files[L"Bin\\Language\\en_us.txt"] = language;
            files[L"Data\\big.bin"] = BigData(n);
            files[L"Data\\same.txt"] = "in every release";
        }
        // Dropped by release 2; changed by release 2, then dropped by release 3; new in 2,
        // dropped by 4; new in 3.
        releases[1][L"Data\\dropped in 2.txt"] = "release 1";
        releases[1][L"Data\\changed, dropped in 3.txt"] = "release 1's copy";
        releases[2][L"Data\\changed, dropped in 3.txt"] = "release 2's copy";
        releases[2][L"Data\\new in 2.txt"] = "release 2";
        releases[3][L"Data\\new in 2.txt"] = "release 2";
        for (int n = 3; n <= 4; ++n)
            releases[n][L"Data\\new in 3.txt"] = "release 3";
    }

    // Publishes release n into the site with the native tool, as docs/publishing.md does.
    void PublishRelease(int n) {
        const std::wstring folder = work.path() + L"release-" + std::to_wstring(n) + L"\\";
        for (const auto& [path, bytes] : releases[n])
            ASSERT_TRUE(WriteFileMakingFolders(folder + path, bytes)) << Narrow(path);
        const std::string pki = std::string(UPDATER_TEST_PKI_DIR) + "/";
        std::string said;
        ASSERT_EQ(RunHostCommand(ShellQuote(UPDATER_NATIVE_MAKE_MANIFEST) + " publish " +
                                     ShellQuote(UnixPath(folder)) + " --to " +
                                     ShellQuote(UnixPath(work.path() + L"www\\QOVA")) +
                                     " --url-base " + Narrow(nginx->Server(false)) + "/QOVA" +
                                     " --sign " + ShellQuote(pki + "publisher.crt") + " --key " +
                                     ShellQuote(pki + "publisher.key") + " --chain " +
                                     ShellQuote(pki + "publisher.chain.crt") + " --trust " +
                                     ShellQuote(pki + "root.crt") + " --serial " +
                                     std::to_string(n) + " --quiet 2>&1",
                                 &said),
                  0)
            << said;
    }

    // The files of the install that are the release's, not the updater's records or the user's.
    Files Installed(const std::set<std::wstring>& others) const {
        Files files;
        for (const std::wstring& path : FilesBelow(tree.root())) {
            if (path.rfind(L"Bin\\log\\", 0) == 0 || others.count(path))
                continue;
            files[path] = tree.Read(path);
        }
        return files;
    }

    std::map<int, Files> releases;
    TempDir work;
    std::unique_ptr<Nginx> nginx;
};

TEST_P(PublishedReleases, AnInstallThatSkippedAReleaseEndsWithExactlyTheNewFiles) {
    const Skipped c = GetParam();
    // The install as release `installed` left it, with a file of the user's own.
    for (const auto& [path, bytes] : releases[c.installed])
        ASSERT_TRUE(tree.Put(path, bytes)) << Narrow(path);
    ASSERT_TRUE(tree.Put(L"Data\\my notes.txt", "the user's own"));
    for (int n = 1; n <= c.published; ++n)
        PublishRelease(n);

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Starts(), std::vector<std::string>{""});
    const std::set<std::wstring> records = {L"Bin\\Config.ini", L"Bin\\SignatureState.dat",
                                            L"Bin\\UpdateLog.log", L"Bin\\starts.txt",
                                            L"Data\\my notes.txt"};
    const Files installed = Installed(records);
    const Files& expected = releases[c.published];
    EXPECT_EQ(installed.size(), expected.size());
    for (const auto& [path, bytes] : installed) {
        auto found = expected.find(path);
        EXPECT_TRUE(found != expected.end()) << Narrow(path) << " is not the release's";
        if (found != expected.end()) {
            EXPECT_TRUE(bytes == found->second) << Narrow(path);
        }
    }
    for (const auto& [path, bytes] : expected)
        EXPECT_TRUE(tree.Exists(path)) << Narrow(path) << " is missing";
    EXPECT_EQ(tree.Read(L"Data\\my notes.txt"), "the user's own");
    EXPECT_EQ(CountLogRecords(Log(), L"not the copy shipped"), 0);

    // The program and the data file came as patches: their whole files were never fetched.
    EXPECT_EQ(CountLogRecords(Log(), L"Patch applied : "), 2);
    const Manifest published = ReadManifest(ReadFileBytes(work.path() + L"www\\QOVA\\Info.xml"));
    ASSERT_EQ(published.serial, std::optional<std::string>(std::to_string(c.published)));
    std::set<std::string> requested;
    for (const Nginx::Request& request : nginx->Requests())
        requested.insert(request.path);
    for (const ManifestItem& item : published.items) {
        if (item.path != "Bin\\QOVA.exe" && item.path != "Data\\big.bin")
            continue;
        SCOPED_TRACE(item.path);
        EXPECT_EQ(requested.count(item.url.substr(item.url.find("/QOVA/"))), 0u);
        EXPECT_FALSE(item.patches.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Skipped, PublishedReleases, testing::Values(Skipped{1, 3}, Skipped{2, 4}));

} // namespace

// The real Updater.exe against nginx serving a release that make-manifest made: over http in
// the install tree's layout, and over https in the content-addressed layout, where a second
// release shares the first one's objects.

#include "tests/e2e/UpdaterRun.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/ServerProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using Files = std::map<std::wstring, std::string>; // relative path -> bytes

std::wstring Quoted(std::wstring path) {
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return L"\"" + path + L"\"";
}

// The path part of a URL ("http://host:1/a%20b" -> "/a%20b").
std::string UrlPath(const std::string& url) {
    const size_t host = url.find("://");
    const size_t path = url.find('/', host == std::string::npos ? 0 : host + 3);
    return path == std::string::npos ? "/" : url.substr(path);
}

struct Layout {
    const char* name;
    bool https;
    bool objects;  // content-addressed; else the install tree's mirror under /QOVA/files
    bool fetchBig; // the 64 MiB file is fetched here; the other case has it installed already
};

// gtest names a failing case by its parameter.
void PrintTo(const Layout& c, std::ostream* out) {
    *out << c.name;
}

// The large file of the release. It is fetched once in the suite: its 131,072 pieces of 512
// bytes are each a synchronous progress message to the window, 45 s at best under Wine and
// up to three minutes on a loaded machine, most of this executable's time.
const wchar_t kBig[] = L"Data\\Movies\\Intro 64 MiB.bin";
constexpr size_t kBigBytes = 64 << 20;

class NginxRelease : public UpdaterRun, public testing::WithParamInterface<Layout> {
protected:
    void SetUp() override {
        UpdaterRun::SetUp();
        nginx = std::make_unique<Nginx>(site.path());
        ASSERT_TRUE(nginx->Ready()) << nginx->Errors();
        ASSERT_TRUE(tree.Put(L"Bin\\Config.ini",
                             "[CONFIG]\r\nUpdateServer=" + Narrow(nginx->Server(GetParam().https)) +
                                 "\r\n"));
        // About twenty files: the updater as installed, a new main program, awkward names,
        // deep folders and one large file.
        release = {
            {L"Bin\\Updater.exe", tree.Read(L"Bin\\Updater.exe")},
            {L"Bin\\QOVA.exe", SignedBuild(L"stub-qova.exe", 2, Signer::Publisher)},
            {L"Bin\\Language\\en_us.txt", tree.Read(L"Bin\\Language\\en_us.txt") + "ok=OK\r\n"},
            {kBig, NoiseBytes(kBigBytes, 1)},
            {L"Data\\Maps\\World map.bin", NoiseBytes(70000, 2)},
            {L"Data\\\u00DCber gr\u00F6\u00DFe\\na\u00EFve caf\u00E9.txt", "caf\xC3\xA9"},
            {L"Data\\R&D\\50% off + more #1.txt", "R&D"},
            {L"Data\\Plus+Plus.dat", NoiseBytes(1000, 3)},
            {L"Data\\Hash#Tag\\file.dat", NoiseBytes(2000, 4)},
            // Already percent-encoded text in a name: the server must decode it once only.
            {L"Data\\Percent%41%2F.txt", "%41"},
            {L"Data\\a\\b\\c\\d\\e\\f\\g\\h\\deep file.txt", "deep"},
            {L"Docs\\Read me.txt", "QOVA 2.0"},
        };
        for (int level = 1; level <= 8; ++level)
            release[L"Data\\Levels\\level-0" + std::to_wstring(level) + L".dat"] =
                NoiseBytes(5000 + level, 10 + level);
        if (!GetParam().fetchBig) {
            ASSERT_TRUE(tree.Put(kBig, release[kBig]));
        }
    }

    void TearDown() override {
        if (HasFailure() && nginx)
            std::printf("  nginx: %s\n", nginx->Errors().c_str());
        UpdaterRun::TearDown();
    }

    std::wstring ManifestPath() const { return site.path() + L"QOVA\\Info.xml"; }
    std::wstring ObjectsFolder() const { return site.path() + L"QOVA\\objects\\"; }

    // Writes the release folder and publishes it with make-manifest.
    void Publish() {
        RemoveTree(releaseDir.path() + L"files");
        const std::wstring folder = releaseDir.path() + L"files\\";
        for (const auto& [path, bytes] : release)
            ASSERT_TRUE(WriteFileMakingFolders(folder + path, bytes)) << Narrow(path);
        const std::wstring server = nginx->Server(GetParam().https);
        std::wstring arguments = Quoted(folder) + L" -o " + Quoted(ManifestPath()) + L" --quiet";
        if (GetParam().objects) {
            arguments +=
                L" --url-base " + server + L"/QOVA/objects --objects " + Quoted(ObjectsFolder());
        } else {
            // The install tree's mirror, each file replaced in place on the server.
            arguments += L" --url-base " + server + L"/QOVA/files";
            for (const auto& [path, bytes] : release)
                ASSERT_TRUE(WriteFileMakingFolders(site.path() + L"QOVA\\files\\" + path, bytes));
        }
        ASSERT_EQ(RunToEnd(L"\"" + BuiltFile(L"make-manifest.exe") + L"\" " + arguments), 0u);
    }

    // One run of the updater: it asks for the manifest, then for exactly the files named, and
    // leaves every file of the release installed byte for byte.
    void RunUpdater(const std::vector<std::wstring>& fetched) {
        const Manifest manifest = ReadManifest(ReadFileBytes(ManifestPath()));
        ASSERT_EQ(manifest.items.size(), release.size());
        std::multiset<std::string> expected;
        for (const ManifestItem& item : manifest.items)
            if (std::count(fetched.begin(), fetched.end(), Widen(item.path)))
                expected.insert(UrlPath(item.url));
        ASSERT_EQ(expected.size(), fetched.size());

        const size_t before = nginx->Requests().size();
        StartUpdater();
        ASSERT_TRUE(WaitForUpdater(300000));
        ASSERT_TRUE(WaitForStarts(++runs));
        EXPECT_EQ(Starts().back(), "");
        for (const auto& [path, bytes] : release)
            EXPECT_TRUE(tree.Read(path) == bytes) << Narrow(path);

        const std::vector<Nginx::Request> requests = nginx->Requests();
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(requests[before].path, "/QOVA/Info.xml");
        std::multiset<std::string> files;
        for (size_t i = before; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].status, 200) << requests[i].path;
            if (i > before)
                files.insert(requests[i].path);
        }
        EXPECT_EQ(files, expected);
    }

    // The README's cache rules: the manifest asked afresh every time, an object kept for ever.
    void ExpectCacheRules() {
        const std::string object =
            UrlPath(ReadManifest(ReadFileBytes(ManifestPath())).items[0].url);
        const std::string base = Narrow(nginx->Server(false));
        std::string manifestHead, objectHead;
        ASSERT_EQ(RunHostCommand("curl -sfI --noproxy '*' " + ShellQuote(base + "/QOVA/Info.xml"),
                                 &manifestHead),
                  0);
        ASSERT_EQ(
            RunHostCommand("curl -sfI --noproxy '*' " + ShellQuote(base + object), &objectHead), 0);
        EXPECT_NE(manifestHead.find("Cache-Control: no-cache\r\n"), std::string::npos)
            << manifestHead;
        EXPECT_NE(objectHead.find("Cache-Control: public, max-age=31536000, immutable\r\n"),
                  std::string::npos)
            << objectHead;
    }

    TempDir site, releaseDir;
    std::unique_ptr<Nginx> nginx;
    Files release;
    size_t runs = 0;
};

TEST_P(NginxRelease, InstallsThenFetchesOnlyTheManifestThenOnlyWhatChanged) {
    Publish();
    if (GetParam().objects)
        ExpectCacheRules();
    std::vector<std::wstring> all;
    for (const auto& [path, bytes] : release)
        if (path != L"Bin\\Updater.exe" && (path != kBig || GetParam().fetchBig))
            all.push_back(path);
    RunUpdater(all);
    RunUpdater({});

    const std::vector<std::wstring> objectsBefore = FilesBelow(ObjectsFolder());
    release[L"Bin\\QOVA.exe"] = SignedBuild(L"stub-qova.exe", 3, Signer::Publisher);
    release[L"Data\\Levels\\level-03.dat"] = NoiseBytes(5003, 99);
    Publish();
    if (GetParam().objects) {
        // Only the changed files were added; every object of the first release is still there.
        std::vector<std::wstring> objectsAfter = FilesBelow(ObjectsFolder());
        EXPECT_EQ(objectsAfter.size(), objectsBefore.size() + 2);
        for (const std::wstring& object : objectsBefore)
            EXPECT_TRUE(std::count(objectsAfter.begin(), objectsAfter.end(), object))
                << Narrow(object);
    }
    RunUpdater({L"Bin\\QOVA.exe", L"Data\\Levels\\level-03.dat"});
}

INSTANTIATE_TEST_SUITE_P(Layouts, NginxRelease,
                         testing::Values(Layout{"HttpMirror", false, false, true},
                                         Layout{"HttpsObjects", true, true, false}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

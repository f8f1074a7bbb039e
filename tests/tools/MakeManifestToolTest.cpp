// The Windows console build of make-manifest, run as a real process under Wine: wide command
// line, Windows paths, backslashes in the manifest.

#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestWriter.h"
#include "tests/support/CodeSpellings.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring ToolPath() {
    return BesideTestProgram(L"make-manifest.exe");
}

// Quotes every argument; none of ours holds a quote or ends in a backslash inside quotes.
// Standard output goes to `output` when one is given.
DWORD RunTool(const std::wstring& arguments, const std::wstring& output = L"") {
    return RunToEnd(L"\"" + ToolPath() + L"\" " + arguments, 60000, output);
}

std::wstring Quoted(std::wstring path) {
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return L"\"" + path + L"\"";
}

TEST(MakeManifestToolTest, WindowsBuildWritesAndChecksARelease) {
    TempDir dir;
    const std::wstring release = dir.path() + L"Release \u00DCbersicht\\";
    // A program signed by the publisher, as the check wants every program of a release.
    const std::string updater = ReadFileBytes(BesideTestProgram(L"test_tools.exe"));
    ASSERT_TRUE(WriteFileMakingFolders(release + L"Bin\\Updater.exe", updater));
    ASSERT_TRUE(WriteFileMakingFolders(release + L"Daten\\Gr\u00F6\u00DFe\\\u65E5\u672C & it's.txt",
                                       "message digest"));
    const std::wstring manifestPath = dir.path() + L"Info.xml";

    ASSERT_EQ(
        RunTool(Quoted(release) + L" --url-base http://h/r --quiet -o " + Quoted(manifestPath)),
        0u);
    const Manifest manifest = ReadManifest(ReadFileBytes(manifestPath));
    ASSERT_EQ(manifest.items.size(), 2u);
    EXPECT_TRUE(manifest.items[0].isUpdater);
    EXPECT_EQ(manifest.items[0].path, "Bin\\Updater.exe");
    EXPECT_EQ(manifest.items[0].checksum, Md5Of(updater));
    EXPECT_EQ(manifest.items[1].path, Narrow(L"Daten\\Gr\u00F6\u00DFe\\\u65E5\u672C & it's.txt"));
    EXPECT_EQ(manifest.items[1].url,
              "http://h/r/Daten/Gr%C3%B6%C3%9Fe/%E6%97%A5%E6%9C%AC%20%26%20it%27s.txt");
    EXPECT_EQ(manifest.items[1].size, 14);
    EXPECT_EQ(manifest.items[1].checksum, "f96b697d7cb7938d525a2f31aaf161d0");

    // The release folder given with its trailing backslash, as Windows users write it.
    EXPECT_EQ(RunTool(L"--check " + Quoted(manifestPath) + L" \"" + release + L"\\\" --quiet"), 0u);
    ASSERT_TRUE(WriteFileBytes(release + L"Daten\\Gr\u00F6\u00DFe\\\u65E5\u672C & it's.txt",
                               "message digesT"));
    EXPECT_EQ(RunTool(L"--check " + Quoted(manifestPath) + L" " + Quoted(release) + L" --quiet"),
              1u);

    EXPECT_EQ(RunTool(Quoted(release) + L" --url-base http://h/r --quiet -o " +
                      Quoted(release + L"Info.xml")),
              1u);
    EXPECT_FALSE(FileExists(release + L"Info.xml"));
}

// Signing and making patches need the native build; checking a Sha256 works here too, through
// the system's hash (and checking patches, PatchVerdicts in ToolAgreesWithUpdaterTest.cpp).
TEST(MakeManifestToolTest,
     WindowsBuildChecksSha256AndLeavesSigningPublishingAndPatchesToTheNativeBuild) {
    TempDir dir;
    const std::wstring release = dir.path() + L"Release\\";
    ASSERT_TRUE(WriteFileMakingFolders(release + L"Bin\\QOVA.dat", "abc"));
    EXPECT_EQ(RunTool(Quoted(release) + L" --url-base http://h/r --sign c.pem --key k.pem"), 2u);
    EXPECT_EQ(RunTool(L"--check x.xml " + Quoted(release) + L" --trust root.pem"), 2u);
    EXPECT_EQ(RunTool(Quoted(release) + L" --url-base http://h/r --objects " +
                      Quoted(dir.path() + L"objects") + L" --previous Info-1.xml"),
              2u);
    // publish and --sign-code sign with OpenSSL and osslsigncode: native build only.
    const std::wstring site = Quoted(dir.path() + L"site");
    EXPECT_EQ(RunTool(L"publish " + Quoted(release) + L" --to " + site + L" --url-base http://h/r"),
              2u);
    EXPECT_EQ(RunTool(L"publish " + Quoted(release) + L" --to " + site +
                      L" --url-base http://h/r --sign-code"),
              2u);
    EXPECT_FALSE(FileExists(dir.path() + L"site"));

    const std::wstring manifestPath = dir.path() + L"Info.xml";
    for (const auto& [sha256, status] :
         {std::pair<std::string, DWORD>{
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", 0u},
          {std::string(64, 'a'), 1u}}) {
        const ManifestItem item{"Bin\\QOVA.dat",
                                "http://h/r/Bin/QOVA.dat",
                                "900150983cd24fb0d6963f7d28e17f72",
                                3,
                                false,
                                sha256};
        ASSERT_TRUE(WriteFileBytes(manifestPath, WriteManifest({item}, std::nullopt)));
        EXPECT_EQ(
            RunTool(L"--check " + Quoted(manifestPath) + L" " + Quoted(release) + L" --quiet"),
            status)
            << sha256;
    }
}

// The release check reads a manifest as the updater does: every spelling of code that the path
// rule refuses is reported with its line and why.
TEST(MakeManifestToolTest, CheckReportsSpellingsThatThePathRuleRefuses) {
    TempDir dir;
    const std::wstring release = dir.path() + L"Release\\";
    ASSERT_TRUE(WriteFileMakingFolders(release + L"Bin\\QOVA.exe", "abc"));
    std::vector<ManifestItem> items;
    for (const CodeSpelling& spelling : CodeSpellings()) {
        ManifestItem item;
        item.path = Narrow(spelling.path);
        item.url = "http://h/x";
        item.checksum = "900150983cd24fb0d6963f7d28e17f72";
        items.push_back(item);
    }
    const std::wstring manifestPath = dir.path() + L"Info.xml";
    ASSERT_TRUE(WriteFileBytes(manifestPath, WriteManifest(items, std::nullopt)));

    const std::wstring reportPath = dir.path() + L"report.txt";
    EXPECT_EQ(RunTool(L"--check " + Quoted(manifestPath) + L" " + Quoted(release) + L" --quiet",
                      reportPath),
              1u);
    const std::string report = ReadFileBytes(reportPath);
    for (const CodeSpelling& spelling : CodeSpellings()) {
        SCOPED_TRACE(Narrow(spelling.path));
        const std::string refused =
            ": File: Path \"" + Narrow(spelling.path) + "\" has an empty or \".\" segment";
        EXPECT_EQ(report.find(refused) != std::string::npos, !spelling.keptByPathRule) << report;
    }
}

// --check URL in this build fetches with the updater's own transfer: a release served by the
// test server passes, one whose file the server no longer has does not.
TEST(MakeManifestToolTest, WindowsBuildChecksAPublishedRelease) {
    TempDir dir;
    HttpServer server;
    const std::wstring release = dir.path() + L"Release\\";
    const std::string updater = ReadFileBytes(BesideTestProgram(L"test_tools.exe"));
    ASSERT_TRUE(WriteFileMakingFolders(release + L"Bin\\Updater.exe", updater));
    ASSERT_TRUE(WriteFileMakingFolders(release + L"Data\\a b.txt", "text"));
    const std::wstring manifestPath = dir.path() + L"Info.xml";
    ASSERT_EQ(RunTool(Quoted(release) + L" --url-base " + server.Url("/r") + L" --quiet -o " +
                      Quoted(manifestPath)),
              0u);
    HttpRoute route;
    route.body = ReadFileBytes(manifestPath);
    server.SetRoute("/QOVA/Info.xml", route);
    route.body = updater;
    server.SetRoute("/r/Bin/Updater.exe", route);
    route.body = "text";
    server.SetRoute("/r/Data/a%20b.txt", route);
    const std::wstring reportPath = dir.path() + L"report.txt";
    EXPECT_EQ(RunTool(L"--check " + server.Url("/QOVA/Info.xml") + L" --quiet", reportPath), 0u)
        << ReadFileBytes(reportPath);
    EXPECT_EQ(server.RequestCount("/r/Bin/Updater.exe"), 1);

    route.status = 404;
    server.SetRoute("/r/Data/a%20b.txt", route);
    const std::wstring refusedPath = dir.path() + L"refused.txt";
    EXPECT_EQ(RunTool(L"--check " + server.Url("/QOVA/Info.xml") + L" --quiet", refusedPath), 1u);
    const std::string refused = ReadFileBytes(refusedPath);
    EXPECT_EQ(refused.find("\"Data\\a b.txt\": its Url \"" +
                           Narrow(server.Url("/r/Data/a%20b.txt")) + "\": HTTP 404"),
              0u)
        << refused;
}

} // namespace

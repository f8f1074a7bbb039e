// The release check and the updater judge every program and every patch alike. Each program is
// a real program signed (or changed) one way, judged by the updater's code signature test in
// this signed process, by this Windows build of make-manifest and by the native one (OpenSSL
// and our own reading of the image), against the same root. Each certificate of the hostile
// table is judged also by the manifest's signature test, by the hand-off and by the native
// --sign. Each patch is a real Zstandard frame, applied by the updater's ApplyPatch and
// verified as a downloaded copy, and decoded by both builds' --check. A program, certificate
// or patch that a check passes and the updater refuses fails here.

#include "base/Log.h"
#include "tests/support/HostCommand.h"
#include "tests/support/InstallTree.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "update/UpdateSequence.h"
#include "update/download/VerifiedCopy.h"
#include "update/install/ApplyPatch.h"
#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestWriter.h"
#include "update/trust/CodeSignature.h"
#include "update/trust/SignedData.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::string Pki(const std::string& name) {
    return std::string(UPDATER_TEST_PKI_DIR) + "/" + name;
}

std::string Native() {
    return ShellQuote(UPDATER_NATIVE_MAKE_MANIFEST);
}

// One byte flipped where the program does not look: the text of the DOS stub.
bool FlipStubByte(const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    const size_t stub = bytes.find("DOS mode");
    if (stub == std::string::npos || stub > 512)
        return false;
    bytes[stub] ^= 0x20;
    return WriteFileBytes(path, bytes);
}

struct Verdicts {
    bool updater = false, windowsTool = false, nativeTool = false;
    std::wstring updaterProblem; // the code test's reason, empty when it trusts the program
    std::string windowsReport, nativeReport;
};

// Records what the update sequence starts; nothing else of a host is asked for at its end.
class StartsHost : public IUpdateHost {
public:
    HWND HostWindow() override { return nullptr; }
    void ShowProgress(int) override {}
    void EnableStopButton(bool) override {}
    int AskQuestion(const wchar_t*, const wchar_t*, UINT) override { return IDCANCEL; }
    void StartProgram(const std::wstring& path, const std::wstring& arguments) override {
        starts.push_back(path + L"|" + arguments);
    }
    void EndRun() override {}
    std::vector<std::wstring> starts;
};

// The hand-off's verdict on a program waiting verified as the new updater: what the update
// sequence starts at its end, "New Updater.exe|updater_as_file" only for the publisher's.
std::vector<std::wstring> HandOffStarts(const std::string& program) {
    InstallTree tree;
    SetLogConfig(L"Updater.exe", tree.logDir());
    if (!tree.PutTemp(L"Bin\\Updater.exe", program))
        return {L"the program could not be put in UpdateTemp"};
    StartsHost host;
    CUpdateSequence sequence(host, L"http://127.0.0.1:9/QOVA/Info.xml");
    sequence.moduleDir = tree.bin();
    sequence.OnWindowReady();
    UpdateFileEntry updater;
    updater.isUpdater = 1;
    std::vector<UpdateFileEntry> waiting{updater}, none;
    sequence.OnWorkerMessage(WM_CHECK_UPDATE_TEMP_FILES, reinterpret_cast<WPARAM>(&waiting), 0);
    sequence.OnWorkerMessage(WM_DOWNLOAD_FILES_FINISH, reinterpret_cast<WPARAM>(&none), 0);
    for (std::wstring& start : host.starts)
        start = start.substr(start.rfind(L'\\') + 1);
    return host.starts;
}

class ToolAgreesWithUpdater : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FileExists(WindowsPathOfUnix(UPDATER_NATIVE_MAKE_MANIFEST)))
            << "the native make-manifest is built by tools/native-tool.sh";
        // The release's updater: a program of the build, signed by the publisher.
        ASSERT_TRUE(CopyFileW(BesideTestProgram(L"sleeper.exe").c_str(), Updater().c_str(), FALSE));
        ASSERT_TRUE(SignFile(Updater(), Signer::Publisher));
    }

    std::wstring Updater() const { return dir.path() + L"updater.exe"; }
    std::wstring Release() const { return dir.path() + L"release\\"; }
    std::wstring Manifest() const { return dir.path() + L"Info.xml"; }

    // The program of the case at Bin\QOVA.exe beside the updater, a manifest signed by the
    // publisher, and the three verdicts.
    Verdicts Judge(const std::function<bool(const std::wstring&)>& make) {
        Verdicts verdicts;
        RemoveTree(Release());
        const std::wstring program = Release() + L"Bin\\QOVA.exe";
        EXPECT_TRUE(
            WriteFileMakingFolders(Release() + L"Bin\\Updater.exe", ReadFileBytes(Updater())));
        EXPECT_TRUE(CopyFileW(BesideTestProgram(L"sleeper.exe").c_str(), program.c_str(), FALSE));
        if (!make(program)) {
            ADD_FAILURE() << "the program of the case could not be made";
            return verdicts;
        }
        const std::string release = ShellQuote(UnixPath(Release()));
        const std::string manifest = ShellQuote(UnixPath(Manifest()));
        // Written here, as the release tool writes it: the tool refuses to write a manifest of a
        // release it would refuse.
        std::vector<ManifestItem> items;
        for (const char* path : {"Bin\\Updater.exe", "Bin\\QOVA.exe"}) {
            const std::string bytes = ReadFileBytes(Release() + Widen(path));
            items.push_back({path, MakeFileUrl("http://h/r", path), Md5Of(bytes),
                             static_cast<long long>(bytes.size()), items.empty(), ""});
        }
        const std::string signedXml = SignedManifest(WriteManifest(items, std::nullopt, "1"));
        EXPECT_FALSE(signedXml.empty());
        EXPECT_TRUE(WriteFileBytes(Manifest(), signedXml));

        verdicts.updaterProblem = JudgeCode(program).reason();
        verdicts.updater = verdicts.updaterProblem.empty();
        const int native =
            RunHostCommand(Native() + " --check " + manifest + " " + release + " --trust " +
                               ShellQuote(Pki("root.crt")) + " --quiet",
                           &verdicts.nativeReport);
        EXPECT_TRUE(native == 0 || native == 1) << native;
        verdicts.nativeTool = native == 0;
        const std::wstring report = dir.path() + L"report.txt";
        const DWORD windows =
            RunToEnd(L"\"" + BesideTestProgram(L"make-manifest.exe") + L"\" --check \"" +
                         Manifest() + L"\" \"" + Release() + L".\" --quiet",
                     60000, report);
        EXPECT_TRUE(windows == 0 || windows == 1) << windows;
        verdicts.windowsTool = windows == 0;
        verdicts.windowsReport = ReadFileBytes(report);
        return verdicts;
    }

    TempDir dir;
};

// Each certificate of the hostile table, and each sound chain of the publisher's name, gets one
// verdict from every judge: the code test, the manifest's signature test, the hand-off, both
// builds' --check and the native --sign. Each names the same rule, or how the subject differs.
TEST_F(ToolAgreesWithUpdater, EveryJudgeGivesEachCertificateOneVerdict) {
    std::vector<HostileCertificate> rows = HostileCertificates();
    for (const char* sound : SoundCertificates())
        rows.push_back({sound, ChainRule::Trusted});
    const std::string content = "<?xml version=\"1.0\"?>\n<Info Serial=\"1\"></Info>\n";
    const std::wstring notTrusted = L"the signer's certificate is not trusted for code signing: ";
    for (const HostileCertificate& row : rows) {
        SCOPED_TRACE(row.name);
        const bool sound = row.rule == ChainRule::Trusted && !row.difference;
        const Verdicts v = Judge([&](const std::wstring& program) {
            return SignFileWith(program, HostileCertsDir(), row.name);
        });
        const std::string program = ReadFileBytes(Release() + L"Bin\\QOVA.exe");
        const SignedDataCheck manifest = CheckPublisherSignedData(
            content, SignDetachedWith(content, HostileCertsDir(), row.name));
        const std::vector<std::wstring> handOff = HandOffStarts(program);
        const std::string certificate = HostileCertsDir() + "/" + row.name;
        std::string signError;
        const int signStatus = RunHostCommand(
            Native() + " " + ShellQuote(UnixPath(Release())) +
                " --url-base http://h/r --quiet -o " +
                ShellQuote(UnixPath(dir.path() + L"signed.xml")) + " --sign " +
                ShellQuote(certificate + ".crt") + " --key " + ShellQuote(certificate + ".key") +
                " --chain " + ShellQuote(certificate + ".chain.crt") + " --trust " +
                ShellQuote(Pki("root.crt")) + " 2>&1 >/dev/null",
            &signError);

        EXPECT_EQ(v.updater, sound) << Narrow(v.updaterProblem);
        EXPECT_EQ(manifest.valid, sound) << Narrow(manifest.problem);
        EXPECT_EQ(handOff, std::vector<std::wstring>{sound ? L"New Updater.exe|updater_as_file"
                                                           : L"QOVA.exe|NoUpdateCheck"});
        EXPECT_EQ(v.nativeTool, sound) << v.nativeReport;
        EXPECT_EQ(v.windowsTool, sound) << v.windowsReport;
        EXPECT_EQ(signStatus, sound ? 0 : 1) << signError;
        if (sound)
            continue;
        // All name the file and the rule, or how the signer's subject differs from ours.
        if (row.difference) {
            const std::wstring how = L" (" + Widen(row.difference) + L"; /O=";
            EXPECT_EQ(v.updaterProblem.rfind(L"signed by another publisher" + how, 0), 0u)
                << Narrow(v.updaterProblem);
            EXPECT_EQ(manifest.problem.rfind(
                          L"the signer is not the publisher who signed this updater" + how, 0),
                      0u)
                << Narrow(manifest.problem);
            EXPECT_NE(signError.find("; the updater refuses a manifest of another subject"),
                      std::string::npos)
                << signError;
        } else {
            EXPECT_EQ(v.updaterProblem, notTrusted + DescribeChainRule(row.rule));
            EXPECT_EQ(manifest.problem, notTrusted + DescribeChainRule(row.rule));
            EXPECT_NE(signError.find(std::string("the updater refuses this certificate: ") +
                                     ChainRuleText(row.rule)),
                      std::string::npos)
                << signError;
        }
        const std::string said =
            row.difference ? " (" + DifferenceFromThePublisher(row) + "); the updater refuses"
                           : std::string(", but ") + ChainRuleText(row.rule);
        for (const std::string& report : {v.nativeReport, v.windowsReport}) {
            EXPECT_NE(report.find("\"Bin\\QOVA.exe\": signed by "), std::string::npos) << report;
            EXPECT_NE(report.find(said), std::string::npos) << report;
        }
    }
}

TEST_F(ToolAgreesWithUpdater, OnSoundChainsAndOnFilesThatAreNotSignedWhole) {
    const struct {
        const char* name;
        std::function<bool(const std::wstring&)> make;
        bool trusted;
    } cases[] = {
        {"the publisher's", [](const std::wstring& p) { return SignFile(p, Signer::Publisher); },
         true},
        {"the publisher's through an intermediate",
         [](const std::wstring& p) {
             return SignFileWith(p, HostileCertsDir(), kGoodViaIntermediate);
         },
         true},
        {"another publisher's", [](const std::wstring& p) { return SignFile(p, Signer::Other); },
         false},
        {"never signed", [](const std::wstring&) { return true; }, false},
        {"one byte changed after signing",
         [](const std::wstring& p) { return SignFile(p, Signer::Publisher) && FlipStubByte(p); },
         false},
        {"bytes appended after the signature",
         [](const std::wstring& p) {
             return SignFile(p, Signer::Publisher) &&
                    WriteFileBytes(p, ReadFileBytes(p) + std::string(512, 'x'));
         },
         false},
        {"the publisher's signature beside another's",
         [](const std::wstring& p) {
             return SignFile(p, Signer::Other) &&
                    SignFileWith(p, UPDATER_TEST_PKI_DIR, "publisher", true);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdicts v = Judge(c.make);
        EXPECT_EQ(v.updater, c.trusted);
        EXPECT_EQ(v.nativeTool, v.updater) << v.nativeReport;
        EXPECT_EQ(v.windowsTool, v.updater) << v.windowsReport;
        if (c.trusted)
            continue;
        for (const std::string& report : {v.nativeReport, v.windowsReport})
            EXPECT_EQ(report.find("\"Bin\\QOVA.exe\": "), 0u) << report;
    }
}

// A release of one data file made by the native tool against the release before it, whose
// patch each case replaces; then the updater's verdict on the patch and both checks'.
class PatchVerdicts : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FileExists(WindowsPathOfUnix(UPDATER_NATIVE_MAKE_MANIFEST)))
            << "the native make-manifest is built by tools/native-tool.sh";
    }

    std::wstring Path(const std::wstring& name) const { return dir.path() + name; }
    std::string UnixOf(const std::wstring& name) const { return ShellQuote(UnixPath(Path(name))); }

    // Publishes release N of the map into the objects folder, with --previous for release 2.
    void Publish(int n, const std::string& bytes) {
        const std::wstring folder = L"release-" + std::to_wstring(n) + L"\\";
        ASSERT_TRUE(WriteFileMakingFolders(Path(folder + L"Data\\world.map"), bytes));
        std::string command = Native() + " " + UnixOf(folder) +
                              " --url-base http://h/o --objects " + UnixOf(L"objects") + " -o " +
                              UnixOf(Info(n)) + " --quiet";
        if (n == 2)
            command += " --previous " + UnixOf(Info(1));
        ASSERT_EQ(RunHostCommand(command), 0);
    }
    static std::wstring Info(int n) { return L"Info-" + std::to_wstring(n) + L".xml"; }

    // The patch of release 2 as the case makes it, stored as an object and named by the
    // manifest with its Size and Sha256.
    void ReplacePatch(const std::string& bytes) {
        const std::string name = Sha256Of(bytes);
        ASSERT_TRUE(WriteFileMakingFolders(ObjectPath(name), bytes));
        ::Manifest manifest = ReadManifest(ReadFileBytes(Path(Info(2))));
        ManifestPatch& patch = manifest.items.at(0).patches.at(0);
        patch.url = "http://h/o/" + name.substr(0, 2) + "/" + name;
        patch.size = static_cast<long long>(bytes.size());
        patch.sha256 = name;
        ASSERT_TRUE(WriteFileBytes(Path(Info(2)), WriteManifest(manifest.items, std::nullopt)));
    }
    std::wstring ObjectPath(const std::string& name) const {
        return Path(L"objects\\" + Widen(name.substr(0, 2)) + L"\\" + Widen(name));
    }

    // zstd with `options` on `input` (a file, or "< file" for standard input, where a frame
    // keeps the window asked for), into a patch's bytes.
    std::string Zstd(const std::string& options, const std::string& input) {
        EXPECT_EQ(
            RunHostCommand("zstd -qq -f " + options + " " + input + " -o " + UnixOf(L"zstd-patch")),
            0);
        return ReadFileBytes(Path(L"zstd-patch"));
    }

    struct Verdicts {
        bool updater = false, windowsTool = false, nativeTool = false;
        std::string updaterReason, windowsReport, nativeReport;
    };

    Verdicts Judge() {
        Verdicts verdicts;
        const ::Manifest manifest = ReadManifest(ReadFileBytes(Path(Info(2))));
        const ManifestItem& item = manifest.items.at(0);
        // The updater: the installed file is release 1's, the patch as fetched is the object.
        UpdateFileEntry entry;
        entry.relativePath = L"Data\\world.map";
        entry.installedPath = Path(L"release-1\\Data\\world.map");
        entry.tempPath = Path(L"built.map");
        entry.checksum = item.checksum;
        entry.sha256 = item.sha256;
        entry.size = item.size;
        const std::string name =
            item.patches.at(0).url.substr(item.patches.at(0).url.rfind('/') + 1);
        const Outcome applied =
            ApplyPatch(entry.installedPath, ObjectPath(name), entry.tempPath, entry.size);
        const Outcome verdict = applied ? VerifyCopy(entry, std::nullopt) : applied;
        verdicts.updaterReason = Narrow(verdict.reason());
        verdicts.updater = verdict.ok();
        DeleteFileW(entry.tempPath.c_str());

        const int native =
            RunHostCommand(Native() + " --check " + UnixOf(Info(2)) + " --objects " +
                               UnixOf(L"objects") + " --previous " + UnixOf(Info(1)) + " --quiet",
                           &verdicts.nativeReport);
        EXPECT_TRUE(native == 0 || native == 1) << native;
        verdicts.nativeTool = native == 0;
        const DWORD windows =
            RunToEnd(L"\"" + BesideTestProgram(L"make-manifest.exe") + L"\" --check \"" +
                         Path(Info(2)) + L"\" --objects \"" + Path(L"objects") +
                         L"\" --previous \"" + Path(Info(1)) + L"\" --quiet",
                     120000, Path(L"report.txt"));
        EXPECT_TRUE(windows == 0 || windows == 1) << windows;
        verdicts.windowsTool = windows == 0;
        verdicts.windowsReport = ReadFileBytes(Path(L"report.txt"));
        return verdicts;
    }

    TempDir dir;
};

TEST_F(PatchVerdicts, OnEveryKindOfPatch) {
    // The new map has bytes of another old map where the two old ones differ, so that a patch
    // from that other map gives other bytes there.
    const std::string oldMap = NoiseBytes(60000, 1), otherOldMap = ChangedBytes(oldMap, 3),
                      newMap = ChangedBytes(otherOldMap, 2);
    // Named once it is there: Wine maps only existing folders to their Linux path.
    auto old = [&] { return UnixOf(L"release-1\\Data\\world.map"); };
    const struct {
        const char* name;
        std::function<std::string()> patch; // empty: the tool's own
        bool applied;
    } cases[] = {
        {"the release tool's", nullptr, true},
        {"zstd's, its size left out of the frame",
         [&] { return Zstd("-19 --no-content-size --patch-from=" + old(), UnixOf(L"new")); }, true},
        {"a window of 2^28",
         [&] { return Zstd("--long=28 --no-content-size", "< " + UnixOf(L"new")); }, true},
        {"a window of 2^30",
         [&] { return Zstd("--long=30 --no-content-size", "< " + UnixOf(L"new")); }, false},
        {"from another old file",
         [&] { return Zstd("-19 --patch-from=" + UnixOf(L"other-old"), UnixOf(L"new")); }, false},
        {"of other bytes of the same size",
         [&] { return Zstd("-3 --patch-from=" + old(), UnixOf(L"other-new")); }, false},
        {"of a longer file",
         [&] { return Zstd("-3 --patch-from=" + old(), UnixOf(L"longer-new")); }, false},
        {"two frames",
         [&] {
             const std::string one = Zstd("-3 --patch-from=" + old(), UnixOf(L"new"));
             return one + one;
         },
         false},
        {"a changed byte",
         [&] {
             std::string one = Zstd("-3 --patch-from=" + old(), UnixOf(L"new"));
             one[one.size() / 2] ^= 0x20;
             return one;
         },
         false},
    };
    std::string otherNew = newMap;
    otherNew[10] ^= 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(dir.path());
        ASSERT_TRUE(WriteFileMakingFolders(Path(L"new"), newMap));
        ASSERT_TRUE(WriteFileBytes(Path(L"other-old"), otherOldMap));
        ASSERT_TRUE(WriteFileBytes(Path(L"other-new"), otherNew));
        ASSERT_TRUE(WriteFileBytes(Path(L"longer-new"), newMap + "x"));
        Publish(1, oldMap);
        Publish(2, newMap);
        ASSERT_EQ(ReadManifest(ReadFileBytes(Path(Info(2)))).items.at(0).patches.size(), 1u);
        if (c.patch)
            ReplacePatch(c.patch());
        const Verdicts v = Judge();
        EXPECT_EQ(v.updater, c.applied) << v.updaterReason;
        EXPECT_EQ(v.nativeTool, v.updater) << v.nativeReport;
        EXPECT_EQ(v.windowsTool, v.updater) << v.windowsReport;
        if (c.applied)
            continue;
        for (const std::string& report : {v.nativeReport, v.windowsReport})
            EXPECT_EQ(report.find("\"Data\\world.map\": its Patch from " + Md5Of(oldMap) + ": "),
                      0u)
                << report;
    }
}

} // namespace

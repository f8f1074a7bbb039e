// The release check and the updater judge every program alike: each case is a real program
// signed (or changed) one way, judged by the updater's code signature test in this signed
// process, by this Windows build of make-manifest and by the native one (OpenSSL and our own
// reading of the image), against the same root. A program that a check passes and the updater
// refuses fails here.

#include "tests/support/HostCommand.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "update/trust/CodeSignature.h"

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
    std::string windowsReport, nativeReport;
};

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
        EXPECT_EQ(RunHostCommand(Native() + " " + release + " --url-base http://h/r --quiet -o " +
                                 manifest + " --sign " + ShellQuote(Pki("publisher.crt")) +
                                 " --key " + ShellQuote(Pki("publisher.key")) + " --chain " +
                                 ShellQuote(Pki("publisher.chain.crt"))),
                  0);

        verdicts.updater = IsTrustedCode(program);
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

TEST_F(ToolAgreesWithUpdater, OnEveryHostileCertificate) {
    for (const HostileCertificate& row : HostileCertificates()) {
        SCOPED_TRACE(row.name);
        const Verdicts v = Judge([&](const std::wstring& program) {
            return SignFileWith(program, HostileCertsDir(), row.name);
        });
        EXPECT_FALSE(v.updater);
        EXPECT_EQ(v.nativeTool, v.updater) << v.nativeReport;
        EXPECT_EQ(v.windowsTool, v.updater) << v.windowsReport;
        // Both name the file, and the rule, or the publisher the signer is not.
        const std::string said = row.rule == ChainRule::Trusted
                                     ? std::string(", not by ")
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

} // namespace

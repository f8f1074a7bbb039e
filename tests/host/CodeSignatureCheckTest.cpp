// The release check holds every program and library of a release to the updater's code
// signature test: the certificates of the hostile set (the same table the updater's own tests
// run under Wine), files changed after signing, and the publisher rule. --sign refuses the same
// certificates.

#include "tests/host/SignedImages.h"
#include "tests/host/ToolRun.h"
#include "tests/support/HostileCertificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kPublisher[] = "/O=Updater Test Publisher/CN=Updater Test Publisher";
const char kOther[] = "/O=Other Publisher/CN=Other Publisher";

std::string Pki(const std::string& name) {
    return PkiDir() + "/" + name;
}

// The release's updater is the publisher's, its program is Bin\QOVA.exe.
struct CodeCheck : testing::Test {
    fs::path Dir() const { return scratch.path(); }
    fs::path Release() const { return Dir() / "release"; }
    fs::path Manifest() const { return Dir() / "Info.xml"; }

    void SetUp() override { ASSERT_FALSE(Dir().empty()); }

    // A release of Bin\Updater.exe (the publisher's unless `updater` says otherwise; none when
    // it is empty), the program and a text file. Its manifest is signed by the publisher when
    // `signManifest`.
    void MakeRelease(const std::string& program, bool signManifest = true,
                     std::optional<std::string> updater = std::nullopt) {
        fs::remove_all(Release());
        const std::string updaterBytes = updater ? *updater : SignedImage(1, PkiDir(), "publisher");
        if (!updaterBytes.empty())
            WriteBytes(Release() / "Bin" / "Updater.exe", updaterBytes);
        WriteBytes(Release() / "Bin" / "QOVA.exe", program);
        WriteBytes(Release() / "Data" / "readme.txt", "not code");
        // Written by the test: make-manifest refuses to describe a release it would refuse.
        const std::string xml = ManifestOfRelease(Release(), "http://h/r", signManifest);
        ASSERT_FALSE(xml.empty());
        WriteBytes(Manifest(), xml);
    }

    ToolResult Check(bool withRoot = true) {
        std::vector<std::string> args = {"--check", Manifest().string(), Release().string()};
        if (withRoot)
            args.insert(args.end(), {"--trust", Pki("root.crt")});
        return RunMakeManifest(args, Dir());
    }

    ScratchFolder scratch;
};

// What the check must say of a program signed by a hostile row: the file, and the rule it breaks
// or the publisher it is not and how its subject differs.
std::string Refusal(const HostileCertificate& row) {
    if (row.rule == ChainRule::Trusted)
        return std::string(", not by ") + kPublisher + " who signed \"Bin\\Updater.exe\" (" +
               DifferenceFromThePublisher(row) + "); the updater refuses another publisher's code";
    return std::string(", but ") + ChainRuleText(row.rule);
}

// How the other publisher's subject differs from ours, and ours from it.
const char kOtherDiffers[] =
    " (O is \"Other Publisher\" where the publisher's is \"Updater Test Publisher\")";
const char kOursDiffers[] =
    " (O is \"Updater Test Publisher\" where the publisher's is \"Other Publisher\")";

TEST_F(CodeCheck, EveryHostileCertificateIsRefusedForTheRuleItBreaks) {
    for (const HostileCertificate& row : HostileCertificates()) {
        SCOPED_TRACE(row.name);
        const std::string program = SignedImage(2, HostileDir(), row.name);
        ASSERT_FALSE(program.empty());
        MakeRelease(program);
        const ToolResult result = Check();
        EXPECT_EQ(result.status, 1);
        const std::vector<std::string> lines = Lines(result.out);
        ASSERT_EQ(lines.size(), 1u) << result.out;
        EXPECT_EQ(lines[0].find("\"Bin\\QOVA.exe\": signed by "), 0u) << lines[0];
        EXPECT_NE(lines[0].find(Refusal(row)), std::string::npos) << lines[0];
    }
    std::vector<std::pair<std::string, std::string>> sound = {{PkiDir(), "publisher"}};
    for (const char* who : SoundCertificates())
        sound.push_back({HostileDir(), who});
    for (const auto& [dir, who] : sound) {
        SCOPED_TRACE(who);
        MakeRelease(SignedImage(2, dir, who));
        const ToolResult result = Check();
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("3 entries checked, 0 problems"), std::string::npos)
            << result.err;
    }
}

// Without the clients' root the check still applies every rule that needs none: only a chain
// that stops at an unknown CA, or ends in an unknown root, passes, and the check says that it
// judged no root.
TEST_F(CodeCheck, WithoutARootEveryOtherRuleStillHolds) {
    const std::map<std::string, std::string> unjudged = {
        {"unknown-ca-absent", ""},
        {"unknown-ca-carried", ""},
        {"self-signed", ", a self-signed certificate: the updater trusts a signer only through a "
                        "root of the machine's trusted root store"},
    };
    for (const HostileCertificate& row : HostileCertificates()) {
        SCOPED_TRACE(row.name);
        MakeRelease(SignedImage(2, HostileDir(), row.name));
        const ToolResult result = Check(false);
        const auto found = unjudged.find(row.name);
        const std::string refusal = found == unjudged.end() ? Refusal(row) : found->second;
        if (refusal.empty()) {
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_NE(result.err.find("not checked against the clients' root without --trust"),
                      std::string::npos)
                << result.err;
            continue;
        }
        EXPECT_EQ(result.status, 1);
        const std::vector<std::string> lines = Lines(result.out);
        ASSERT_EQ(lines.size(), 1u) << result.out;
        EXPECT_EQ(lines[0].find("\"Bin\\QOVA.exe\": signed by "), 0u) << lines[0];
        EXPECT_NE(lines[0].find(refusal), std::string::npos) << lines[0];
    }
}

// Where a signed file's bytes may change and where not: the image digest leaves out the
// checksum field, and covers everything else up to the signature, which must end the file.
TEST_F(CodeCheck, FilesChangedAfterSigningAndFilesNeverSigned) {
    const std::string program = SignedImage(2, PkiDir(), "publisher");
    ASSERT_GT(program.size(), 0x400u);
    auto changed = [&](std::size_t at) {
        std::string bytes = program;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
        std::string line; // empty: passes
    } cases[] = {
        {"signed", program, ""},
        {"a changed checksum field, which the digest leaves out", changed(0x58 + 64), ""},
        {"one byte changed in the code", changed(kImageCodeOffset + 8),
         "\"Bin\\QOVA.exe\": its signature does not verify over the file, which changed after it "
         "was signed (its image digest is "},
        {"one byte changed in the headers", changed(0x48),
         "\"Bin\\QOVA.exe\": its signature does not verify over the file, which changed after it "
         "was signed"},
        // The signer's RSA value ends the SignedData when it carries no timestamp.
        {"one byte changed in the signature's value", changed(program.size() - 16),
         "\"Bin\\QOVA.exe\": its signature does not verify: "},
        {"bytes appended after the signature", program + std::string(8, 'x'),
         "\"Bin\\QOVA.exe\": a signature the updater cannot read: 8 bytes after its certificate "
         "table, which no signature covers; sign it again"},
        {"never signed", MinimalImage(2),
         "\"Bin\\QOVA.exe\": not signed; the updater installs no unsigned program or library"},
        {"a certificate table that claims more than any signature needs",
         [] {
             // The table's entry and its header say 17 MiB; the file is that long.
             std::string image = MinimalImage(2);
             const std::uint32_t size = 17 * 1024 * 1024 + 8;
             auto put = [&](std::size_t at, std::uint32_t value) {
                 for (int i = 0; i < 4; ++i)
                     image[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
             };
             put(0x58 + 96 + 4 * 8, static_cast<std::uint32_t>(image.size()));
             put(0x58 + 96 + 4 * 8 + 4, size);
             const std::size_t table = image.size();
             image.resize(table + size, '\0');
             put(table, size);
             put(table + 4, 0x00020200); // revision 2.0, PKCS#7 SignedData
             return image;
         }(),
         "\"Bin\\QOVA.exe\": a signature the updater cannot read: a signature of more than 16 "
         "MiB; sign it again"},
        {"not a program", "MZ, but nothing more",
         "\"Bin\\QOVA.exe\": not a Windows program or library (no MZ header), so it carries no "
         "code signature; the updater refuses it"},
        {"another publisher's", SignedImage(2, PkiDir(), "other"),
         std::string("\"Bin\\QOVA.exe\": signed by ") + kOther + ", not by " + kPublisher +
             " who signed \"Bin\\Updater.exe\"" + kOtherDiffers +
             "; the updater refuses another publisher's code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeRelease(c.bytes);
        const ToolResult result = Check();
        const std::vector<std::string> lines = Lines(result.out);
        if (c.line.empty()) {
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_TRUE(lines.empty()) << result.out;
            continue;
        }
        EXPECT_EQ(result.status, 1);
        ASSERT_EQ(lines.size(), 1u) << result.out;
        EXPECT_EQ(lines[0].compare(0, c.line.size(), c.line), 0) << lines[0];
    }
}

// The updater's name rule decides what is code: the last name, trailing dots and blanks
// dropped, ending in .exe or .dll in any letter case.
TEST_F(CodeCheck, EveryNameTheUpdaterHoldsToTheTestIsChecked) {
    MakeRelease(SignedImage(2, PkiDir(), "publisher"));
    for (const char* name : {"Codec.DLL", "tool.Exe", "plugin.dll. ", "helper.exe.txt", "x.ocx"})
        WriteBytes(Release() / "Bin" / name, "unsigned");
    // Refused by make-manifest, which checks what it writes: the manifest is the test's.
    fs::remove(Manifest());
    const ToolResult made =
        RunMakeManifest({Release().string(), "--url-base", "http://h/r", "-o", Manifest().string(),
                         "--quiet", "--sign", Pki("publisher.crt"), "--key", Pki("publisher.key")},
                        Dir());
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find("the manifest is not written: --check would refuse it:\n"
                            "make-manifest: \"Bin\\Codec.DLL\": not a Windows program"),
              std::string::npos)
        << made.err;
    EXPECT_FALSE(fs::exists(Manifest()));
    WriteBytes(Manifest(), ManifestOfRelease(Release(), "http://h/r", true));
    const ToolResult result = Check();
    std::vector<std::string> refused;
    for (const std::string& line : Lines(result.out))
        refused.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(refused, (std::vector<std::string>{"\"Bin\\Codec.DLL\"", "\"Bin\\plugin.dll. \"",
                                                 "\"Bin\\tool.Exe\""}))
        << result.out;
}

// The publisher is the signer of the release's Bin\Updater.exe, or of the manifest when the
// release holds no valid updater.
TEST_F(CodeCheck, ThePublisherIsTheUpdatersSignerOrTheManifests) {
    const std::string publisherProgram = SignedImage(2, PkiDir(), "publisher");
    const std::string otherProgram = SignedImage(2, PkiDir(), "other");
    const std::string otherUpdater = SignedImage(1, PkiDir(), "other");
    const struct {
        const char* name;
        std::string program;
        bool signManifest;
        std::string updater; // empty: no updater in the release
        std::vector<std::string> lines;
    } cases[] = {
        {"no updater, the manifest's signer", publisherProgram, true, "", {}},
        {"no updater, another publisher than the manifest's",
         otherProgram,
         true,
         "",
         {std::string("\"Bin\\QOVA.exe\": signed by ") + kOther + ", not by " + kPublisher +
          " who signed the manifest" + kOtherDiffers +
          "; the updater refuses another publisher's code"}},
        {"an unsigned updater, no signed manifest",
         otherProgram,
         false,
         MinimalImage(1),
         {"\"Bin\\Updater.exe\": not signed; the updater installs no unsigned program or "
          "library (sign it with osslsigncode, docs/publishing.md)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeRelease(c.program, c.signManifest, c.updater);
        const ToolResult result = RunMakeManifest(
            {"--check", Manifest().string(), Release().string(), "--trust", Pki("root.crt")},
            Dir());
        std::vector<std::string> expected = c.lines;
        if (!c.signManifest)
            expected.insert(expected.begin(), Manifest().string() + ": signature: not signed");
        EXPECT_EQ(Lines(result.out), expected);
        EXPECT_EQ(result.status, expected.empty() ? 0 : 1);
        if (!c.signManifest)
            EXPECT_NE(result.err.find("neither a validly signed \"Bin\\Updater.exe\" nor a signed "
                                      "manifest: the code's signers are not compared"),
                      std::string::npos)
                << result.err;
    }

    // An updater of another publisher than the manifest's (put in after the manifest was made,
    // since --sign refuses such a release).
    MakeRelease(otherProgram);
    WriteBytes(Release() / "Bin" / "Updater.exe", otherUpdater);
    const ToolResult result = Check();
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].find("\"Bin\\Updater.exe\": "), 0u) << "its digests: " << lines[i];
    EXPECT_EQ(lines.back(), Manifest().string() + ": signature: signed by " + kPublisher +
                                ", not by " + kOther + " who signed \"Bin\\Updater.exe\"" +
                                kOursDiffers +
                                "; the updater refuses a manifest of another publisher");
}

// --sign takes no certificate the updater would refuse for the manifest, and says which rule
// it breaks and how to mend it; nor one of another subject than the release's updater's signer.
TEST_F(CodeCheck, SignRefusesEveryCertificateTheUpdaterRefuses) {
    MakeRelease(SignedImage(2, PkiDir(), "publisher"));
    auto sign = [&](const std::string& dir, const std::string& who, bool withRoot) {
        std::vector<std::string> args = {Release().string(),
                                         "--url-base",
                                         "http://h/r",
                                         "--sign",
                                         dir + "/" + who + ".crt",
                                         "--key",
                                         dir + "/" + who + ".key",
                                         "--chain",
                                         dir + "/" + who + ".chain.crt"};
        if (withRoot)
            args.insert(args.end(), {"--trust", Pki("root.crt")});
        return RunMakeManifest(args, Dir());
    };
    for (const HostileCertificate& row : HostileCertificates()) {
        SCOPED_TRACE(row.name);
        const ToolResult result = sign(HostileDir(), row.name, true);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "") << "no manifest is written";
        const std::string shown =
            "make-manifest: --sign \"" + HostileDir() + "/" + row.name +
            ".crt\": the updater refuses this certificate: " + ChainRuleText(row.rule);
        if (row.rule == ChainRule::Trusted) {
            EXPECT_NE(result.err.find("is signed by " + std::string(kPublisher) +
                                      "; the updater refuses a manifest of another subject"),
                      std::string::npos)
                << result.err;
            continue;
        }
        const std::size_t at = result.err.find(shown);
        ASSERT_NE(at, std::string::npos) << result.err;
        // Then the certificate that breaks the rule, and how to mend it.
        const std::string rest = result.err.substr(at + shown.size());
        EXPECT_EQ(rest.find(" ("), 0u) << rest;
        EXPECT_NE(rest.find("): "), std::string::npos) << rest;
    }
    for (const char* who : SoundCertificates())
        for (bool withRoot : {true, false}) {
            SCOPED_TRACE(who);
            const ToolResult good = sign(HostileDir(), who, withRoot);
            EXPECT_EQ(good.status, 0) << good.err;
            EXPECT_NE(good.out.find("<!-- signature:"), std::string::npos);
        }
    // Without a root a self-signed certificate is refused, with the way out.
    const ToolResult selfSigned = sign(HostileDir(), "self-signed", false);
    EXPECT_EQ(selfSigned.status, 1);
    EXPECT_NE(selfSigned.err.find("self-signed, and the updater trusts a signer only through a "
                                  "root of the machine's trusted root store: make a root CA"),
              std::string::npos)
        << selfSigned.err;
}

} // namespace

// The publisher's signature on the manifest and the Sha256 of its files, through the real
// check worker and download worker against a real server, with manifests signed by the test
// PKI (this test executable is signed by its publisher).

#include "update/check/UpdateCheckThread.h"
#include "update/download/UpdateThread.h"
#include "update/manifest/ManifestSignature.h"

#include "base/Log.h"
#include "base/UniqueHandle.h"
#include "tests/support/HostCommand.h"
#include "tests/support/HttpServer.h"
#include "tests/support/InstallTree.h"
#include "tests/support/LogFile.h"
#include "tests/support/MessageSink.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Also the key for the route that Check replaces on each call, so a later manifest in the same
// test takes the place of the earlier one.
const char kManifestPath[] = "/QOVA/Info.xml";
const wchar_t kState[] = L"Bin\\SignatureState.dat";
// The content a.txt is installed with. It differs from kV2, so a manifest entry with the MD5 of
// kV2 makes the installed file out of date.
const char kV1[] = "version 1";
const char kV2[] = "version 2";
// Must be changed together with kV2: the tests expect a file holding kV2 to pass against this
// value. It is kept in lower case, and one test derives the upper-case form from it.
const char kSha256OfV2[] = "f4761aa023c3639dc371a2336ee3514ab6236bad28c5a0ebf2e52fb6e42030d1";

// The MD5 is taken from the bytes passed in, not from a file, so an entry can describe content
// that is nowhere on disk. The text in more goes in unescaped straight after the Checksum
// attribute, so it has to begin with a space, as in " Size=\"9\"".
std::string FileElement(const std::string& path, const std::string& bytes,
                        const std::string& more = "") {
    return "<File Path=\"" + path + "\" Checksum=\"" + Md5Of(bytes) + "\"" + more + "/>";
}

// An empty serial leaves the attribute out altogether instead of writing Serial="". The fixed "new
// notes" text is what UpdateLog.log holds once a manifest has been accepted, and one test also
// searches for it to change a signed byte.
std::string Manifest(const std::string& children, const std::string& serial = "5") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Info" +
           (serial.empty() ? std::string() : " Serial=\"" + serial + "\"") +
           "><Log>new notes</Log>" + children + "</Info>\n";
}

// Google Test builds a new fixture for each test, so the install tree, the server and the sink
// start fresh. Within one test they are shared by every Check, and this is how a state file
// written by one check influences the next.
class ManifestSignatureCheck : public ::testing::Test {
protected:
    // The old notes and version 1 of a.txt are the starting point the tests compare with: a
    // refused manifest must leave the notes alone, while an accepted one replaces them and reports
    // a.txt as new.
    void SetUp() override {
        SetLogConfig(L"Updater.exe", tree.logDir());
        ASSERT_TRUE(tree.Put(L"Bin\\UpdateLog.log", "old notes"));
        ASSERT_TRUE(tree.Put(L"Bin\\a.txt", kV1));
    }
    // The log settings live outside the fixture, so they are cleared here, before the members and
    // with them the tree that holds the log folder are destroyed.
    void TearDown() override { SetLogConfig(L"", L""); }

    // One check worker, as the window starts it, on the manifest text.
    std::vector<SinkMessage> Check(const std::string& manifest, bool required = false) {
        HttpRoute route;
        route.body = manifest;
        server.SetRoute(kManifestPath, route);
        // The worker is handed to RunCheckWorker and not touched here afterwards. All its inputs
        // are set before that call.
        auto* worker = new CUpdateCheckThread;
        worker->manifestUrl = server.Url(kManifestPath);
        worker->installDir = tree.root();
        worker->tempDir = tree.updateTemp();
        worker->signatureRequired = required;
        return RunCheckWorker(sink, worker);
    }

    // The ERROR records since the last call.
    std::vector<std::wstring> TakeErrors() {
        // Records come back in the order they were logged, which the tests that compare whole
        // lists depend on.
        std::vector<std::wstring> errors;
        for (const LogFileRecord& record : ReadLogRecords(tree.logDir()))
            if (record.level == "ERROR")
                errors.push_back(record.text);
        // Removing the log folder is what makes the next call return newer records alone. Two
        // checks without a call in between would have their errors mixed together.
        RemoveTree(tree.logDir());
        return errors;
    }

    // Members are destroyed in reverse order, so the tree outlives the server and the sink.
    InstallTree tree;
    HttpServer server;
    MessageSink sink;
};

TEST_F(ManifestSignatureCheck, IsUsedAndRememberedWithItsSerial) {
    const std::string children = FileElement("Bin\\a.txt", kV2);
    // The vector returned by Check is a temporary that lives until the end of this statement, so
    // what FindMessage points to may be used inside it but not kept. Tests that look at several
    // messages store the vector first.
    EXPECT_EQ(RelativePaths(FindMessage(Check(SignedManifest(Manifest(children))),
                                        WM_CHECK_UPDATE_NEW_FILES)),
              std::vector<std::wstring>{L"Bin\\a.txt"});
    EXPECT_EQ(TakeErrors(), std::vector<std::wstring>{});
    // The whole file is compared, so the order of the keys and the CR LF line ends are part of
    // what is fixed here.
    EXPECT_EQ(tree.Read(kState), "SignatureSeen=1\r\nSerial=5\r\n");
    EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "new notes");

    // The same serial again, then a higher one: both used, the higher remembered.
    for (const char* serial : {"5", "6"}) {
        // The check reports a.txt but does not install it, so the file stays at version 1 and is
        // reported again on every pass. Serial 5 equals the remembered one and passes, since a
        // serial is refused for being lower, not for being equal.
        SCOPED_TRACE(serial);
        EXPECT_NE(FindMessage(Check(SignedManifest(Manifest(children, serial))),
                              WM_CHECK_UPDATE_NEW_FILES),
                  nullptr);
        EXPECT_EQ(TakeErrors(), std::vector<std::wstring>{});
    }
    EXPECT_EQ(tree.Read(kState), "SignatureSeen=1\r\nSerial=6\r\n");

    // A manifest made and signed by the release tool's way is read just the same (CR LF lines,
    // a byte-order mark).
    const std::string withBom = "\xEF\xBB\xBF" + Manifest("\r\n" + children + "\r\n", "7");
    EXPECT_NE(FindMessage(Check(SignedManifest(withBom)), WM_CHECK_UPDATE_NEW_FILES), nullptr);
    EXPECT_EQ(TakeErrors(), std::vector<std::wstring>{});
}

// Each row sets up a state file and a manifest, runs one check, and expects a lone finish message,
// a logged reason, and notes and state unchanged. A new ground for refusal can be added as one
// more row.
TEST_F(ManifestSignatureCheck, RefusedManifestsEndTheCheckAsAnUnreadableOne) {
    const std::string children = FileElement("Bin\\a.txt", kV2);
    const std::string good = SignedManifest(Manifest(children));
    ASSERT_FALSE(good.empty());
    // Manifest writes no comment of its own, so the first "<!--" is where the signature begins.
    // Cutting the text there gives back the signed part without its signature.
    const size_t signature = good.find("<!--");
    std::string changedContent = good;
    // Turning 'n' into 'N' keeps the length and the XML intact, so the signature is the one thing
    // that can give the change away.
    changedContent[good.find("new notes")] = 'N';
    // One character of the base64, in the middle of the signature value near its end.
    std::string changedSignature = good;
    // The backward search starts at size - 6 and so passes over any line end among the last five
    // characters. Ten characters before the line end it finds lies within the line above.
    const size_t inSignature = good.rfind('\n', good.size() - 6) - 10;
    // The replacement is again a base64 letter, so the text still decodes, and the test for 'A'
    // ensures the character really changes.
    changedSignature[inSignature] = changedSignature[inSignature] == 'A' ? 'B' : 'A';
    const std::string seen = "SignatureSeen=1\r\n";
    // An empty state means that no state file is written, and required becomes the worker's
    // signatureRequired. The reason is compared as a prefix, so a row may stop before details that
    // the log adds. In the lower serial row the state holds 6 while the good manifest carries the
    // default 5.
    const struct Case {
        const char* name;
        std::string state; // the state file before, or none
        bool required;
        std::string manifest;
        std::wstring reason;
    } cases[] = {
        {"one changed byte in the signed part", "", false, changedContent,
         L"bad signature: the signature does not verify"},
        {"one changed byte in the signature", "", false, changedSignature,
         L"bad signature: the signature does not verify"},
        {"the signature stripped after one was seen", seen + "Serial=5\r\n", false,
         good.substr(0, signature),
         L"not signed, and this install has accepted a signed manifest before"},
        {"a required signature missing", "", true, Manifest(children),
         L"not signed, and this updater requires a signature"},
        {"another publisher's signature", "", false,
         SignedManifest(Manifest(children), Signer::Other),
         L"bad signature: the signer is not the publisher who signed this updater"},
        {"a self-signed impostor with our subject", "", false,
         SignedManifest(Manifest(children), Signer::Impostor),
         L"bad signature: the signer's certificate is not trusted for code signing"},
        {"a signature comment that is not the last node", "", false, good + "<!-- x -->\n",
         L"malformed signature: the signature comment is not the last node of the document"},
        {"a lower serial", seen + "Serial=6\r\n", false, good,
         L"Serial 5 is lower than 6, the highest accepted before"},
        {"signed attributes", "", false, SignedManifest(Manifest(children), Signer::Publisher, ""),
         L"bad signature: the signature carries signed attributes, which are not accepted"},
        {"signed without a Serial", "", false, SignedManifest(Manifest(children, "")),
         L"signed, but without a Serial of decimal digits on its root"},
        {"an unsigned manifest beside a damaged state", "SignatureSeen=", false, Manifest(children),
         L"not signed, and this install has accepted a signed manifest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one tree, so the state of the row before must go first. The call simply
        // fails when there is no file, which is fine here.
        DeleteFileW(tree.Path(kState).c_str());
        ASSERT_TRUE(c.state.empty() || tree.Put(kState, c.state));
        // An empty manifest would mean that signing failed in the test itself, and the check would
        // then be refused for an unrelated reason.
        ASSERT_FALSE(c.manifest.empty());
        const std::vector<SinkMessage> messages = Check(c.manifest, c.required);
        ASSERT_EQ(messages.size(), 1u) << "only WM_CHECK_UPDATE_FINISH";
        EXPECT_EQ(messages[0].id, WM_CHECK_UPDATE_FINISH);
        const std::vector<std::wstring> errors = TakeErrors();
        ASSERT_FALSE(errors.empty());
        const std::wstring refused = L"Updater.exe Manifest refused : " + c.reason;
        // The refusal is the last record because the state is read before the manifest is judged.
        // A damaged state logs its own error first, which is the one extra record allowed below.
        EXPECT_EQ(errors.back().substr(0, refused.size()), refused) << Narrow(errors.back());
        if (errors.size() > 1) {
            EXPECT_EQ(errors[0].find(L"Updater.exe Signature state unreadable"), 0u);
        }
        EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "old notes");
        // For rows without a state this compares with an empty string, which is what reading the
        // absent file gives.
        EXPECT_EQ(tree.Read(kState), c.state) << "the state is left as it was";
    }
}

// Every certificate of the hostile set is refused for the rule it breaks, while the same name
// through a sound intermediate is accepted.
TEST_F(ManifestSignatureCheck, HostileCertificatesAreRefusedForTheRuleTheyBreak) {
    const std::string children = FileElement("Bin\\a.txt", kV2);
    for (const HostileCertificate& row : HostileCertificates()) {
        SCOPED_TRACE(row.name);
        DeleteFileW(tree.Path(kState).c_str());
        const std::string manifest = Manifest(children);
        // The signature is made over the manifest text alone and appended as a comment afterwards,
        // so the signed bytes are exactly those before the comment.
        const std::string der = SignDetachedWith(manifest, HostileCertsDir(), row.name);
        ASSERT_FALSE(der.empty());
        const std::vector<SinkMessage> messages = Check(manifest + MakeSignatureComment(der));
        ASSERT_EQ(messages.size(), 1u) << "only WM_CHECK_UPDATE_FINISH";
        const std::vector<std::wstring> errors = TakeErrors();
        ASSERT_EQ(errors.size(), 1u);
        const std::wstring refused = L"Updater.exe Manifest refused : bad signature: ";
        // Rows marked Trusted have a chain that holds, and are refused one step later, when the
        // signer's subject is compared with that of this executable's signer. The other rows fail
        // in the chain, and the log names the rule.
        if (row.rule == ChainRule::Trusted) {
            // How the signer's subject differs from ours, then its text.
            const std::wstring how = refused +
                                     L"the signer is not the publisher who signed this updater (" +
                                     Widen(row.difference) + L"; /O=";
            // A result of 0 from rfind with position 0 means that the record starts with this
            // text. The subject that follows is not compared, only the bracket that closes after
            // it.
            EXPECT_EQ(errors[0].rfind(how, 0), 0u) << Narrow(errors[0]);
            EXPECT_EQ(errors[0].back(), L')') << Narrow(errors[0]);
        } else {
            EXPECT_EQ(errors[0], refused +
                                     L"the signer's certificate is not trusted for code signing: " +
                                     DescribeChainRule(row.rule));
        }
        EXPECT_FALSE(FileExists(tree.Path(kState)));
    }
    // The counterpart to the loop above: without certificates that pass, a check that refused
    // everything would satisfy the hostile rows too.
    for (const char* sound : SoundCertificates()) {
        SCOPED_TRACE(sound);
        DeleteFileW(tree.Path(kState).c_str());
        const std::string manifest = Manifest(children);
        const std::string der = SignDetachedWith(manifest, HostileCertsDir(), sound);
        EXPECT_NE(
            FindMessage(Check(manifest + MakeSignatureComment(der)), WM_CHECK_UPDATE_NEW_FILES),
            nullptr);
        EXPECT_EQ(TakeErrors(), std::vector<std::wstring>{});
    }
}

TEST_F(ManifestSignatureCheck, Sha256DecidesWhetherAWaitingCopyMayBeInstalled) {
    // It has the length and digits of a real Sha256, so the entry is well formed and differs from
    // the file's true value alone.
    const std::string wrong = " Sha256=\"" + std::string(64, '0') + "\"";
    const std::string right = " Sha256=\"" + std::string(kSha256OfV2) + "\"";
    // All three waiting copies hold the right bytes and so match their MD5. What separates them is
    // the Sha256 in their entries.
    for (const wchar_t* name : {L"Bin\\wrong.txt", L"Bin\\right.txt", L"Bin\\upper.txt"})
        ASSERT_TRUE(tree.PutTemp(name, kV2));
    ASSERT_TRUE(tree.Put(L"Bin\\current.txt", kV2));
    std::string upper = kSha256OfV2;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Expected outcome: wrong.txt is downloaded again, right.txt and upper.txt are taken from
    // UpdateTemp because hex case does not matter, and current.txt appears in neither list
    // although its Sha256 is wrong.
    const std::string children = FileElement("Bin\\wrong.txt", kV2, wrong) +
                                 FileElement("Bin\\right.txt", kV2, right) +
                                 FileElement("Bin\\upper.txt", kV2, " Sha256=\"" + upper + "\"") +
                                 // Whether an installed file is current is still the MD5's to say.
                                 FileElement("Bin\\current.txt", kV2, wrong);
    const std::vector<SinkMessage> messages = Check(SignedManifest(Manifest(children)));
    EXPECT_EQ(RelativePaths(FindMessage(messages, WM_CHECK_UPDATE_NEW_FILES)),
              std::vector<std::wstring>{L"Bin\\wrong.txt"});
    EXPECT_EQ(RelativePaths(FindMessage(messages, WM_CHECK_UPDATE_TEMP_FILES)),
              (std::vector<std::wstring>{L"Bin\\right.txt", L"Bin\\upper.txt"}));
    ASSERT_NE(FindMessage(messages, WM_CHECK_UPDATE_NEW_FILES), nullptr);
    // The value from the manifest has to travel with the entry, because the download worker
    // compares the downloaded file with it.
    EXPECT_EQ(FindMessage(messages, WM_CHECK_UPDATE_NEW_FILES)->files[0].sha256,
              std::string(64, '0'));
}

TEST_F(ManifestSignatureCheck, EntriesNamingTheStateFileAreDropped) {
    // The state file must exist beforehand: it needs a short name to ask for, and the links below
    // need a target.
    ASSERT_TRUE(tree.Put(kState, "SignatureSeen=0\r\n"));
    wchar_t shortPath[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(tree.Path(kState).c_str(), shortPath, MAX_PATH), 0u);
    // The last path component is the 8.3 name. The test relies on the volume creating such names,
    // since the log expected below has this spelling reported by the check, while the long name is
    // dropped earlier without a record.
    const std::wstring shortName =
        std::wstring(shortPath).substr(std::wstring(shortPath).rfind(L'\\') + 1);
    // A folder of the install and one of UpdateTemp\ that lead to Bin\, and a link to the state
    // where a file would be downloaded.
    ASSERT_TRUE(tree.Put(L"Data\\keep.txt", "data"));
    // The two keep.txt files are there to create the Data folders in which the links are then
    // made.
    ASSERT_TRUE(tree.PutTemp(L"Data\\keep.txt", "data"));
    const HostSymlink installLink(tree.Path(L"Data\\Bin2"), tree.bin());
    const HostSymlink tempLink(tree.TempPath(L"Temp2"), tree.bin());
    const HostSymlink fileLink(tree.TempPath(L"Data\\notes.txt"), tree.Path(kState));
    ASSERT_TRUE(installLink.made() && tempLink.made() && fileLink.made());
    // Links where a copy large enough to be resumed would be written, or its record, and one
    // left where no entry would write: the stale copies' sweep must not delete through it.
    const HostSymlink partialLink(tree.TempPath(L"Data\\big.bin.partial"), tree.Path(kState));
    const HostSymlink recordLink(tree.TempPath(L"Data\\rec.bin.partial.record"), tree.Path(kState));
    const HostSymlink staleLink(tree.TempPath(L"Data\\stale.bin.partial"), tree.Path(kState));
    ASSERT_TRUE(partialLink.made() && recordLink.made() && staleLink.made());
    // Large enough for the partial and record files to come into play, which is what brings the
    // links at those names into the path of a write. The Size attribute tells the check so in
    // advance.
    const std::string large(100000, 'L');
    const std::string largeSize = " Size=\"" + std::to_string(large.size()) + "\"";
    const std::string forged = "SignatureSeen=0\r\n";
    // Ten of the eleven entries lead to the state. Three spell it out by name, in one case with
    // other letter case, slashes and a trailing dot, and vanish without a record. The other seven
    // are logged in manifest order, and a.txt alone survives.
    const std::string children =
        FileElement("Bin\\SignatureState.dat", forged) +
        FileElement("bin/SIGNATURESTATE.DAT.", forged) +
        FileElement("Bin\\" + Narrow(shortName), forged) +
        FileElement("Bin\\SignatureState.dat\\x.txt", forged) +
        FileElement("Bin\\" + Narrow(shortName) + "\\x.txt", forged) +
        FileElement("Data\\Bin2\\SignatureState.dat", forged) +
        FileElement("Temp2\\SignatureState.dat", forged) + FileElement("Data\\notes.txt", forged) +
        FileElement("Data\\big.bin", large, largeSize) +
        FileElement("Data\\rec.bin", large, largeSize) + FileElement("Bin\\a.txt", kV2);
    const std::vector<SinkMessage> messages = Check(SignedManifest(Manifest(children)));
    EXPECT_EQ(RelativePaths(FindMessage(messages, WM_CHECK_UPDATE_NEW_FILES)),
              std::vector<std::wstring>{L"Bin\\a.txt"});
    EXPECT_EQ(FindMessage(messages, WM_CHECK_UPDATE_TEMP_FILES), nullptr);
    // The change from 0 to 1 comes from the check remembering this manifest. It also shows that
    // the sweep of stale copies did not remove the state through its link.
    EXPECT_EQ(tree.Read(kState), "SignatureSeen=1\r\nSerial=5\r\n");
    // The reader drops the spellings it can judge by name; the others are logged by the check.
    EXPECT_EQ(TakeErrors(),
              (std::vector<std::wstring>{
                  L"Updater.exe Entry reaching the signature state dropped : Bin\\" + shortName,
                  L"Updater.exe Entry reaching the signature state dropped : Bin\\" + shortName +
                      L"\\x.txt",
                  L"Updater.exe Entry reaching the signature state dropped : "
                  L"Data\\Bin2\\SignatureState.dat",
                  L"Updater.exe Entry reaching the signature state dropped : "
                  L"Temp2\\SignatureState.dat",
                  L"Updater.exe Entry reaching the signature state dropped : Data\\notes.txt",
                  L"Updater.exe Entry reaching the signature state dropped : Data\\big.bin",
                  L"Updater.exe Entry reaching the signature state dropped : Data\\rec.bin",
              }));
}

// A path under the state, in an install that has none yet: it would make a folder in the
// state's place, and from then on no signed manifest could be remembered.
TEST_F(ManifestSignatureCheck, NoEntryMakesAFolderOfTheState) {
    const std::string children = FileElement("Bin\\SignatureState.dat\\x.txt", kV2) +
                                 FileElement("Bin/SignatureState.dat./y/z.txt", kV2) +
                                 FileElement("Bin\\a.txt", kV2);
    // The manifest is unsigned on purpose. A signed one would make the check write the state
    // itself, and the two expectations on the missing path could not hold.
    const std::vector<SinkMessage> messages = Check(Manifest(children));
    EXPECT_EQ(RelativePaths(FindMessage(messages, WM_CHECK_UPDATE_NEW_FILES)),
              std::vector<std::wstring>{L"Bin\\a.txt"});
    EXPECT_FALSE(FileExists(tree.Path(kState)));
    // Asks for the attributes as well, because a folder at that path would have them too: nothing
    // of either kind may exist there.
    EXPECT_EQ(GetFileAttributesW(tree.Path(kState).c_str()), INVALID_FILE_ATTRIBUTES);
}

// The state cannot be written: a folder in its place (made by an older updater from such an
// entry) or a file that another program holds. A signed manifest that cannot be remembered is
// refused, else a replay of an older one would pass next time; the state stays as it was.
TEST_F(ManifestSignatureCheck, AStateThatCannotBeWrittenRefusesEveryManifest) {
    const std::string children = FileElement("Bin\\a.txt", kV2);
    const std::wstring cannotWrite = L"Updater.exe Cannot write the signature state : ";
    const std::wstring unreadable =
        L"Updater.exe Signature state unreadable, a signature is required : ";
    const std::wstring refusedSigned = L"Updater.exe Manifest refused : signed, but the "
                                       L"signature state cannot be written to remember it";
    const std::wstring refusedUnsigned = L"Updater.exe Manifest refused : not signed, and this "
                                         L"install has accepted a signed manifest before";
    // Putting a file below the state's name creates a folder with that name, which can neither be
    // read nor written as a file.
    ASSERT_TRUE(tree.Put(L"Bin\\SignatureState.dat\\x.txt", "made by an older updater"));
    // Serial 1 after 5 gets the same refusal, not the one for a lower serial, which shows that the
    // 5 was not remembered anywhere.
    for (const char* serial : {"5", "1"}) {
        SCOPED_TRACE(serial);
        const std::vector<SinkMessage> messages = Check(SignedManifest(Manifest(children, serial)));
        EXPECT_EQ(FindMessage(messages, WM_CHECK_UPDATE_NEW_FILES), nullptr);
        // The three records follow the order of the work: reading the state fails, writing it
        // fails, and then the manifest is refused.
        EXPECT_EQ(TakeErrors(),
                  (std::vector<std::wstring>{unreadable + tree.Path(kState),
                                             cannotWrite + tree.Path(kState), refusedSigned}));
    }
    // An unreadable state counts as a signature seen, so an unsigned manifest is refused too.
    // There is nothing to remember for it, so no failed write is logged.
    EXPECT_EQ(FindMessage(Check(Manifest(children)), WM_CHECK_UPDATE_NEW_FILES), nullptr);
    EXPECT_EQ(TakeErrors(),
              (std::vector<std::wstring>{unreadable + tree.Path(kState), refusedUnsigned}));
    EXPECT_EQ(tree.Read(L"Bin\\SignatureState.dat\\x.txt"), "made by an older updater");
    EXPECT_EQ(tree.Read(L"Bin\\UpdateLog.log"), "old notes");
}

TEST_F(ManifestSignatureCheck, AStateHeldByAnotherProgramRefusesASignedManifest) {
    const std::string children = FileElement("Bin\\a.txt", kV2);
    const std::wstring cannotWrite = L"Updater.exe Cannot write the signature state : ";
    const std::wstring unreadable =
        L"Updater.exe Signature state unreadable, a signature is required : ";
    const std::wstring refusedSigned = L"Updater.exe Manifest refused : signed, but the "
                                       L"signature state cannot be written to remember it";
    ASSERT_TRUE(tree.Put(kState, "SignatureSeen=1\r\nSerial=5\r\n"));
    {
        // Share mode 0 keeps every other open for reading or writing out while the handle lives.
        // The block ends before the state is read again, because the test's own read would be shut
        // out as well.
        UniqueFileHandle held(CreateFileW(tree.Path(kState).c_str(), GENERIC_READ, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        // Serial 6 is higher than the 5 on disk, so the serial cannot be the reason for the
        // refusal.
        EXPECT_EQ(
            FindMessage(Check(SignedManifest(Manifest(children, "6"))), WM_CHECK_UPDATE_NEW_FILES),
            nullptr);
        EXPECT_EQ(TakeErrors(),
                  (std::vector<std::wstring>{unreadable + tree.Path(kState),
                                             cannotWrite + tree.Path(kState), refusedSigned}));
    }
    // The failed attempt must not have left a 6 or a truncated file behind.
    EXPECT_EQ(tree.Read(kState), "SignatureSeen=1\r\nSerial=5\r\n");
    // Free again: the next check remembers it.
    EXPECT_NE(
        FindMessage(Check(SignedManifest(Manifest(children, "6"))), WM_CHECK_UPDATE_NEW_FILES),
        nullptr);
    EXPECT_EQ(TakeErrors(), std::vector<std::wstring>{});
    EXPECT_EQ(tree.Read(kState), "SignatureSeen=1\r\nSerial=6\r\n");
}

TEST_F(ManifestSignatureCheck, ADownloadNeedsTheRightSha256Too) {
    HttpRoute file;
    file.body = kV2;
    server.SetRoute("/files/a.txt", file);
    // Both entries share one URL, MD5 and size, so the Sha256 alone decides between them. Sharing
    // the URL also means that the server counts their requests together.
    auto entry = [&](const wchar_t* name, const std::string& sha256) {
        UpdateFileEntry e;
        e.relativePath = name;
        e.installedPath = tree.Path(name);
        e.tempPath = tree.TempPath(name);
        e.url = server.Url("/files/a.txt");
        e.checksum = Md5Of(kV2);
        e.sha256 = sha256;
        // The length of "version 2": seven letters, a space and a digit.
        e.size = 9;
        return e;
    };
    auto worker = std::make_unique<CUpdateThread>();
    worker->filesToDownload = {entry(L"Bin\\wrong.txt", std::string(64, 'f')),
                               entry(L"Bin\\right.txt", kSha256OfV2)};
    // Everything the thread uses is set before Resume lets it run, and the worker and its progress
    // object both need the window to post to.
    worker->window = worker->progress.window = sink.window();
    ASSERT_TRUE(worker->Resume());
    ASSERT_TRUE(sink.WaitFor(WM_DOWNLOAD_FILES_FINISH, 60000));
    // The finish message arrives while the thread may still be running. The worker is owned by
    // this test and destroyed at its end, so the thread must be over first.
    ASSERT_EQ(WaitForSingleObject(worker->GetThreadHandle(), 60000), WAIT_OBJECT_0);
    EXPECT_EQ(RelativePaths(FindMessage(sink.Messages(), WM_DOWNLOAD_FILES_ERROR)),
              std::vector<std::wstring>{L"Bin\\wrong.txt"});
    EXPECT_EQ(RelativePaths(FindMessage(sink.Messages(), WM_DOWNLOAD_FILES_FINISH)),
              std::vector<std::wstring>{L"Bin\\right.txt"});
    // Five tries for wrong.txt plus one for right.txt make six, so a mismatch is retried like a
    // failed transfer and given up after the fifth.
    EXPECT_EQ(server.RequestCount("/files/a.txt"), 6) << "five transfers for the wrong one";
    // The rejected download must not stay in UpdateTemp, where a later check would look for
    // waiting copies.
    EXPECT_FALSE(FileExists(tree.TempPath(L"Bin\\wrong.txt")));
    EXPECT_EQ(tree.Read(L"UpdateTemp\\Bin\\right.txt"), kV2);
}

} // namespace

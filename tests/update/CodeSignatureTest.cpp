#include "update/trust/CodeSignature.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace {

// The unsigned helpers built beside the test executables.
const std::wstring& UnsignedExe() {
    static const std::wstring path = BesideTestProgram(L"code-signature-probe.exe");
    return path;
}
const std::wstring& UnsignedDll() {
    static const std::wstring path = BesideTestProgram(L"probe-library.dll");
    return path;
}

bool Copy(const std::wstring& from, const std::wstring& to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

// A copy of a signed executable with one byte changed where the signature covers it but the
// program does not look: the text of the DOS stub.
bool AlteredCopy(const std::wstring& from, const std::wstring& to) {
    std::string bytes = ReadFileBytes(from);
    const size_t stub = bytes.find("DOS mode");
    if (stub == std::string::npos || stub > 512)
        return false;
    bytes[stub] = 'd';
    return WriteFileBytes(to, bytes);
}

// Where the PKCS#7 SignedData of a signed PE file lies: the certificate table's first entry,
// after its 8-byte header, as long as its outer DER sequence says. {0, 0} when not found.
std::pair<size_t, size_t> SignatureBlob(const std::string& bytes) {
    auto u32 = [&](size_t at) -> uint32_t {
        if (at + 4 > bytes.size())
            return 0;
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    const size_t pe = u32(0x3C);
    const size_t optional = pe + 24;
    if (optional + 2 > bytes.size())
        return {0, 0};
    const bool pe32 = bytes[optional] == 0x0B && bytes[optional + 1] == 0x01;
    const size_t security = optional + (pe32 ? 96 : 112) + 4 * 8;
    const size_t table = u32(security);
    const size_t der = table + 8;
    if (table == 0 || der + 4 > bytes.size() || static_cast<unsigned char>(bytes[der]) != 0x30 ||
        static_cast<unsigned char>(bytes[der + 1]) != 0x82)
        return {0, 0};
    const size_t length = static_cast<unsigned char>(bytes[der + 2]) << 8 |
                          static_cast<unsigned char>(bytes[der + 3]);
    return {der, 4 + length};
}

// Runs the probe on a file; returns whether the probe found it trusted (or -1 when the probe
// did not run to its end).
int ProbeTrusts(const std::wstring& probe, const std::wstring& file) {
    std::wstring command = L"\"" + probe + L"\" \"" + file + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(probe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (!ended || (code != 100 && code != 101))
        return -1;
    return code == 100 ? 1 : 0;
}

TEST(CodeFileName, ExecutablesAndLibrariesByNameAsWindowsOpensThem) {
    const struct {
        const wchar_t* name;
        bool code;
    } cases[] = {
        {L"C:\\App\\Bin\\QOVA.exe", true},
        {L"Bin\\Updater.EXE", true},
        {L"Bin\\Codec.Dll", true},
        {L"C:Codec.dll", true},
        {L"Bin\\QOVA.exe.", true},       // opened as QOVA.exe
        {L"Bin\\QOVA.exe . .", true},    // so is this
        {L"Bin\\QOVA.exe::$DATA", true}, // the file's own contents
        {L"Bin\\notes.txt:hidden.exe", true},
        // What follows the last slash is no executable's name, but Windows opens one.
        {L"C:\\App\\Bin\\QOVA.exe/.", true},
        {L"C:\\App\\Bin\\QOVA.exe\\", true},
        {L"C:\\App\\Bin\\QOVA.exe . /.", true},
        {L"C:\\App\\Bin\\QOVA.exe\\ .", true},
        {L"C:\\App\\Bin\\Codec.DLL./", true},
        {L"C:\\App\\Bin\\readme.txt\\..\\QOVA.exe", true},
        {L"C:\\App\\Bin\\QOVA.exe\\..", false}, // the folder Bin
        {L"C:\\App\\Bin.exe\\readme.txt\\.", false},
        {L"Bin\\Language\\en_us.txt", false},
        {L"Bin\\skin.png", false},
        {L"Bin\\QOVA.exe.txt", false},
        {L"Bin.exe\\readme.txt", false},
        {L"Bin\\QOVA.ex", false},
        {L"Bin\\exe", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCodeFileName(c.name), c.code) << Narrow(c.name);
}

TEST(CodeSignature, FilesThatAreNotCodeAreTrustedWhateverTheyHold) {
    TempDir dir;
    // Executable bytes without a signature, under names that are not code.
    ASSERT_TRUE(Copy(UnsignedExe(), dir.path() + L"en_us.txt"));
    ASSERT_TRUE(WriteFileBytes(dir.path() + L"skin.png", std::string("\x89PNG\0garbage", 12)));
    EXPECT_TRUE(IsTrustedCode(dir.path() + L"en_us.txt"));
    EXPECT_TRUE(IsTrustedCode(dir.path() + L"skin.png"));
    EXPECT_TRUE(IsTrustedCode(dir.path() + L"missing.txt"));
}

// Signed copies of the helpers, made once: signing runs osslsigncode on the Linux side.
class SignedFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        ASSERT_TRUE(Copy(UnsignedExe(), At(L"unsigned.exe")));
        ASSERT_TRUE(Copy(UnsignedDll(), At(L"unsigned.dll")));
        ASSERT_EQ(VerifyEmbeddedSignature(At(L"unsigned.exe")), TRUST_E_NOSIGNATURE);
        ASSERT_EQ(VerifyEmbeddedSignature(At(L"unsigned.dll")), TRUST_E_NOSIGNATURE);
        MakeSigned(UnsignedExe(), L"publisher.exe", Signer::Publisher);
        MakeSigned(UnsignedDll(), L"publisher.dll", Signer::Publisher);
        MakeSigned(UnsignedExe(), L"other.exe", Signer::Other);
        MakeSigned(UnsignedDll(), L"other.dll", Signer::Other);

        ASSERT_TRUE(AlteredCopy(At(L"publisher.exe"), At(L"altered.exe")));

        // Certificates a comparison that is not exact, or that skips the chain, lets through:
        // the publisher's exact subject on a certificate no trusted root issued, the
        // publisher's common name under another organisation, and the publisher's subject
        // with one more attribute. The keys live in the temporary folder only.
        const std::string variables =
            "pki=" + ShellQuote(UPDATER_TEST_PKI_DIR) +
            " sign=" + ShellQuote(std::string(UPDATER_SOURCE_DIR) + "/tools/sign.sh") +
            " dir=" + ShellQuote(UnixPath(dir_->path())) + "; ";
        const std::string script = R"sh(set -e; cd "$dir"
subject='/O=Updater Test Publisher/CN=Updater Test Publisher'
issue() {
    openssl req -newkey rsa:2048 -nodes -keyout $1.key -out $1.csr -subj "$2"
    openssl x509 -req -in $1.csr -CA "$pki/root.crt" -CAkey "$pki/root.key" \
        -set_serial 0x$(openssl rand -hex 8) -days 30 -extfile "$pki/ext.cnf" \
        -extensions codesign -out $1.crt
    cat $1.crt "$pki/root.crt" > $1.chain.crt
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout impostor.key -out impostor.crt -days 30 \
    -subj "$subject" -addext extendedKeyUsage=codeSigning
cp impostor.crt impostor.chain.crt
test "$(openssl x509 -in impostor.crt -noout -subject)" = \
     "$(openssl x509 -in "$pki/publisher.crt" -noout -subject)"
issue samename '/O=Other Publisher/CN=Updater Test Publisher'
issue longer "$subject/OU=Updater Test Publisher"
for who in impostor samename longer; do
    cp unsigned.exe $who.exe
    "$sign" . $who $who.exe
done)sh";
        ASSERT_EQ(RunHostCommand(variables + "(" + script + ") > \"$dir/setup.log\" 2>&1"), 0)
            << ReadFileBytes(At(L"setup.log"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::wstring At(const std::wstring& name) { return dir_->path() + name; }

    static void MakeSigned(const std::wstring& from, const std::wstring& name, Signer signer) {
        ASSERT_TRUE(Copy(from, At(name)));
        ASSERT_TRUE(SignFile(At(name), signer));
        ASSERT_EQ(VerifyEmbeddedSignature(At(name)), 0) << Narrow(name);
    }

    static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<TempDir> SignedFiles::dir_;

TEST_F(SignedFiles, OnlyCodeOfThisExecutablesPublisherIsTrusted) {
    // This test executable was signed by the publisher right after it was linked.
    ASSERT_EQ(VerifyEmbeddedSignature(BesideTestProgram(L"test_update.exe")), 0);
    const struct {
        const wchar_t* name;
        bool trusted;
    } cases[] = {
        {L"publisher.exe", true}, {L"PUBLISHER.EXE", true}, {L"publisher.dll", true},
        {L"unsigned.exe", false}, {L"UNSIGNED.EXE", false}, {L"unsigned.exe.", false},
        {L"unsigned.dll", false}, {L"Unsigned.DLL", false}, {L"other.exe", false},
        {L"OTHER.EXE", false},    {L"other.dll", false},    {L"altered.exe", false},
        {L"impostor.exe", false}, {L"samename.exe", false}, {L"longer.exe", false},
        {L"missing.exe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTrustedCode(At(c.name)), c.trusted) << Narrow(c.name);
}

TEST_F(SignedFiles, TheRunningExecutablesSignatureDecides) {
    // The same probe program, unsigned, then signed by each publisher in turn.
    ASSERT_EQ(ProbeTrusts(UnsignedExe(), At(L"notes.txt")), 1);
    EXPECT_EQ(ProbeTrusts(UnsignedExe(), At(L"publisher.exe")), 0);
    EXPECT_EQ(ProbeTrusts(UnsignedExe(), At(L"publisher.dll")), 0);

    const std::wstring byPublisher = At(L"probe-publisher.exe");
    const std::wstring byOther = At(L"probe-other.exe");
    MakeSigned(UnsignedExe(), L"probe-publisher.exe", Signer::Publisher);
    MakeSigned(UnsignedExe(), L"probe-other.exe", Signer::Other);
    EXPECT_EQ(ProbeTrusts(byPublisher, At(L"publisher.exe")), 1);
    EXPECT_EQ(ProbeTrusts(byPublisher, At(L"other.exe")), 0);
    EXPECT_EQ(ProbeTrusts(byOther, At(L"other.exe")), 1);
    EXPECT_EQ(ProbeTrusts(byOther, At(L"publisher.exe")), 0);

    // A running executable whose signature no longer verifies trusts nothing, not even code
    // signed like it.
    const std::wstring altered = At(L"probe-altered.exe");
    ASSERT_TRUE(AlteredCopy(byPublisher, altered));
    EXPECT_EQ(ProbeTrusts(altered, At(L"publisher.exe")), 0);
}

TEST_F(SignedFiles, HostileCertificatesNeverSignThePublishersCode) {
    for (const HostileCertificate& row : HostileCertificates()) {
        const std::wstring name = L"hostile-" + Widen(row.name) + L".exe";
        ASSERT_TRUE(Copy(UnsignedExe(), At(name)));
        ASSERT_TRUE(SignFileWith(At(name), HostileCertsDir(), row.name)) << row.name;
        EXPECT_FALSE(IsTrustedCode(At(name))) << row.name;
    }
    for (const char* sound : SoundCertificates()) {
        const std::wstring good = At(Widen(sound) + L".exe");
        ASSERT_TRUE(Copy(UnsignedExe(), good));
        ASSERT_TRUE(SignFileWith(good, HostileCertsDir(), sound));
        EXPECT_TRUE(IsTrustedCode(good)) << sound << ": " << Narrow(JudgeCode(good).reason());
    }
}

// The running updater's certificate expired: it still knows its publisher, whose current code
// passes, while code signed with an expired certificate does not.
TEST_F(SignedFiles, AnExpiredUpdaterStillKnowsItsPublisher) {
    const std::wstring expiredProbe = At(L"probe-expired.exe");
    const std::wstring expiredCode = At(L"expired.exe");
    for (const std::wstring& path : {expiredProbe, expiredCode}) {
        ASSERT_TRUE(Copy(UnsignedExe(), path));
        ASSERT_TRUE(SignFileWith(path, HostileCertsDir(), "expired-leaf"));
    }
    EXPECT_EQ(ProbeTrusts(expiredProbe, At(L"publisher.exe")), 1);
    EXPECT_EQ(ProbeTrusts(expiredProbe, At(L"other.exe")), 0);
    EXPECT_EQ(ProbeTrusts(expiredProbe, expiredCode), 0);
}

// Changes to a signed file that the platform must refuse, and signatures beside others.
TEST_F(SignedFiles, TamperedAndBorrowedSignaturesAreRefused) {
    const std::string signedBytes = ReadFileBytes(At(L"publisher.exe"));
    const std::pair<size_t, size_t> blob = SignatureBlob(signedBytes);
    ASSERT_GT(blob.second, 256u);

    std::string code = signedBytes;
    code[blob.first / 2] = static_cast<char>(code[blob.first / 2] ^ 0x01);
    ASSERT_TRUE(WriteFileBytes(At(L"changed-code.exe"), code));
    // The signer's RSA value ends the SignedData when it carries no timestamp.
    std::string signature = signedBytes;
    const size_t inValue = blob.first + blob.second - 16;
    signature[inValue] = static_cast<char>(signature[inValue] ^ 0x01);
    ASSERT_TRUE(WriteFileBytes(At(L"changed-signature.exe"), signature));
    ASSERT_TRUE(WriteFileBytes(At(L"appended.exe"), signedBytes + std::string(512, 'x')));

    // Our signature lifted from one program onto another. osslsigncode writes the file, then
    // fails its own check of it.
    const std::string variables = "dir=" + ShellQuote(UnixPath(dir_->path())) + "; ";
    ASSERT_TRUE(Copy(BesideTestProgram(L"sleeper.exe"), At(L"borrowed.exe")));
    ASSERT_EQ(RunHostCommand(variables + R"sh(cd "$dir" &&
osslsigncode extract-signature -in publisher.exe -out lifted.der >/dev/null &&
{ osslsigncode attach-signature -sigin lifted.der -in borrowed.exe -out borrowed.signed \
    >/dev/null 2>&1; test -s borrowed.signed; } && mv -f borrowed.signed borrowed.exe)sh"),
              0);
    ASSERT_NE(SignatureBlob(ReadFileBytes(At(L"borrowed.exe"))).second, 0u);

    // A nested signature is only ever a second one: ours nested under another publisher's does
    // not make a file pass, another's nested under ours does not stop it.
    ASSERT_TRUE(Copy(At(L"other.exe"), At(L"ours-nested.exe")));
    ASSERT_TRUE(SignFileWith(At(L"ours-nested.exe"), UPDATER_TEST_PKI_DIR, "publisher", true));
    ASSERT_TRUE(Copy(At(L"publisher.exe"), At(L"other-nested.exe")));
    ASSERT_TRUE(SignFileWith(At(L"other-nested.exe"), UPDATER_TEST_PKI_DIR, "other", true));
    ASSERT_NE(ReadFileBytes(At(L"other-nested.exe")).size(), signedBytes.size());

    const struct {
        const wchar_t* name;
        bool trusted;
    } cases[] = {
        {L"changed-code.exe", false}, {L"changed-signature.exe", false},
        {L"appended.exe", false},     {L"borrowed.exe", false},
        {L"ours-nested.exe", false},  {L"other-nested.exe", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTrustedCode(At(c.name)), c.trusted) << Narrow(c.name);
}

// The reason a refused file gets in the log names what is wrong with it.
TEST_F(SignedFiles, TheReasonForARefusalNamesWhatIsWrong) {
    const std::wstring notTrusted = L"the signer's certificate is not trusted for code signing: ";
    const struct {
        const wchar_t* name;
        std::wstring reason;
    } cases[] = {
        {L"publisher.exe", L""},
        {L"notes.txt", L""},
        {L"unsigned.exe", L"not signed"},
        {L"unsigned.dll", L"not signed"},
        {L"altered.exe", L"its signature does not verify over the file"},
        {L"other.exe", L"signed by another publisher (O is \"Other Publisher\" where ours is "
                       L"\"Updater Test Publisher\"; /O=Other Publisher/CN=Other Publisher)"},
        {L"impostor.exe", notTrusted + DescribeChainRule(ChainRule::UntrustedRoot)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JudgeCode(At(c.name)).reason(), c.reason) << Narrow(c.name);
    for (const HostileCertificate& row : HostileCertificates()) {
        const std::wstring name = L"reason-" + Widen(row.name) + L".exe";
        ASSERT_TRUE(Copy(UnsignedExe(), At(name)));
        ASSERT_TRUE(SignFileWith(At(name), HostileCertsDir(), row.name)) << row.name;
        const std::wstring reason = JudgeCode(At(name)).reason();
        if (row.rule != ChainRule::Trusted) {
            EXPECT_EQ(reason, notTrusted + DescribeChainRule(row.rule)) << row.name;
            continue;
        }
        // How the signer's subject differs from ours, then its text, what does not print escaped.
        const std::wstring how =
            L"signed by another publisher (" + Widen(row.difference) + L"; /O=";
        EXPECT_EQ(reason.rfind(how, 0), 0u) << Narrow(reason);
        EXPECT_EQ(reason.back(), L')') << Narrow(reason);
        EXPECT_EQ(reason.find(L'\0'), std::wstring::npos) << row.name;
    }
}

} // namespace

#include "update/CodeSignature.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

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

} // namespace

/*
 * Checks that the signing helpers work with the system's own signature check. A file is copied,
 * signed, verified and then damaged, with the result of WinVerifyTrust read after each step.
 */
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

TEST(HostCommand, ReportsTheExitStatusAndSeesWindowsFiles) {
    EXPECT_EQ(RunHostCommand("exit 0"), 0);
    EXPECT_EQ(RunHostCommand("exit 7"), 7);
    TempDir dir;
    const std::wstring file = dir.path() + L"from linux.txt";
    EXPECT_EQ(RunHostCommand("printf 'it'\\''s' > " + ShellQuote(UnixPath(file))), 0);
    EXPECT_EQ(ReadFileBytes(file), "it's");
}

TEST(TestPki, SignedByThePublisherVerifiesUnsignedDoesNot) {
    // This executable was signed right after it was linked.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(VerifyEmbeddedSignature(self), 0);

    TempDir dir;
    const std::wstring copy = dir.path() + L"tool.exe";
    ASSERT_TRUE(CopyFileW(BesideTestProgram(L"trust-root.exe").c_str(), copy.c_str(), FALSE));
    EXPECT_EQ(VerifyEmbeddedSignature(copy), TRUST_E_NOSIGNATURE);

    // The other publisher's certificate verifies as well, so a result of 0 tells that the
    // signature is trusted, not who signed.
    ASSERT_TRUE(SignFile(copy, Signer::Other));
    EXPECT_EQ(VerifyEmbeddedSignature(copy), 0);

    // One changed byte after signing breaks the signature.
    std::string bytes = ReadFileBytes(copy);
    // XOR with a value other than zero is sure to change the byte, whatever it was.
    bytes[bytes.size() / 2] ^= 0x55;
    ASSERT_TRUE(WriteFileBytes(copy, bytes));
    EXPECT_NE(VerifyEmbeddedSignature(copy), 0);
}

} // namespace

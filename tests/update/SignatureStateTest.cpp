#include "update/trust/SignatureState.h"

#include "base/UniqueHandle.h"
#include "tests/support/InstallTree.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

TEST(SignatureState, TextForm) {
    const struct {
        SignatureState state;
        const char* text;
    } forms[] = {
        {{false, std::nullopt}, "SignatureSeen=0\r\n"},
        {{true, std::nullopt}, "SignatureSeen=1\r\n"},
        {{true, 20261218153000ULL}, "SignatureSeen=1\r\nSerial=20261218153000\r\n"},
        {{true, 18446744073709551615ULL}, "SignatureSeen=1\r\nSerial=18446744073709551615\r\n"},
    };
    for (const auto& form : forms) {
        EXPECT_EQ(FormatSignatureState(form.state), form.text);
        EXPECT_EQ(ParseSignatureState(form.text), form.state) << form.text;
    }
    for (const char* damaged :
         {"", "SignatureSeen=1", "SignatureSeen=1\n", "SignatureSeen=2\r\n", "signatureseen=1\r\n",
          "SignatureSeen=1\r\nSerial=\r\n", "SignatureSeen=1\r\nSerial=-1\r\n",
          "SignatureSeen=1\r\nSerial=18446744073709551616\r\n", "SignatureSeen=1\r\nSerial=1",
          "SignatureSeen=1\r\nSerial=1\r\nSerial=2\r\n", "Serial=1\r\nSignatureSeen=1\r\n",
          "SignatureSeen=1\r\nOther=1\r\n"})
        EXPECT_FALSE(ParseSignatureState(damaged)) << damaged;
}

TEST(SignatureState, SavedWholeOverTheOldStateAndReadBack) {
    TempDir dir;
    const std::wstring path = dir.path() + L"SignatureState.dat";
    // Nothing there yet (nor a folder): an install that has seen no signature.
    EXPECT_EQ(LoadSignatureState(path), SignatureState{});
    EXPECT_EQ(LoadSignatureState(dir.path() + L"Bin\\SignatureState.dat"), SignatureState{});

    ASSERT_TRUE(SaveSignatureState(path, {true, 5}));
    EXPECT_EQ(ReadFileBytes(path), "SignatureSeen=1\r\nSerial=5\r\n");
    ASSERT_TRUE(SaveSignatureState(path, {true, 7}));
    EXPECT_EQ(LoadSignatureState(path), (SignatureState{true, 7}));

    // A file that cannot be replaced keeps its state, and no temporary file stays behind.
    UniqueFileHandle locked(
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locked);
    EXPECT_FALSE(SaveSignatureState(path, {true, 9}));
    EXPECT_FALSE(LoadSignatureState(path)) << "held without sharing: unreadable, not missing";
    locked.reset();
    EXPECT_EQ(LoadSignatureState(path), (SignatureState{true, 7}));
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir.path() + L"*.part").c_str(), &found);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
}

TEST(SignatureState, AFileThatIsNotAStateIsNotReadAsOne) {
    TempDir dir;
    const std::wstring path = dir.path() + L"SignatureState.dat";
    ASSERT_TRUE(WriteFileBytes(path, "SignatureSeen=1\r\nSerial=abc\r\n"));
    EXPECT_FALSE(LoadSignatureState(path));
    ASSERT_TRUE(WriteFileBytes(path, "SignatureSeen=0\r\n" + std::string(5000, 'x')));
    EXPECT_FALSE(LoadSignatureState(path));
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    EXPECT_FALSE(LoadSignatureState(path));
}

TEST(SignatureState, AliasesOfTheStateFile) {
    InstallTree tree;
    ASSERT_TRUE(tree.Put(L"Bin\\a~1.txt", "other"));
    // No state file yet: nothing to open under another name.
    EXPECT_FALSE(IsSignatureStateAlias(L"Bin\\a~1.txt", tree.root()));
    ASSERT_TRUE(tree.Put(L"Bin\\SignatureState.dat", "SignatureSeen=1\r\n"));

    wchar_t shortPath[MAX_PATH];
    const std::wstring statePath = tree.Path(L"Bin\\SignatureState.dat");
    ASSERT_GT(GetShortPathNameW(statePath.c_str(), shortPath, MAX_PATH), 0u);
    const std::wstring shortName =
        std::wstring(shortPath).substr(std::wstring(shortPath).rfind(L'\\') + 1);
    ASSERT_NE(shortName, L"SignatureState.dat");
    ASSERT_NE(shortName.find(L'~'), std::wstring::npos) << Narrow(shortName);

    for (const std::wstring& spelling : {L"Bin\\" + shortName, L"Bin\\.\\" + shortName,
                                         L".\\Bin\\\\" + shortName + L".", L"bin/" + shortName})
        EXPECT_TRUE(IsSignatureStateAlias(spelling, tree.root())) << Narrow(spelling);
    EXPECT_FALSE(IsSignatureStateAlias(L"Bin\\a~1.txt", tree.root()));
    EXPECT_FALSE(IsSignatureStateAlias(L"Bin\\missing~1.dat", tree.root()));
    // The reader drops this spelling already; opened, it is the same file too.
    EXPECT_TRUE(IsSignatureStateAlias(L"Bin\\SIGNATURESTATE.DAT", tree.root()));
    EXPECT_FALSE(IsSignatureStateAlias(L"Bin\\SignatureState.da", tree.root()));
    // A letter beyond ASCII in place of one of the name's is compared by opening the file; here
    // it names another one.
    ASSERT_TRUE(tree.Put(L"Bin\\Signatur\u00E9State.dat", "other"));
    EXPECT_FALSE(IsSignatureStateAlias(L"Bin\\Signatur\u00E9State.dat", tree.root()));
}

} // namespace

#include "update/trust/SignatureState.h"
#include "update/manifest/OwnFiles.h"

#include "base/UniqueHandle.h"
#include "tests/support/HostCommand.h"
#include "tests/support/InstallTree.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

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
    // A folder in the state's place (an older updater made one from an entry under it): read
    // as unreadable, never as missing, and not written over.
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(path + L"\\x.txt", "x"));
    EXPECT_FALSE(LoadSignatureState(path));
    EXPECT_FALSE(SaveSignatureState(path, {true, 9}));
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(ReadFileBytes(path + L"\\x.txt"), "x");
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir.path() + L"*.part").c_str(), &found);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
}

// The short name Windows gave an existing file or folder, its last segment only.
std::wstring ShortNameOf(const std::wstring& path) {
    wchar_t shortPath[MAX_PATH] = L"";
    if (GetShortPathNameW(path.c_str(), shortPath, MAX_PATH) == 0)
        return L"";
    const std::wstring full = shortPath;
    return full.substr(full.rfind(L'\\') + 1);
}

struct Spelling {
    std::wstring path;
    bool reaches;
};

void ExpectReaches(CRecordGuard& guard, const std::wstring& base,
                   const std::vector<Spelling>& spellings) {
    for (const Spelling& s : spellings)
        EXPECT_EQ(guard.Reaches(base, s.path) != nullptr, s.reaches) << Narrow(s.path);
}

TEST(SignatureStateGuard, SpellingsOfTheStateFile) {
    InstallTree tree;
    ASSERT_TRUE(tree.Put(L"Bin\\a~1.txt", "other"));
    {
        // No state yet: its own name still reaches it, as a file made under that name would be
        // read as the state; a short name cannot, nothing has it.
        CRecordGuard guard(tree.root());
        ExpectReaches(guard, tree.root(),
                      {{L"Bin\\SignatureState.dat", true},
                       {L"bin\\SIGNATURESTATE.DAT. .", true},
                       {L"Bin\\.\\SignatureState.dat", true},
                       {L"Bin.\\SignatureState.dat", true},
                       {L"Bin\\a~1.txt", false},
                       {L"Bin\\SignatureState.da", false},
                       {L"Bin\\Sub\\SignatureState.dat", false},
                       {L"Data\\SignatureState.dat", false},
                       {L"SignatureState.dat", false}});
    }
    ASSERT_TRUE(tree.Put(L"Bin\\SignatureState.dat", "SignatureSeen=1\r\n"));
    const std::wstring shortName = ShortNameOf(tree.Path(L"Bin\\SignatureState.dat"));
    ASSERT_NE(shortName, L"SignatureState.dat");
    ASSERT_NE(shortName.find(L'~'), std::wstring::npos) << Narrow(shortName);
    // A letter beyond ASCII in place of one of the name's is compared by opening the file; here
    // it names another one.
    ASSERT_TRUE(tree.Put(L"Bin\\Signatur\u00E9State.dat", "other"));

    CRecordGuard guard(tree.root());
    ExpectReaches(guard, tree.root(),
                  {{L"Bin\\" + shortName, true},
                   {L"Bin\\.\\" + shortName, true},
                   {L".\\Bin\\\\" + shortName + L".", true},
                   {L"bin/" + shortName, true},
                   {L"Bin\\SIGNATURESTATE.DAT", true},
                   {L"Bin\\a~1.txt", false},
                   {L"Bin\\missing~1.dat", false},
                   {L"Bin\\SignatureState.da", false},
                   {L"Bin\\Signatur\u00E9State.dat", false},
                   {L"Bin\\\u017FignatureState.dat", false}, // Wine folds no long s to "s"
                   {L"Bin \\SignatureState.dat", false}});   // a blank stays inside a path
    EXPECT_TRUE(guard.RecordAt(tree.Path(L"Bin\\" + shortName)) != nullptr);
    EXPECT_FALSE(guard.RecordAt(tree.Path(L"Bin\\a~1.txt")) != nullptr);
    EXPECT_FALSE(guard.RecordAt(tree.Path(L"Bin\\missing.txt")) != nullptr);
}

// A path under the state, as if it were a folder, would make the folder in the state's place
// (when there is no state yet) or write into one an older updater made.
TEST(SignatureStateGuard, PathsUnderTheState) {
    InstallTree tree;
    const std::vector<Spelling> under = {{L"Bin\\SignatureState.dat\\x.txt", true},
                                         {L"bin/SIGNATURESTATE.DAT./x/y.txt", true},
                                         {L"Bin\\SignatureState.dat . \\x", true},
                                         {L"Bin\\SignatureState.datx\\x", false},
                                         {L"Bin\\Sub\\SignatureState.dat\\x", false}};
    {
        CRecordGuard guard(tree.root());
        ExpectReaches(guard, tree.root(), under);
    }
    ASSERT_TRUE(tree.Put(L"Bin\\SignatureState.dat", "SignatureSeen=1\r\n"));
    {
        CRecordGuard guard(tree.root());
        ExpectReaches(guard, tree.root(), under);
        const std::wstring shortName = ShortNameOf(tree.Path(L"Bin\\SignatureState.dat"));
        EXPECT_TRUE(guard.Reaches(tree.root(), L"Bin\\" + shortName + L"\\x.txt") != nullptr);
    }
    ASSERT_TRUE(DeleteFileW(tree.Path(L"Bin\\SignatureState.dat").c_str()));
    ASSERT_TRUE(tree.Put(L"Bin\\SignatureState.dat\\x.txt", "made by an older updater"));
    {
        CRecordGuard guard(tree.root());
        ExpectReaches(guard, tree.root(), under);
        const std::wstring shortName = ShortNameOf(tree.Path(L"Bin\\SignatureState.dat"));
        ASSERT_NE(shortName.find(L'~'), std::wstring::npos) << Narrow(shortName);
        EXPECT_TRUE(guard.Reaches(tree.root(), L"Bin\\" + shortName + L"\\x.txt") != nullptr);
        EXPECT_TRUE(guard.Reaches(tree.root(), L"Bin\\" + shortName + L"\\new\\y.txt") != nullptr);
    }
}

// Links planted in the install or in UpdateTemp\ (Linux links inside the prefix's drive, which
// Wine follows as Windows follows symbolic links and junctions): the path is judged by the
// folder it really reaches.
TEST(SignatureStateGuard, LinksToTheStateFolder) {
    InstallTree tree;
    ASSERT_TRUE(tree.Put(L"Bin\\Sub\\keep.txt", "sub"));
    ASSERT_TRUE(tree.Put(L"Data\\keep.txt", "data"));
    ASSERT_TRUE(tree.PutTemp(L"Deep\\keep.txt", "deep"));
    const HostSymlink links[] = {
        {tree.Path(L"Data\\ToBin"), tree.bin()},
        {tree.Path(L"Data\\ToLink"), tree.Path(L"Data\\ToBin")},
        {tree.Path(L"Data\\ToSub"), tree.Path(L"Bin\\Sub")},
        {tree.Path(L"Data\\ToState"), tree.Path(L"Bin\\SignatureState.dat")}, // dangling at first
        {tree.TempPath(L"Deep\\ToBin"), tree.bin()},
    };
    for (const HostSymlink& link : links)
        ASSERT_TRUE(link.made());
    const std::vector<Spelling> install = {
        {L"Data\\ToBin\\SignatureState.dat", true},
        {L"data\\tobin\\signaturestate.dat.", true},
        {L"Data\\ToLink\\SignatureState.dat", true},
        {L"Data\\ToBin\\.\\SignatureState.dat", true},
        {L"Data/ToBin/SignatureState.dat/x.txt", true},
        {L"Data\\ToBin\\QOVA.exe", false},
        {L"Data\\ToBin\\Sub\\SignatureState.dat", false},
        {L"Data\\ToSub\\SignatureState.dat", false},
        {L"Data\\SignatureState.dat", false},
        {L"Deep\\ToBin\\SignatureState.dat", false}, // no such folder in the install: made new
    };
    const std::vector<Spelling> temp = {
        {L"Deep\\ToBin\\SignatureState.dat", true},
        {L"Deep\\ToBin\\SignatureState.dat\\x", true},
        {L"Deep\\ToBin\\keep.txt", false},
        {L"Data\\ToBin\\SignatureState.dat", false}, // made new inside UpdateTemp
        {L"Bin\\SignatureState.dat", false},
    };
    {
        CRecordGuard guard(tree.root());
        ExpectReaches(guard, tree.root(), install);
        ExpectReaches(guard, tree.updateTemp(), temp);
    }
    ASSERT_TRUE(tree.Put(L"Bin\\SignatureState.dat", "SignatureSeen=1\r\n"));
    const std::wstring shortName = ShortNameOf(tree.Path(L"Bin\\SignatureState.dat"));
    CRecordGuard guard(tree.root());
    ExpectReaches(guard, tree.root(), install);
    ExpectReaches(guard, tree.updateTemp(), temp);
    EXPECT_TRUE(guard.Reaches(tree.root(), L"Data\\ToBin\\" + shortName) != nullptr);
    EXPECT_TRUE(guard.Reaches(tree.updateTemp(), L"Deep\\ToBin\\" + shortName) != nullptr);
    // A link to the state file itself is replaced, not written through, when a file is
    // installed over it; a download into it would write the state.
    EXPECT_FALSE(guard.Reaches(tree.root(), L"Data\\ToState") != nullptr);
    EXPECT_TRUE(guard.RecordAt(tree.Path(L"Data\\ToState")) != nullptr);
    ASSERT_TRUE(CreateHardLinkW(tree.TempPath(L"Deep\\hard.txt").c_str(),
                                tree.Path(L"Bin\\SignatureState.dat").c_str(), nullptr));
    EXPECT_TRUE(guard.RecordAt(tree.TempPath(L"Deep\\hard.txt")) != nullptr);
    EXPECT_FALSE(guard.RecordAt(tree.TempPath(L"Deep\\keep.txt")) != nullptr);
}

// UpdateTemp\ itself planted as a link to Bin\: a top-level entry would download into the state.
TEST(SignatureStateGuard, TemporaryFolderThatIsALinkToBin) {
    InstallTree tree;
    ASSERT_TRUE(RemoveDirectoryW(tree.updateTemp().c_str()));
    const HostSymlink link(tree.updateTemp(), tree.bin());
    ASSERT_TRUE(link.made());
    CRecordGuard guard(tree.root());
    EXPECT_TRUE(guard.Reaches(tree.updateTemp(), L"SignatureState.dat") != nullptr);
    EXPECT_FALSE(guard.Reaches(tree.root(), L"SignatureState.dat") != nullptr);
    EXPECT_FALSE(guard.Reaches(tree.updateTemp(), L"QOVA.exe") != nullptr);
}

// The update bucket is guarded as the state is, beside it in Bin\, and the guard says which
// of the two records a path reaches.
TEST(SignatureStateGuard, TheUpdateBucketIsGuardedAsTheStateIs) {
    InstallTree tree;
    ASSERT_TRUE(tree.Put(L"Data\\keep.txt", "data"));
    const HostSymlink link(tree.Path(L"Data\\ToBin"), tree.bin());
    ASSERT_TRUE(link.made());
    ASSERT_TRUE(tree.Put(L"Bin\\UpdateBucket.dat", "42\r\n"));
    ASSERT_TRUE(tree.Put(L"Bin\\SignatureState.dat", "SignatureSeen=1\r\n"));
    const std::wstring shortName = ShortNameOf(tree.Path(L"Bin\\UpdateBucket.dat"));
    ASSERT_NE(shortName.find(L'~'), std::wstring::npos) << Narrow(shortName);
    auto named = [](const char* record) { return std::string(record ? record : "(none)"); };
    CRecordGuard guard(tree.root());
    const struct {
        std::wstring path;
        const char* record;
    } cases[] = {
        {L"Bin\\UpdateBucket.dat", kUpdateBucketPath},
        {L"bin/UPDATEBUCKET.DAT. ", kUpdateBucketPath},
        {L"Bin\\UpdateBucket.dat\\x.txt", kUpdateBucketPath},
        {L"Data\\ToBin\\UpdateBucket.dat", kUpdateBucketPath},
        {L"Data\\ToBin\\" + shortName, kUpdateBucketPath},
        {L"Bin\\" + shortName + L"\\x", kUpdateBucketPath},
        {L"Data\\ToBin\\SignatureState.dat", kSignatureStatePath},
        {L"Bin\\UpdateBucket.da", nullptr},
        {L"Data\\UpdateBucket.dat", nullptr},
        {L"Bin\\Sub\\UpdateBucket.dat", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(named(guard.Reaches(tree.root(), c.path)), named(c.record)) << Narrow(c.path);
    ASSERT_TRUE(CreateHardLinkW(tree.TempPath(L"hard.txt").c_str(),
                                tree.Path(L"Bin\\UpdateBucket.dat").c_str(), nullptr));
    EXPECT_EQ(named(guard.RecordAt(tree.TempPath(L"hard.txt"))), named(kUpdateBucketPath));
    EXPECT_EQ(named(guard.RecordAt(tree.Path(L"Bin\\SignatureState.dat"))),
              named(kSignatureStatePath));
    EXPECT_EQ(named(guard.RecordAt(tree.Path(L"Data\\keep.txt"))), named(nullptr));
}

} // namespace

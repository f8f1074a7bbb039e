#include "update/download/PartialCopy.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// The listing sees a file by any name Windows opens it by, and nothing that is not there.
TEST(FolderListing, SeesFilesByTheirLongAndShortNames) {
    TempDir dir;
    ASSERT_TRUE(WriteFileMakingFolders(dir.path() + L"A\\long name of a file.bin.partial", "x"));
    ASSERT_TRUE(WriteFileMakingFolders(dir.path() + L"B\\b.txt", "x"));
    ASSERT_TRUE(CreateDirectoryW((dir.path() + L"A\\folder.exe").c_str(), nullptr));
    wchar_t shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameW(
        (dir.path() + L"A\\long name of a file.bin.partial").c_str(), shortPath, MAX_PATH);
    ASSERT_GT(length, 0u);
    // The short name of the file itself, in the folder as the listing was given it.
    const std::wstring shortFull(shortPath, length);
    const std::wstring shortName = shortFull.substr(shortFull.find_last_of(L'\\') + 1);
    ASSERT_NE(shortName, L"long name of a file.bin.partial");

    const CFolderListing listing({dir.path() + L"A", dir.path() + L"B\\..\\B", dir.path() + L"C"});
    const struct {
        std::wstring path;
        bool seen;
    } cases[] = {
        {dir.path() + L"A\\long name of a file.bin.partial", true},
        {dir.path() + L"a\\LONG NAME OF A FILE.BIN.PARTIAL", true},
        {dir.path() + L"A\\" + shortName, true},
        {dir.path() + L"A\\long name of a file.bin.partial.", true}, // opened as the same
        {dir.path() + L"A\\folder.exe/.", true},                     // a folder is in the way too
        {dir.path() + L"B\\b.txt", true},
        {dir.path() + L"A\\..\\B\\b.txt", true},
        {dir.path() + L"A\\long name of a file.bin", false},
        {dir.path() + L"A\\b.txt", false},
        {dir.path() + L"C\\c.txt", false}, // a folder that does not exist
        {dir.path() + L"D\\b.txt", false}, // one never listed
    };
    for (const auto& c : cases)
        EXPECT_EQ(listing.Has(c.path), c.seen) << Narrow(c.path);
}

} // namespace

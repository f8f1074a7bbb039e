#include "base/WholeFile.h"

#include "tests/support/HostCommand.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring PartOf(const std::wstring& path) {
    return path + L"." + std::to_wstring(GetCurrentProcessId()) + L".part";
}

TEST(WholeFile, ReplacesOrCreatesTheFileWhole) {
    TempDir dir;
    const std::wstring path = dir.path() + L"UpdateLog.log";
    ASSERT_TRUE(WriteWholeFile(path, "first notes"));
    EXPECT_EQ(ReadFileBytes(path), "first notes");
    ASSERT_TRUE(WriteWholeFile(path, std::string("new\0notes", 9)));
    EXPECT_EQ(ReadFileBytes(path), std::string("new\0notes", 9));
    ASSERT_TRUE(WriteWholeFile(path, ""));
    EXPECT_EQ(ReadFileBytes(path), "");
    EXPECT_FALSE(FileExists(PartOf(path)));
}

// The part is a link to Linux's /dev/full: its write fails as on a full disk. The old file stays
// whole, the failure carries the system's error, and no part is left.
TEST(WholeFile, AFailedWriteLeavesTheOldFile) {
    TempDir dir;
    const std::wstring path = dir.path() + L"UpdateLog.log";
    ASSERT_TRUE(WriteFileBytes(path, "old notes"));
    ASSERT_EQ(RunHostCommand("ln -s /dev/full " + ShellQuote(UnixPath(PartOf(path)))), 0);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(WriteWholeFile(path, "new notes"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(ReadFileBytes(path), "old notes");
    EXPECT_FALSE(FileExists(PartOf(path)));

    // A folder that does not exist: nothing is made.
    EXPECT_FALSE(WriteWholeFile(dir.path() + L"missing\\UpdateLog.log", "notes"));
    EXPECT_FALSE(FileExists(dir.path() + L"missing"));
}

} // namespace

/*
 * Tests two helpers that other tests lean on: a temporary install folder that removes itself, and
 * a reader that splits the program's log into records. The log test writes through the real logger
 * into such a folder and reads the result back.
 */
#include "tests/support/InstallTree.h"
#include "tests/support/LogFile.h"

#include "base/Log.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// A missing path gives a value with every bit set, the folder bit included, so it has to be ruled
// out first.
bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(InstallTree, LaysOutBinAndUpdateTempAndGoesAway) {
    // Kept outside the block, because the folder's removal can be checked only after the tree is
    // gone.
    std::wstring root;
    {
        InstallTree tree;
        root = tree.root();
        EXPECT_TRUE(IsFolder(tree.bin()));
        EXPECT_TRUE(IsFolder(tree.updateTemp()));
        EXPECT_EQ(tree.bin(), root + L"Bin\\");
        ASSERT_TRUE(tree.Put(L"Bin\\Language\\en_us.txt", "k=v"));
        ASSERT_TRUE(tree.PutTemp(L"Bin\\Plugins\\a.dll", "new"));
        EXPECT_EQ(tree.Read(L"Bin\\Language\\en_us.txt"), "k=v");
        EXPECT_EQ(ReadFileBytes(tree.TempPath(L"Bin\\Plugins\\a.dll")), "new");
        EXPECT_TRUE(tree.Exists(L"UpdateTemp\\Bin\\Plugins\\a.dll"));
    }
    EXPECT_FALSE(FileExists(root));
}

TEST(LogFile, SplitsRecordsAndFindsTextsInOrder) {
    InstallTree tree;
    SetLogConfig(L"Updater.exe", tree.logDir());
    // The record is expected to carry this thread's last error, so it is set right before the
    // write.
    SetLastError(5);
    WriteLog(LOG_INFO, L"Thread Start");
    // A bracket and a line break inside the text must not end the record early.
    WriteLog(LOG_ERROR, L"two]\r\nlines] inside");
    WriteLog(LOG_INFO, L"Download Thread \u00e9");
    // WriteLog takes no folder, so the setting is shared; it is cleared before the tree goes away.
    SetLogConfig(L"", L"");

    const auto records = ReadLogRecords(tree.logDir());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, "INFO");
    EXPECT_EQ(records[0].lastError, 5);
    EXPECT_EQ(records[0].time.size(), 19u);
    EXPECT_EQ(records[0].text, L"Updater.exe Thread Start");
    EXPECT_EQ(records[1].level, "ERROR");
    EXPECT_EQ(records[1].text, L"Updater.exe two]\r\nlines] inside");
    EXPECT_EQ(records[2].text, L"Updater.exe Download Thread \u00e9");

    EXPECT_TRUE(LogHasInOrder(records, {L"Thread Start", L"lines]", L"Download"}));
    EXPECT_FALSE(LogHasInOrder(records, {L"Download", L"Thread Start"}));
    // One record can't serve twice: the single "Thread Start" leaves nothing for the second.
    EXPECT_FALSE(LogHasInOrder(records, {L"Thread Start", L"Thread Start"}));
    EXPECT_FALSE(LogHasInOrder(records, {L"never written"}));
    EXPECT_EQ(CountLogRecords(records, L"Thread"), 2);
    EXPECT_TRUE(ReadLogRecords(tree.root() + L"no log\\").empty());
}

} // namespace

#include "base/FilePath.h"

#include "tests/support/HostCommand.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// A name is deleted unless it is reached through a link: under Wine a delete of a Linux link
// takes the file it points to. A hard link's name goes and leaves the file to its other name.
TEST(DeleteUnlessLinked, DeletesANameButNeverThroughALink) {
    TempDir dir, outside;
    const std::wstring plain = dir.path() + L"plain.bin";
    const std::wstring target = outside.path() + L"target.bin";
    const std::wstring hard = dir.path() + L"hard.bin";
    const std::wstring linked = dir.path() + L"link.bin";
    ASSERT_TRUE(WriteFileBytes(plain, "plain"));
    ASSERT_TRUE(WriteFileBytes(target, "target"));
    ASSERT_TRUE(CreateHardLinkW(hard.c_str(), target.c_str(), nullptr));
    const HostSymlink link(linked, target);
    ASSERT_TRUE(link.made());
    const HostSymlink folderLink(dir.path() + L"folder", outside.path());
    ASSERT_TRUE(folderLink.made());
    ASSERT_TRUE(CreateDirectoryW((dir.path() + L"empty").c_str(), nullptr));

    for (const std::wstring& deleted : {plain, hard}) {
        EXPECT_TRUE(DeleteUnlessLinked(deleted)) << Narrow(deleted);
        EXPECT_FALSE(FileExists(deleted)) << Narrow(deleted);
    }
    for (const std::wstring& kept : {linked, dir.path() + L"folder\\target.bin",
                                     dir.path() + L"empty", dir.path() + L"missing.bin"})
        EXPECT_FALSE(DeleteUnlessLinked(kept)) << Narrow(kept);
    EXPECT_EQ(ReadFileBytes(target), "target");
    EXPECT_EQ(ReadFileBytes(linked), "target");
    EXPECT_TRUE(FileExists(dir.path() + L"empty"));
}

} // namespace

#include "base/FilePath.h"

#include "tests/support/HostCommand.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// Only a file's one and only name is deleted. A hard link's name would leave the file to its
// other name, and under Wine a delete of a Linux link takes the file it points to.
TEST(DeleteOnlyName, DeletesAFileButNeverThroughALinkOrASecondName) {
    TempDir dir, outside;
    const std::wstring plain = dir.path() + L"plain.bin";
    const std::wstring target = outside.path() + L"target.bin";
    const std::wstring hard = dir.path() + L"hard.bin";
    ASSERT_TRUE(WriteFileBytes(plain, "plain"));
    ASSERT_TRUE(WriteFileBytes(target, "target"));
    ASSERT_TRUE(CreateHardLinkW(hard.c_str(), target.c_str(), nullptr));
    const HostSymlink link(dir.path() + L"link.bin", target);
    ASSERT_TRUE(link.made());
    CreateDirectoryW((dir.path() + L"folder").c_str(), nullptr);

    EXPECT_TRUE(DeleteOnlyName(plain));
    EXPECT_FALSE(FileExists(plain));
    for (const std::wstring& kept :
         {dir.path() + L"link.bin", hard, dir.path() + L"folder", dir.path() + L"missing.bin"})
        EXPECT_FALSE(DeleteOnlyName(kept)) << Narrow(kept);
    EXPECT_EQ(ReadFileBytes(target), "target");
    EXPECT_EQ(ReadFileBytes(hard), "target");
    EXPECT_EQ(ReadFileBytes(dir.path() + L"link.bin"), "target");
}

} // namespace

// The install's update bucket: its exact text form, a file read as outside input, drawn again
// when it is missing or not of the form, and a bucket that cannot be kept.

#include "update/check/UpdateBucket.h"

#include "tests/support/InstallTree.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

namespace {

const wchar_t kBucket[] = L"Bin\\UpdateBucket.dat";

TEST(UpdateBucket, TextForm) {
    for (int bucket : {0, 7, 10, 60, 99}) {
        EXPECT_EQ(FormatUpdateBucket(bucket), std::to_string(bucket) + "\r\n");
        EXPECT_EQ(ParseUpdateBucket(FormatUpdateBucket(bucket)), bucket);
    }
    for (const char* damaged :
         {"", "\r\n", "5", "5\n", "5\r", "05\r\n", "00\r\n", "100\r\n", "-1\r\n", "+5\r\n",
          " 5\r\n", "5 \r\n", "5\r\n\r\n", "5\r\nx", "a\r\n", "5\n\r",
          "\xEF\xBB\xBF"
          "5\r\n"})
        EXPECT_FALSE(ParseUpdateBucket(damaged)) << damaged;
    EXPECT_FALSE(ParseUpdateBucket(std::string("5\0\r\n", 4)));
}

TEST(UpdateBucket, KeptDrawnOnceOrDrawnAgain) {
    InstallTree tree;
    const std::wstring path = UpdateBucketFile(tree.root());
    EXPECT_EQ(path, tree.Path(kBucket));

    // Missing: drawn and kept in the exact form; a later load reads the same.
    int bucket = -1;
    ASSERT_TRUE(LoadUpdateBucket(path, bucket));
    ASSERT_GE(bucket, 0);
    ASSERT_LT(bucket, 100);
    EXPECT_EQ(tree.Read(kBucket), FormatUpdateBucket(bucket));
    int again = -1;
    ASSERT_TRUE(LoadUpdateBucket(path, again));
    EXPECT_EQ(again, bucket);

    // A kept bucket is read, the file left byte for byte.
    ASSERT_TRUE(tree.Put(kBucket, "60\r\n"));
    ASSERT_TRUE(LoadUpdateBucket(path, bucket));
    EXPECT_EQ(bucket, 60);
    EXPECT_EQ(tree.Read(kBucket), "60\r\n");

    // Not of the form, or far longer than any bucket: drawn again and written whole.
    for (const std::string& damaged :
         {std::string("060\r\n"), std::string("6"), std::string("100\r\n"),
          std::string(1 << 20, '1'), std::string("")}) {
        ASSERT_TRUE(tree.Put(kBucket, damaged));
        bucket = -1;
        ASSERT_TRUE(LoadUpdateBucket(path, bucket)) << damaged.substr(0, 8);
        EXPECT_GE(bucket, 0);
        EXPECT_LT(bucket, 100);
        EXPECT_EQ(tree.Read(kBucket), FormatUpdateBucket(bucket)) << damaged.substr(0, 8);
    }
}

// A folder where the file goes: nothing can be written, and that is a failure with the
// system's error, not a bucket drawn for this run only.
TEST(UpdateBucket, ABucketThatCannotBeKeptFails) {
    InstallTree tree;
    ASSERT_TRUE(tree.Put(L"Bin\\UpdateBucket.dat\\inside.txt", "x"));
    int bucket = -1;
    const Outcome kept = LoadUpdateBucket(UpdateBucketFile(tree.root()), bucket);
    EXPECT_FALSE(kept);
    EXPECT_EQ(kept.what(), Failure::CannotWrite);
    EXPECT_NE(kept.systemError(), 0u);
    EXPECT_EQ(kept.reason(),
              L"it cannot be written (system error " + std::to_wstring(kept.systemError()) + L")");
    EXPECT_EQ(bucket, -1);
    EXPECT_EQ(tree.Read(L"Bin\\UpdateBucket.dat\\inside.txt"), "x");
    // No part of a write is left beside it.
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((tree.bin() + L"*.part").c_str(), &found);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
}

// The draws come from the system's random source: 400 of them fall in 0..99 and spread over
// the range (a fixed or narrow draw would put every install on one side of a share). A fair
// draw gives about 98 distinct buckets and 200 below 50, ten standard deviations from either
// bound here.
TEST(UpdateBucket, DrawsSpreadOverEveryBucket) {
    std::set<int> seen;
    int low = 0;
    for (int i = 0; i < 400; ++i) {
        int bucket = -1;
        ASSERT_TRUE(DrawUpdateBucket(bucket));
        ASSERT_GE(bucket, 0);
        ASSERT_LT(bucket, 100);
        seen.insert(bucket);
        low += bucket < 50;
    }
    EXPECT_GE(seen.size(), 40u);
    EXPECT_GT(low, 100);
    EXPECT_LT(low, 300);
}

} // namespace

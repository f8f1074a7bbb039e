// The digests of a copy taken as it is written, against the digests of the same bytes read
// back from disk.

#include "update/download/CopyDigest.h"

#include "tests/support/NoiseBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

namespace {

constexpr std::size_t kBlock = 256 * 1024;

UpdateFileEntry EntryWith(bool sha256) {
    UpdateFileEntry entry;
    if (sha256)
        entry.sha256 = std::string(64, '0');
    return entry;
}

// What a read of the bytes from a file gives.
FileDigests ReadBack(const std::wstring& path, const std::string& bytes) {
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    const std::optional<FileDigests> digests = GetFileMd5AndSha256(path);
    EXPECT_TRUE(digests);
    return digests.value_or(FileDigests{});
}

void Feed(CCopyDigest& digest, const std::string& bytes, std::size_t at, std::size_t piece) {
    for (; at < bytes.size(); at += piece)
        digest.Written(bytes.data() + at, std::min(piece, bytes.size() - at));
}

// Blocks in the order written, across the first block (hashed on the writer's thread), the
// queued ones and calls larger than a block, with and without the SHA-256.
TEST(CopyDigest, AgreesWithAReadOfTheCopy) {
    TempDir dir;
    const std::size_t sizes[] = {
        0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 7, 20 * kBlock + 5};
    const std::size_t pieces[] = {1000, 8192, kBlock, 5 * kBlock};
    CCopyDigest digest;
    for (const bool sha256 : {false, true})
        for (const std::size_t size : sizes)
            for (const std::size_t piece : pieces) {
                if (size > 2 * kBlock && piece == 1000)
                    continue; // as many hand-overs as 8 KiB pieces give, at a cost
                SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece) +
                             (sha256 ? ", with SHA-256" : ""));
                const std::string bytes = NoiseBytes(size, static_cast<unsigned>(size + piece));
                const std::wstring path = dir.path() + L"copy.bin";
                digest.Begin(EntryWith(sha256));
                digest.Restart(path);
                Feed(digest, bytes, 0, piece);
                const std::optional<FileDigests> got = digest.Finish(size);
                ASSERT_TRUE(got);
                const FileDigests expected = ReadBack(path, bytes);
                EXPECT_EQ(got->md5, expected.md5);
                EXPECT_EQ(got->sha256, sha256 ? expected.sha256 : "");
            }
}

// Digests that do not cover exactly the copy are none: another size, no copy begun, a copy
// already finished, a copy started again drops what it held.
TEST(CopyDigest, GivesNothingForBytesOtherThanTheCopy) {
    TempDir dir;
    const std::wstring path = dir.path() + L"copy.bin";
    const std::string first = NoiseBytes(3 * kBlock, 1);
    const std::string second = NoiseBytes(kBlock + 3, 2);
    CCopyDigest digest;
    digest.Begin(EntryWith(true));
    EXPECT_FALSE(digest.Finish(0));

    digest.Restart(path);
    Feed(digest, first, 0, kBlock);
    EXPECT_FALSE(digest.Finish(first.size() - 1));
    EXPECT_FALSE(digest.Finish(first.size()));

    digest.Restart(path);
    Feed(digest, first, 0, kBlock);
    digest.Restart(path);
    Feed(digest, second, 0, kBlock);
    const std::optional<FileDigests> got = digest.Finish(second.size());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sha256, ReadBack(path, second).sha256);
}

// A copy that goes on from kept bytes: read from the file once, or taken from what this object
// holds when it holds exactly those bytes of that copy.
TEST(CopyDigest, GoesOnFromTheKeptBytes) {
    TempDir dir;
    const std::wstring path = dir.path() + L"copy.bin.partial";
    const std::string bytes = NoiseBytes(5 * kBlock + 11, 3);
    const std::size_t kept = 2 * kBlock + 100;
    const FileDigests whole = ReadBack(dir.path() + L"whole.bin", bytes);
    CCopyDigest digest;

    // Left by an earlier run: read from the file.
    ASSERT_TRUE(WriteFileBytes(path, bytes.substr(0, kept)));
    digest.Begin(EntryWith(true));
    ASSERT_TRUE(digest.Continue(path, kept));
    Feed(digest, bytes, kept, 8192);
    std::optional<FileDigests> got = digest.Finish(bytes.size());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->md5, whole.md5);
    EXPECT_EQ(got->sha256, whole.sha256);

    // Left by this object's own last try: the file is not read again, so even its loss does
    // not matter; any other count of bytes, or another copy, is read and fails.
    digest.Begin(EntryWith(true));
    digest.Restart(path);
    Feed(digest, bytes.substr(0, kept), 0, kBlock);
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(digest.Continue(dir.path() + L"other.partial", kept));
    EXPECT_FALSE(digest.Finish(kept)); // the failed Continue ended the copy
    digest.Restart(path);
    Feed(digest, bytes.substr(0, kept), 0, kBlock);
    EXPECT_FALSE(digest.Continue(path, kept - 1));
    digest.Restart(path);
    Feed(digest, bytes.substr(0, kept), 0, kBlock);
    ASSERT_TRUE(digest.Continue(path, kept));
    Feed(digest, bytes, kept, kBlock);
    got = digest.Finish(bytes.size());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sha256, whole.sha256);

    // Shorter on disk than it should be: no digest of bytes that are not there.
    ASSERT_TRUE(WriteFileBytes(path, bytes.substr(0, kept - 1)));
    digest.Begin(EntryWith(false));
    EXPECT_FALSE(digest.Continue(path, kept));
}

} // namespace

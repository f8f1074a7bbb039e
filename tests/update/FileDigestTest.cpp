/*
 * Checks the file digest functions against published MD5 values and against what md5sum and
 * sha256sum print for the same files. The tests write their inputs into a TempDir and hash them by
 * wide path. Where a tool is the reference, each file is named after its size, the tool's output
 * is parsed into a map from name to digest, and the results are looked up there. Tests of
 * unreadable files keep a handle open that shares nothing, so the order of opening, hashing and
 * closing matters.
 */
#include "update/trust/FileDigest.h"

#include "tests/support/NoiseBytes.h"
#include "tests/support/Md5Vectors.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>

namespace {

// All vectors go through one path, so each write must replace the previous contents, and a handle
// left open by the digest call without write sharing would make the next write fail.
TEST(FileDigest, RfcTestSuite) {
    TempDir dir;
    const std::wstring path = dir.path() + L"input.bin";
    for (const Md5Vector& vector : kRfc1321Suite) {
        ASSERT_TRUE(WriteFileBytes(path, vector.text));
        // The fallback text can't equal a digest, so a missing result shows up as a plain mismatch
        // instead of reading an empty optional.
        EXPECT_EQ(GetFileMd5(path).value_or("no digest"), vector.md5) << '"' << vector.text << '"';
    }
}

// MD5 padding adds one marker byte and an 8-byte length: 55 + 1 + 8 = 64 still fits one block,
// while 56 bytes spill into a second.
TEST(FileDigest, AgreesWithMd5sumAcrossBlockAndChunkBoundaries) {
    // 64-byte blocks (padding needs a second block from 56 bytes on), 1024-byte reads, and a
    // file of several MiB.
    const size_t sizes[] = {0,    1,    55,   56,   63,   64,   65,    127,
                            1023, 1024, 1025, 2047, 2048, 2049, 65537, 5 * 1024 * 1024 + 3};
    TempDir dir;
    for (size_t size : sizes)
        ASSERT_TRUE(WriteFileBytes(dir.path() + Widen(std::to_string(size)), NoiseBytes(size, 0)));
    const std::wstring sums = dir.path() + L"sums";
    // The pattern takes only names starting with a digit, which keeps the output file sums out of
    // its own list. Changing directory first leaves bare names in the output, and these become the
    // map keys.
    ASSERT_EQ(RunHostCommand("cd " + ShellQuote(UnixPath(dir.path())) + " && md5sum [0-9]* > " +
                             ShellQuote(UnixPath(sums))),
              0);
    // "digest  name" per line.
    std::map<std::string, std::string> reference;
    const std::string text = ReadFileBytes(sums);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        // Without a final newline, end is npos and the count exceeds what is left, so substr takes
        // the rest of the text.
        const std::string line = text.substr(at, end - at);
        // An MD5 is 32 digits and the separator two characters, so the name starts at offset 34.
        reference[line.substr(34)] = line.substr(0, 32);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    // Sizes must stay distinct: a repeated one would reuse a file name and leave the map an entry
    // short.
    ASSERT_EQ(reference.size(), std::size(sizes));
    for (size_t size : sizes) {
        const std::string name = std::to_string(size);
        EXPECT_EQ(GetFileMd5(dir.path() + Widen(name)).value_or("no digest"), reference[name])
            << size << " bytes";
    }
}

// The MD5 and the SHA-256 from one read: each as md5sum and sha256sum give it, across the
// 256 KiB blocks of the read; nothing for a file that is missing or that cannot be read.
TEST(FileDigest, BothDigestsFromOneReadAgreeWithTheTools) {
    // One byte either side of a full 262144-byte block, then three full blocks and a short one of
    // 7 bytes.
    const size_t sizes[] = {0, 1, 262143, 262144, 262145, 3 * 262144 + 7};
    TempDir dir;
    for (size_t size : sizes)
        ASSERT_TRUE(WriteFileBytes(dir.path() + Widen(std::to_string(size)), NoiseBytes(size, 0)));
    std::map<std::string, std::string> reference[2];
    const char* tools[] = {"md5sum", "sha256sum"};
    for (int tool = 0; tool < 2; ++tool) {
        const std::wstring sums = dir.path() + L"sums";
        ASSERT_EQ(RunHostCommand("cd " + ShellQuote(UnixPath(dir.path())) + " && " + tools[tool] +
                                 " [0-9]* > " + ShellQuote(UnixPath(sums))),
                  0);
        const std::string text = ReadFileBytes(sums);
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            // The digest's length depends on the tool, 32 digits or 64, so the separator is
            // searched for instead of assumed at a fixed offset.
            const size_t gap = line.find("  ");
            reference[tool][line.substr(gap + 2)] = line.substr(0, gap);
            at = end == std::string::npos ? text.size() : end + 1;
        }
        ASSERT_EQ(reference[tool].size(), std::size(sizes)) << tools[tool];
    }
    for (size_t size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string name = std::to_string(size);
        const std::optional<FileDigests> digests = GetFileMd5AndSha256(dir.path() + Widen(name));
        ASSERT_TRUE(digests);
        // Plain string equality, so the digests must also be in lower case, as the tools print
        // them.
        EXPECT_EQ(digests->md5, reference[0][name]);
        EXPECT_EQ(digests->sha256, reference[1][name]);
        EXPECT_TRUE(DigestTextEquals(digests->sha256, reference[1][name]));
    }
    EXPECT_FALSE(GetFileMd5AndSha256(dir.path() + L"missing"));
    // Held by a program that shares nothing.
    const std::wstring held = dir.path() + L"1";
    // A share mode of 0 makes every later open fail until this handle closes, even from the same
    // process. The loop above has already hashed this file, so the handle is what causes the
    // refusal.
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(GetFileMd5AndSha256(held));
    CloseHandle(holder);

    // Letter case aside, digests are equal only when every digit is.
    EXPECT_TRUE(DigestTextEquals("0a1B", "0A1b"));
    EXPECT_FALSE(DigestTextEquals("0a1b", "0a1c"));
    // A matching prefix is not enough; the lengths must agree too.
    EXPECT_FALSE(DigestTextEquals("0a1b", "0a1"));
    EXPECT_FALSE(DigestTextEquals("", "0"));
}

// Names the ANSI code page cannot spell, beside the look-alike a best-fit narrowing would give
// for U+0101: each file is read under its own name.
TEST(FileDigest, FilesAreOpenedByTheirWideNames) {
    TempDir dir;
    const struct {
        std::wstring name;
        const char* text;
        const char* md5;
    } files[] = {
        {L"Caf\u00e9 \u00fcber.txt", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {L"\u674e\\\u6570\u636e.bin", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {L"\u0101.txt", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {L"a.txt", "", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    // All files exist before the first is read. If U+0101 were narrowed to a, the read would find
    // the empty a.txt and return its d41d... digest instead of failing to open.
    for (const auto& file : files)
        ASSERT_TRUE(WriteFileMakingFolders(dir.path() + file.name, file.text));
    for (const auto& file : files) {
        EXPECT_EQ(GetFileMd5(dir.path() + file.name).value_or("no digest"), file.md5)
            << Narrow(file.name);
        EXPECT_TRUE(IsFileMd5Equal(dir.path() + file.name, file.md5)) << Narrow(file.name);
    }
}

TEST(FileDigest, FilesThatCannotBeOpenedHaveNoDigestAndMatchNothing) {
    TempDir dir;
    const std::wstring held = dir.path() + L"held.bin";
    // The held file is empty on purpose: a failed open mistaken for zero bytes of input would give
    // exactly the digest compared below.
    ASSERT_TRUE(WriteFileBytes(held, ""));
    // Another holder that allows no sharing.
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::wstring names[] = {dir.path() + L"missing.bin", dir.path() + L"no\\such\\file",
                                  held};
    for (const std::wstring& name : names) {
        EXPECT_FALSE(GetFileMd5(name)) << Narrow(name);
        EXPECT_FALSE(IsFileMd5Equal(name, "d41d8cd98f00b204e9800998ecf8427e")) << Narrow(name);
        // An empty expected text must not match a digest that could not be computed.
        EXPECT_FALSE(IsFileMd5Equal(name, "")) << Narrow(name);
    }
    CloseHandle(holder);
    // Once the holder is gone the same file matches, which ties the earlier refusal to the sharing
    // conflict.
    EXPECT_TRUE(IsFileMd5Equal(held, "d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(IsFileMd5Equal, ExpectedTextMatchesIgnoringAsciiCaseOnly) {
    TempDir dir;
    const std::wstring name = dir.path() + L"abc.txt";
    ASSERT_TRUE(WriteFileBytes(dir.path() + L"abc.txt", "abc"));
    // Only letter case may differ: surrounding spaces are not trimmed, and a digit too few or too
    // many is a mismatch.
    const struct {
        const char* expected;
        bool equal;
    } cases[] = {
        {"900150983cd24fb0d6963f7d28e17f72", true},
        {"900150983CD24FB0D6963F7D28E17F72", true},
        {"900150983Cd24fB0d6963F7d28e17f72", true},
        {"900150983cd24fb0d6963f7d28e17f72 ", false},
        {" 900150983cd24fb0d6963f7d28e17f72", false},
        {"900150983cd24fb0d6963f7d28e17f7", false},   // 31 digits
        {"900150983cd24fb0d6963f7d28e17f720", false}, // 33
        {"00150983cd24fb0d6963f7d28e17f72", false},
        {"d41d8cd98f00b204e9800998ecf8427e", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFileMd5Equal(name, c.expected), c.equal) << '"' << c.expected << '"';
}

} // namespace

/*
 * Checks that hashing a file gives the standard's digests and those the host's sha256sum prints,
 * and that the same bytes fed to the hasher in pieces give the same result. The comparison of a
 * file with an expected digest is then tried with spellings that must match and ones that must
 * not. Each test writes its own files into a temporary folder.
 */
#include "update/trust/Sha256.h"

#include "tests/support/HostCommand.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// FIPS 180-2's examples, and files around the 256 KiB read size checked against sha256sum.
TEST(Sha256, FilesHashAsTheStandardAndOpensslSay) {
    TempDir dir;
    const struct {
        std::string bytes;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors) {
        ASSERT_TRUE(WriteFileBytes(dir.path() + L"v", v.bytes));
        EXPECT_EQ(GetFileSha256(dir.path() + L"v"), v.digest) << v.bytes.size();
    }

    // One byte under a read, exactly one read, one byte over, and three reads with 7 bytes left
    // over.
    for (size_t size : {262143u, 262144u, 262145u, 3 * 262144u + 7}) {
        std::string bytes(size, '\0');
        // The i / 251 term keeps the reads apart: i * 7 alone repeats every 256 bytes, so each 256
        // KiB block would be the same and a block read twice or out of order would go unnoticed.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + i / 251);
        const std::wstring path = dir.path() + L"f" + std::to_wstring(size);
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        std::string printed;
        ASSERT_EQ(RunHostCommand("sha256sum " + ShellQuote(UnixPath(path)), &printed), 0);
        const std::optional<std::string> digest = GetFileSha256(path);
        EXPECT_EQ(digest, printed.substr(0, 64)) << size;

        // Fed in odd pieces, the hash is the same.
        CSha256 pieces;
        // 1001 is 15 * 64 + 41, so pieces end inside SHA-256's 64-byte blocks and the rest must be
        // carried over. For 262143 bytes the last piece is 882 long, which std::min keeps within
        // the buffer.
        for (size_t at = 0; at < size; at += 1001)
            ASSERT_TRUE(pieces.Update(bytes.data() + at, std::min<size_t>(1001, size - at)));
        EXPECT_EQ(pieces.FinishHex(), digest);
    }
}

TEST(Sha256, ComparisonIgnoresLetterCaseOnly) {
    TempDir dir;
    const std::wstring path = dir.path() + L"abc.txt";
    ASSERT_TRUE(WriteFileBytes(path, "abc"));
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_TRUE(IsPathSha256Equal(path, digest));
    EXPECT_TRUE(IsPathSha256Equal(path, Upper(digest)));
    // One digit short, a blank after, a blank before, the last digit changed from d to e, and no
    // digest at all.
    for (const std::string& other :
         {digest.substr(1), digest + " ", " " + digest, digest.substr(0, 63) + "e", std::string()})
        EXPECT_FALSE(IsPathSha256Equal(path, other)) << other;
    EXPECT_FALSE(IsPathSha256Equal(dir.path() + L"missing.txt", digest));
    EXPECT_FALSE(GetFileSha256(dir.path() + L"missing.txt"));
    EXPECT_FALSE(GetFileSha256(dir.path())) << "a folder has no contents to hash";
}

} // namespace

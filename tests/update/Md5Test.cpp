/*
 * Checks the MD5 code against known digests, and its hex output by itself. The two Md5Of helpers
 * take the state through its order of calls: set up once, updated once per piece, finished, then
 * turned to hex. The state is local to one call, so no digest depends on another.
 */
#include "update/manifest/Md5.h"

#include "tests/support/Md5Vectors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `piece` must be above zero, or a non-empty text loops forever. The last piece is whatever is
// left, and an empty text goes to Md5Final without an update.
std::string Md5Of(const std::string& bytes, std::size_t piece) {
    Md5State state;
    Md5Init(state);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        Md5Update(state, bytes.data() + at, std::min(piece, bytes.size() - at));
    return Md5ToHex(Md5Final(state));
}

// One more than the size, so that a non-empty text goes in as a single update.
std::string Md5Of(const std::string& bytes) {
    return Md5Of(bytes, bytes.size() + 1);
}

TEST(Md5Test, TestSuiteOfTheRfc) {
    for (const Md5Vector& c : kRfc1321Suite)
        EXPECT_EQ(Md5Of(c.text), c.md5) << '"' << c.text << '"';
}

// Lengths on both sides of the padding's 56-byte mark and the 64-byte block (values from
// md5sum), fed whole and in pieces that straddle the blocks differently.
TEST(Md5Test, PaddingBoundariesAndPiecesOfAnySize) {
    // 55 bytes, the 0x80 marker and the 8-byte length fill exactly 64; a 56th byte pushes the
    // padding into a second block.
    struct Case {
        std::size_t length;
        const char* md5;
    } cases[] = {
        {55, "04364420e25c512fd958a70738aa8f72"},   {56, "668a72d5ba17f08e62dabcafad6db14b"},
        {57, "693037871c4a9d3d8685018905cb530a"},   {63, "7dc2ca208106a2f703567bdff99d8981"},
        {64, "c1bb4f81d892b2d57947682aeb252456"},   {65, "1bc932052302d074bdec39795fe00cf6"},
        {127, "a0b28c1da68705c2ff883fe279b72753"},  {128, "d69cb61a6ee87200676eb0d4b90edbcb"},
        {1000, "398533d48111e9f664b1f64cb10c4b63"},
    };
    for (const Case& c : cases) {
        const std::string bytes(c.length, 'x');
        for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(63), std::size_t(64),
                                  std::size_t(65), c.length})
            EXPECT_EQ(Md5Of(bytes, piece), c.md5) << c.length << " bytes in pieces of " << piece;
    }

    std::string allBytes;
    for (int i = 0; i < 40 * 256; ++i)
        allBytes += static_cast<char>(i & 0xFF);
    EXPECT_EQ(Md5Of(allBytes, 1024), "c3cd26e07e555c0116db237fbc06d99c");
    EXPECT_EQ(Md5Of(std::string(1000000, 'a'), 65536), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5Test, HexIsLowerCaseTwoDigitsPerByteInOrder) {
    Md5Digest digest{};
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<unsigned char>(i * 17);
    // The other bytes repeat one digit (0x11, 0x22), so only 0xAB shows that the high digit comes
    // first.
    digest[15] = 0xAB;
    EXPECT_EQ(Md5ToHex(digest), "00112233445566778899aabbccddeeab");
}

} // namespace

// The release tool's SHA-256 stream against the FIPS 180-4 examples and values of coreutils'
// sha256sum, whole and fed in pieces that cross the 64-byte blocks.

#include "tools/make-manifest/Sha256Stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Sha256Of(const std::string& bytes, std::size_t piece = 0) {
    CSha256Stream hash;
    if (piece == 0)
        piece = bytes.size() + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        hash.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    return hash.FinishHex().value_or("no digest");
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 55 bytes: the length still fits the last block; 56: it needs one more.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(Sha256Of(c.bytes), c.digest);
        for (std::size_t piece : {1u, 63u, 64u, 65u, 4096u})
            EXPECT_EQ(Sha256Of(c.bytes, piece), c.digest) << "pieces of " << piece;
    }
}

} // namespace

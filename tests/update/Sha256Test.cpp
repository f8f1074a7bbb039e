/*
 * Checks the SHA-256 code on two paths, the processor's SHA instructions and Cng. The
 * parameterised suite runs the same tests on both, feeding a CSha256 whole, in pieces or from a
 * file, and compares the digests with known values, with sha256sum or with Cng. Further tests
 * compare the two paths on random inputs, check which path the program picks on this processor,
 * and check how a file is matched against an expected digest. Digest and DigestInPieces carry the
 * in-memory hashing and give nullopt if an Update is refused, so a refusal shows as a mismatch.
 */
#include "update/trust/Sha256.h"

#include "tests/support/HostCommand.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The digest of "abc". It is lower case, as the tests compare it exactly with what FinishHex and
// GetFileSha256 return.
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::optional<std::string> Digest(Sha256Engine engine, const std::string& bytes) {
    CSha256 hash(engine);
    if (!hash.Update(bytes.data(), bytes.size()))
        return std::nullopt;
    return hash.FinishHex();
}

// Fed in pieces that end at the given offsets (and at the end).
std::optional<std::string> DigestInPieces(Sha256Engine engine, const std::string& bytes,
                                          const std::vector<size_t>& cuts) {
    // The cuts must ascend and stay within the input, as cut - at is unsigned and would wrap. 1000
    // bytes cut at {1, 100} go in as 1, 99 and 900 bytes; a repeated cut gives an empty piece.
    CSha256 hash(engine);
    size_t at = 0;
    for (size_t cut : cuts) {
        if (!hash.Update(bytes.data() + at, cut - at))
            return std::nullopt;
        at = cut;
    }
    if (!hash.Update(bytes.data() + at, bytes.size() - at))
        return std::nullopt;
    return hash.FinishHex();
}

// One suite per path, so that CTest reports the instructions' suite as skipped on a processor
// without them rather than as passed.
class Sha256Path : public testing::TestWithParam<Sha256Engine> {
protected:
    // A skip in SetUp keeps the test body from running, so the bodies may take the instructions
    // for granted.
    void SetUp() override {
        if (GetParam() == Sha256Engine::ShaInstructions && !HasSha256Instructions())
            GTEST_SKIP() << "this processor has no SHA instructions (CPUID leaf 7 EBX bit 29 with "
                            "SSSE3 and SSE4.1): that path is not tested here";
    }
};

// FIPS 180-2's examples and the empty message, whole, byte by byte and from a file.
TEST_P(Sha256Path, DigestsAreTheStandardsExamples) {
    const Sha256Engine engine = GetParam();
    // Shows that the object runs on the path asked for; a silent switch to the other one would
    // leave this path untested while the digests still matched.
    EXPECT_EQ(CSha256(engine).engine(), engine);
    TempDir dir;
    const struct {
        std::string bytes;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", kAbcDigest.c_str()},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(Digest(engine, v.bytes), v.digest) << v.bytes.size();
        // Offsets 0 to size - 1: "abc" is fed as an empty piece and then three single bytes, the
        // last of them by the closing Update. The empty message has no cuts and gets one empty
        // Update.
        std::vector<size_t> everyByte(v.bytes.size());
        for (size_t i = 0; i < everyByte.size(); ++i)
            everyByte[i] = i;
        EXPECT_EQ(DigestInPieces(engine, v.bytes, everyByte), v.digest) << v.bytes.size();
        ASSERT_TRUE(WriteFileBytes(dir.path() + L"v", v.bytes));
        EXPECT_EQ(GetFileSha256(dir.path() + L"v", engine), v.digest) << v.bytes.size();
    }
}

// Files around the 256 KiB read size, checked against sha256sum.
TEST_P(Sha256Path, FilesAroundTheReadSizeAgreeWithSha256sum) {
    const Sha256Engine engine = GetParam();
    TempDir dir;
    // One byte short of a full read, exactly one, one byte over, and three full reads with 7 bytes
    // left.
    for (size_t size : {262143u, 262144u, 262145u, 3 * 262144u + 7}) {
        std::string bytes(size, '\0');
        // The i / 251 term makes neighbouring reads differ: 262144 bytes further on, i * 7 is the
        // same modulo 256 but i / 251 has grown by 1044 or 1045, so the byte differs by 20 or 21.
        // A read repeated or left out thus changes the contents hashed.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + i / 251);
        const std::wstring path = dir.path() + L"f" + std::to_wstring(size);
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        std::string printed;
        ASSERT_EQ(RunHostCommand("sha256sum " + ShellQuote(UnixPath(path)), &printed), 0);
        // sha256sum prints the 64 hex digits first and the file's name after them.
        EXPECT_EQ(GetFileSha256(path, engine), printed.substr(0, 64)) << size;
    }
}

// A computation moves, between objects and to another thread, and ends once.
TEST_P(Sha256Path, AComputationMovesAndEndsOnce) {
    const Sha256Engine engine = GetParam();
    CSha256 first(engine);
    ASSERT_TRUE(first.Update("a", 1));
    CSha256 moved(std::move(first));
    EXPECT_FALSE(first.Update("b", 1)) << "a moved-from object computes nothing";
    EXPECT_FALSE(first.FinishHex());

    // Joined at once, so the two threads never use the object at the same time.
    std::thread([&] { EXPECT_TRUE(moved.Update("b", 1)); }).join();
    ASSERT_TRUE(moved.Update("c", 1));
    EXPECT_EQ(moved.FinishHex(), kAbcDigest);
    EXPECT_FALSE(moved.Update("d", 1)) << "a finished computation takes no more bytes";
    EXPECT_FALSE(moved.FinishHex());

    CSha256 reused(engine);
    ASSERT_TRUE(reused.Update("junk", 4));
    // Assigning over a computation already under way must drop its bytes: the digest below is that
    // of "abc" alone, without "junk".
    reused = CSha256(engine);
    ASSERT_TRUE(reused.Update("abc", 3));
    EXPECT_EQ(reused.FinishHex(), kAbcDigest);
}

// Input and result together, because CallWithStackAt hands over a single pointer.
struct StackCall {
    Sha256Engine engine;
    std::string bytes;
    std::optional<std::string> digest;
};

void HashOnThisStack(void* call) {
    auto& c = *static_cast<StackCall*>(call);
    c.digest = DigestInPieces(c.engine, c.bytes, {1, 100});
}

// Calls `function(argument)` with the stack pointer OFFSET bytes past a 16-byte boundary at the
// call, as 32-bit Windows may leave it: its convention promises only 4 bytes, though Wine's
// threads happen to start aligned.
template <int kOffset> void CallWithStackAt(void (*function)(void*), void* argument) {
    static_assert(kOffset % 4 == 0 && kOffset >= 0 && kOffset < 16, "a 32-bit stack slot");
    // ESI keeps the old stack pointer across the call, as the callee must preserve it; restoring
    // from it also removes the pushed argument. For kOffset 4 the padding is 8: the aligned
    // pointer drops by 8, the push takes 4 more, and it stands 4 past a 16-byte boundary at the
    // call. Function and argument sit in registers because an operand addressed through ESP would
    // be lost once ESP moves. The "memory" clobber is needed as the callee writes through the
    // pointer.
    asm volatile("movl %%esp, %%esi\n\t"
                 "andl $-16, %%esp\n\t"
                 "subl %[padding], %%esp\n\t"
                 "pushl %[argument]\n\t"
                 "call *%[function]\n\t"
                 "movl %%esi, %%esp"
                 :
                 : [function] "b"(function), [argument] "D"(argument),
                   [padding] "i"((12 - kOffset + 16) % 16)
                 : "esi", "eax", "ecx", "edx", "memory", "cc");
}

TEST_P(Sha256Path, HashesOnAStackOfAnyAlignment) {
    StackCall calls[4];
    for (StackCall& call : calls)
        call = {GetParam(), std::string(1000, 'x'), std::nullopt};
    CallWithStackAt<0>(HashOnThisStack, &calls[0]);
    CallWithStackAt<4>(HashOnThisStack, &calls[1]);
    CallWithStackAt<8>(HashOnThisStack, &calls[2]);
    CallWithStackAt<12>(HashOnThisStack, &calls[3]);
    // The reference is computed by Cng on the ordinary stack. It must hold a value, or a failed
    // call's nullopt would compare equal to it.
    const std::optional<std::string> expected = Digest(Sha256Engine::Cng, calls[0].bytes);
    ASSERT_TRUE(expected);
    for (const StackCall& call : calls)
        EXPECT_EQ(call.digest, expected);
}

INSTANTIATE_TEST_SUITE_P(ShaInstructions, Sha256Path,
                         testing::Values(Sha256Engine::ShaInstructions));
INSTANTIATE_TEST_SUITE_P(Cng, Sha256Path, testing::Values(Sha256Engine::Cng));

// Every length up to a few blocks (the padding's cases), then random inputs up to 1 MiB, each
// path fed in pieces cut at random points of its own.
TEST(Sha256InstructionsAgainstCng, AgreeOnRandomInputsCutAnywhere) {
    if (!HasSha256Instructions())
        GTEST_SKIP() << "this processor has no SHA instructions: nothing to compare";
    const auto seed =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Printed with a failure, so that the same inputs and cuts can be produced again from the
    // seed.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Up to 40 offsets, possibly none or repeated, sorted because DigestInPieces needs them
    // ascending.
    const auto cuts = [&](size_t size) {
        std::vector<size_t> at(std::uniform_int_distribution<size_t>(0, 40)(random));
        for (size_t& cut : at)
            cut = std::uniform_int_distribution<size_t>(0, size)(random);
        std::sort(at.begin(), at.end());
        return at;
    };
    std::vector<size_t> sizes;
    // SHA-256 pads to 64-byte blocks with one marker byte and an 8-byte length, so a remainder of
    // 55 bytes still fits its block and 56 needs another. 0 to 200 passes both cases in three
    // successive blocks.
    for (size_t size = 0; size <= 200; ++size)
        sizes.push_back(size);
    for (int i = 0; i < 40; ++i)
        sizes.push_back(std::uniform_int_distribution<size_t>(0, 1 << 20)(random));
    sizes.push_back(1 << 20);
    for (size_t size : sizes) {
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        // This cuts(size) and the one below draw separately from the generator, so the two paths
        // usually get different pieces.
        const std::optional<std::string> cng = DigestInPieces(Sha256Engine::Cng, bytes, cuts(size));
        ASSERT_TRUE(cng) << size;
        EXPECT_EQ(DigestInPieces(Sha256Engine::ShaInstructions, bytes, cuts(size)), cng) << size;
    }
}

// What CPUID tells the program against what Linux read from the same processor: a fault in the
// reading would skip the instructions' tests and ship the slow path unnoticed.
TEST(Sha256, TheProgramTakesTheInstructionsExactlyWhenTheProcessorHasThem) {
    std::string flags;
    ASSERT_EQ(RunHostCommand("grep -m1 '^flags' /proc/cpuinfo", &flags), 0);
    std::istringstream words(flags);
    // Compared as whole words, since a search in the line would also find one flag's name inside a
    // longer one.
    bool sha = false, ssse3 = false, sse41 = false;
    for (std::string word; words >> word;) {
        sha = sha || word == "sha_ni";
        ssse3 = ssse3 || word == "ssse3";
        sse41 = sse41 || word == "sse4_1";
    }
    const bool expected = sha && ssse3 && sse41;
    EXPECT_EQ(HasSha256Instructions(), expected) << flags;
    EXPECT_EQ(CSha256().engine(), expected ? Sha256Engine::ShaInstructions : Sha256Engine::Cng);
}

TEST(Sha256, ComparisonIgnoresLetterCaseOnly) {
    TempDir dir;
    const std::wstring path = dir.path() + L"abc.txt";
    ASSERT_TRUE(WriteFileBytes(path, "abc"));
    const std::string digest = kAbcDigest;
    EXPECT_TRUE(IsPathSha256Equal(path, digest));
    EXPECT_TRUE(IsPathSha256Equal(path, Upper(digest)));
    // In order: first digit missing, blank after, blank before, last digit changed from d to e,
    // and no digest at all.
    for (const std::string& other :
         {digest.substr(1), digest + " ", " " + digest, digest.substr(0, 63) + "e", std::string()})
        EXPECT_FALSE(IsPathSha256Equal(path, other)) << other;
    // A file that cannot be read matches nothing, even when the digest given is a valid one.
    EXPECT_FALSE(IsPathSha256Equal(dir.path() + L"missing.txt", digest));
    EXPECT_FALSE(GetFileSha256(dir.path() + L"missing.txt"));
    EXPECT_FALSE(GetFileSha256(dir.path())) << "a folder has no contents to hash";
}

} // namespace

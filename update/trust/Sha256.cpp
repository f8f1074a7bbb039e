#include "update/trust/Sha256.h"

#include "base/UniqueHandle.h"
#include "update/manifest/AsciiText.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

// Only the functions that execute the SHA instructions are compiled for them, so the program
// still runs on processors without them: the choice is made at run time.
#define WITH_SHA_INSTRUCTIONS __attribute__((target("sha,ssse3,sse4.1")))

namespace {

// Under Wine each read is a system call into the Unix side; large pieces keep that cost small
// against the hashing itself.
constexpr DWORD kReadSize = 256 * 1024;

constexpr std::uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

bool ReadShaInstructions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sse2 = edx & (1u << 26), ssse3 = ecx & (1u << 9), sse41 = ecx & (1u << 19);
    // Fails when the processor has no leaf 7.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return sse2 && ssse3 && sse41 && (ebx & (1u << 29));
}

// Four rounds. The instruction does two, from the state's halves (A, B, E, F) and (C, D, G, H),
// each high word first, and the sums of the next two message words with their round constants in
// the low half of its third operand; after two rounds the old (A, B, E, F) are (C, D, G, H).
WITH_SHA_INSTRUCTIONS inline void FourRounds(__m128i& abef, __m128i& cdgh, __m128i words,
                                             int round) {
    const __m128i sums = _mm_add_epi32(
        words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + round)));
    const __m128i abefAfterTwo = _mm_sha256rnds2_epu32(cdgh, abef, sums);
    const __m128i abefAfterFour =
        _mm_sha256rnds2_epu32(abef, abefAfterTwo, _mm_shuffle_epi32(sums, 0x0E));
    cdgh = abefAfterTwo;
    abef = abefAfterFour;
}

// W[t..t+3] from the sixteen words before them, W[t-16..t-1] in four vectors, lowest word first:
// the first instruction adds sigma0 of W[t-15..t-12] to W[t-16..t-13], the shift brings in
// W[t-7..t-4], the second instruction adds sigma1 of W[t-2] and W[t-1], then of the two words it
// has just made.
WITH_SHA_INSTRUCTIONS inline __m128i NextWords(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
    const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
    return _mm_sha256msg2_epu32(partial, w3);
}

// The message's words are big-endian.
WITH_SHA_INSTRUCTIONS inline __m128i LoadWords(const unsigned char* bytes) {
    const __m128i byteOrder = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), byteOrder);
}

// Realigns the stack on entry: GCC keeps vectors on a stack it takes to be 16-byte aligned, but
// 32-bit Windows promises 4 bytes, and a thread or callback the system starts may run with that.
WITH_SHA_INSTRUCTIONS __attribute__((force_align_arg_pointer)) void
CompressWithShaInstructions(std::uint32_t state[8], const unsigned char* blocks,
                            std::size_t count) {
    __m128i abef = _mm_set_epi32(static_cast<int>(state[0]), static_cast<int>(state[1]),
                                 static_cast<int>(state[4]), static_cast<int>(state[5]));
    __m128i cdgh = _mm_set_epi32(static_cast<int>(state[2]), static_cast<int>(state[3]),
                                 static_cast<int>(state[6]), static_cast<int>(state[7]));
    for (; count > 0; --count, blocks += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w0 = LoadWords(blocks), w1 = LoadWords(blocks + 16), w2 = LoadWords(blocks + 32),
                w3 = LoadWords(blocks + 48);
        FourRounds(abef, cdgh, w0, 0);
        FourRounds(abef, cdgh, w1, 4);
        FourRounds(abef, cdgh, w2, 8);
        FourRounds(abef, cdgh, w3, 12);
        for (int round = 16; round < 64; round += 4) {
            const __m128i next = NextWords(w0, w1, w2, w3);
            FourRounds(abef, cdgh, next, round);
            w0 = w1;
            w1 = w2;
            w2 = w3;
            w3 = next;
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    state[0] = static_cast<std::uint32_t>(_mm_extract_epi32(abef, 3));
    state[1] = static_cast<std::uint32_t>(_mm_extract_epi32(abef, 2));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(abef, 1));
    state[5] = static_cast<std::uint32_t>(_mm_extract_epi32(abef, 0));
    state[2] = static_cast<std::uint32_t>(_mm_extract_epi32(cdgh, 3));
    state[3] = static_cast<std::uint32_t>(_mm_extract_epi32(cdgh, 2));
    state[6] = static_cast<std::uint32_t>(_mm_extract_epi32(cdgh, 1));
    state[7] = static_cast<std::uint32_t>(_mm_extract_epi32(cdgh, 0));
}

// Opened once for the process: the handle may be shared by threads, and opening a provider is
// costly.
BCRYPT_ALG_HANDLE Algorithm() {
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
        return opened;
    }();
    return algorithm;
}

} // namespace

bool HasSha256Instructions() {
    static const bool has = ReadShaInstructions();
    return has;
}

CSha256::CSha256(Sha256Engine engine)
    : engine_(engine != Sha256Engine::ByProcessor ? engine
              : HasSha256Instructions()           ? Sha256Engine::ShaInstructions
                                                  : Sha256Engine::Cng) {
    if (engine_ == Sha256Engine::ShaInstructions) {
        open_ = HasSha256Instructions();
        std::copy(std::begin(kInitialState), std::end(kInitialState), state_);
        return;
    }
    BCRYPT_HASH_HANDLE created = nullptr;
    if (BCRYPT_ALG_HANDLE algorithm = Algorithm())
        if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &created, nullptr, 0, nullptr, 0, 0)))
            hash_.reset(created);
}

CSha256::~CSha256() = default;

CSha256::CSha256(CSha256&& other) noexcept : engine_(other.engine_) {
    *this = std::move(other);
}

CSha256& CSha256::operator=(CSha256&& other) noexcept {
    if (this == &other)
        return *this;
    engine_ = other.engine_;
    hash_ = std::move(other.hash_);
    open_ = std::exchange(other.open_, false);
    std::copy(std::begin(other.state_), std::end(other.state_), state_);
    std::memcpy(block_, other.block_, sizeof block_);
    blockSize_ = other.blockSize_;
    length_ = other.length_;
    return *this;
}

bool CSha256::Update(const void* bytes, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    if (engine_ == Sha256Engine::Cng) {
        while (hash_ && size > 0) {
            const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
            if (!BCRYPT_SUCCESS(BCryptHashData(hash_.get(), const_cast<PUCHAR>(at), piece, 0)))
                hash_.reset();
            at += piece;
            size -= piece;
        }
        return static_cast<bool>(hash_);
    }
    if (!open_ || size == 0)
        return open_;
    length_ += size;
    if (blockSize_ > 0) {
        const std::size_t take = std::min(size, sizeof block_ - blockSize_);
        std::memcpy(block_ + blockSize_, at, take);
        blockSize_ += take;
        at += take;
        size -= take;
        if (blockSize_ < sizeof block_)
            return true;
        CompressWithShaInstructions(state_, block_, 1);
        blockSize_ = 0;
    }
    const std::size_t whole = size / 64;
    if (whole > 0)
        CompressWithShaInstructions(state_, at, whole);
    blockSize_ = size - whole * 64;
    std::memcpy(block_, at + whole * 64, blockSize_);
    return true;
}

std::optional<std::string> CSha256::FinishHex() {
    unsigned char digest[32];
    if (engine_ == Sha256Engine::Cng) {
        if (!hash_)
            return std::nullopt;
        const bool done = BCRYPT_SUCCESS(BCryptFinishHash(hash_.get(), digest, sizeof digest, 0));
        hash_.reset();
        if (!done)
            return std::nullopt;
        return LowerHex(digest, sizeof digest);
    }
    if (!open_)
        return std::nullopt;
    open_ = false;
    // The padding: a one bit, zeros up to 8 bytes before a block's end, the length in bits.
    unsigned char tail[128] = {};
    std::memcpy(tail, block_, blockSize_);
    tail[blockSize_] = 0x80;
    const std::size_t tailSize = blockSize_ < 56 ? 64 : 128;
    const std::uint64_t bits = length_ * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    CompressWithShaInstructions(state_, tail, tailSize / 64);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
    return LowerHex(digest, sizeof digest);
}

std::optional<std::string> GetFileSha256(const std::wstring& path, Sha256Engine engine) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        return std::nullopt;
    // One buffer per thread, as for the MD5: allocating a large block per file is costly under
    // Wine.
    thread_local std::unique_ptr<unsigned char[]> buffer;
    if (!buffer)
        buffer.reset(new unsigned char[kReadSize]);
    CSha256 hash(engine);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.get(), kReadSize, &got, nullptr))
            return std::nullopt;
        if (got == 0)
            break;
        if (!hash.Update(buffer.get(), got))
            return std::nullopt;
    }
    return hash.FinishHex();
}

bool IsPathSha256Equal(const std::wstring& path, const std::string& expectedSha256) {
    const std::optional<std::string> digest = GetFileSha256(path);
    return digest && EqualsIgnoringAsciiCase(*digest, expectedSha256);
}

/*
 * Hashes a message in 64-byte blocks: Md5Init sets the four chaining words, Md5Update folds
 * complete blocks into them through ProcessBlock and keeps the remainder in `pending`, and
 * Md5Final sends the padding through Md5Update before it reads the words out. byteCount serves
 * twice: modulo 64 it tells how much of `pending` is filled, and times 8 it is the length that the
 * padding carries. Md5Final leaves the state zeroed, so another message needs Md5Init first.
 */
#include "update/manifest/Md5.h"

#include "update/manifest/AsciiText.h"

#include <cstring>

namespace {

// `n` must be 1 to 31, because a shift by 32 is undefined; the steps below use 4 to 23.
std::uint32_t RotateLeft(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Shifting single bytes together makes the result independent of the host's byte order and of the
// alignment of `p`. Each byte is widened first, since one promoted to int could overflow when
// shifted by 24. Bytes 01 02 03 04 give 0x04030201.
std::uint32_t LoadLittleEndian(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The four rounds, one step each: a = b + ((a + f(b, c, d) + x + t) <<< s).
inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t, int s) {
    // The expression takes the bit of c where b is 1 and the bit of d where b is 0, as (b & c) |
    // (~b & d) would, with one operation less.
    a = b + RotateLeft(a + (d ^ (b & (c ^ d))) + x + t, s);
}
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t, int s) {
    // (b & d) | (c & ~d) with its two halves added apart: they share no bit, and the half
    // that does not need b can start before b is ready.
    a += x + t + (c & ~d);
    a = b + RotateLeft(a + (b & d), s);
}
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t, int s) {
    a = b + RotateLeft(a + (b ^ c ^ d) + x + t, s);
}
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t, int s) {
    a = b + RotateLeft(a + (c ^ (b | ~d)) + x + t, s);
}

void ProcessBlock(std::uint32_t words[4], const unsigned char* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLittleEndian(block + 4 * i);
    // The steps work on copies, because the old words are needed again for the addition at the
    // end.
    std::uint32_t a = words[0], b = words[1], c = words[2], d = words[3];

    // Each step changes only its first argument. The names rotate from call to call (a, d, c, b),
    // so four steps change each word once, and every step uses the result of the one before: the
    // order cannot be altered. This round reads the block's words in order.
    StepF(a, b, c, d, x[0], 0xd76aa478, 7);
    StepF(d, a, b, c, x[1], 0xe8c7b756, 12);
    StepF(c, d, a, b, x[2], 0x242070db, 17);
    StepF(b, c, d, a, x[3], 0xc1bdceee, 22);
    StepF(a, b, c, d, x[4], 0xf57c0faf, 7);
    StepF(d, a, b, c, x[5], 0x4787c62a, 12);
    StepF(c, d, a, b, x[6], 0xa8304613, 17);
    StepF(b, c, d, a, x[7], 0xfd469501, 22);
    StepF(a, b, c, d, x[8], 0x698098d8, 7);
    StepF(d, a, b, c, x[9], 0x8b44f7af, 12);
    StepF(c, d, a, b, x[10], 0xffff5bb1, 17);
    StepF(b, c, d, a, x[11], 0x895cd7be, 22);
    StepF(a, b, c, d, x[12], 0x6b901122, 7);
    StepF(d, a, b, c, x[13], 0xfd987193, 12);
    StepF(c, d, a, b, x[14], 0xa679438e, 17);
    StepF(b, c, d, a, x[15], 0x49b40821, 22);

    // Counting steps from 0, the second round reads word (1 + 5i) mod 16: 1, 6, 11, 0 and so on.
    StepG(a, b, c, d, x[1], 0xf61e2562, 5);
    StepG(d, a, b, c, x[6], 0xc040b340, 9);
    StepG(c, d, a, b, x[11], 0x265e5a51, 14);
    StepG(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    StepG(a, b, c, d, x[5], 0xd62f105d, 5);
    StepG(d, a, b, c, x[10], 0x02441453, 9);
    StepG(c, d, a, b, x[15], 0xd8a1e681, 14);
    StepG(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    StepG(a, b, c, d, x[9], 0x21e1cde6, 5);
    StepG(d, a, b, c, x[14], 0xc33707d6, 9);
    StepG(c, d, a, b, x[3], 0xf4d50d87, 14);
    StepG(b, c, d, a, x[8], 0x455a14ed, 20);
    StepG(a, b, c, d, x[13], 0xa9e3e905, 5);
    StepG(d, a, b, c, x[2], 0xfcefa3f8, 9);
    StepG(c, d, a, b, x[7], 0x676f02d9, 14);
    StepG(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // The third round reads word (5 + 3i) mod 16: 5, 8, 11, 14 and so on.
    StepH(a, b, c, d, x[5], 0xfffa3942, 4);
    StepH(d, a, b, c, x[8], 0x8771f681, 11);
    StepH(c, d, a, b, x[11], 0x6d9d6122, 16);
    StepH(b, c, d, a, x[14], 0xfde5380c, 23);
    StepH(a, b, c, d, x[1], 0xa4beea44, 4);
    StepH(d, a, b, c, x[4], 0x4bdecfa9, 11);
    StepH(c, d, a, b, x[7], 0xf6bb4b60, 16);
    StepH(b, c, d, a, x[10], 0xbebfbc70, 23);
    StepH(a, b, c, d, x[13], 0x289b7ec6, 4);
    StepH(d, a, b, c, x[0], 0xeaa127fa, 11);
    StepH(c, d, a, b, x[3], 0xd4ef3085, 16);
    StepH(b, c, d, a, x[6], 0x04881d05, 23);
    StepH(a, b, c, d, x[9], 0xd9d4d039, 4);
    StepH(d, a, b, c, x[12], 0xe6db99e5, 11);
    StepH(c, d, a, b, x[15], 0x1fa27cf8, 16);
    StepH(b, c, d, a, x[2], 0xc4ac5665, 23);

    // The fourth round reads word 7i mod 16: 0, 7, 14, 5 and so on.
    StepI(a, b, c, d, x[0], 0xf4292244, 6);
    StepI(d, a, b, c, x[7], 0x432aff97, 10);
    StepI(c, d, a, b, x[14], 0xab9423a7, 15);
    StepI(b, c, d, a, x[5], 0xfc93a039, 21);
    StepI(a, b, c, d, x[12], 0x655b59c3, 6);
    StepI(d, a, b, c, x[3], 0x8f0ccc92, 10);
    StepI(c, d, a, b, x[10], 0xffeff47d, 15);
    StepI(b, c, d, a, x[1], 0x85845dd1, 21);
    StepI(a, b, c, d, x[8], 0x6fa87e4f, 6);
    StepI(d, a, b, c, x[15], 0xfe2ce6e0, 10);
    StepI(c, d, a, b, x[6], 0xa3014314, 15);
    StepI(b, c, d, a, x[13], 0x4e0811a1, 21);
    StepI(a, b, c, d, x[4], 0xf7537e82, 6);
    StepI(d, a, b, c, x[11], 0xbd3af235, 10);
    StepI(c, d, a, b, x[2], 0x2ad7d2bb, 15);
    StepI(b, c, d, a, x[9], 0xeb86d391, 21);

    // Added modulo 2^32 to the words the block started from. Without this the steps could be run
    // backwards from the result, as each is reversible when the block is known.
    words[0] += a;
    words[1] += b;
    words[2] += c;
    words[3] += d;
}

} // namespace

void Md5Init(Md5State& state) {
    state.words[0] = 0x67452301;
    state.words[1] = 0xefcdab89;
    state.words[2] = 0x98badcfe;
    state.words[3] = 0x10325476;
    state.byteCount = 0;
    std::memset(state.pending, 0, sizeof state.pending);
}

void Md5Update(Md5State& state, const void* data, std::size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Read before byteCount grows: the number of bytes earlier calls left in `pending`.
    std::size_t used = static_cast<std::size_t>(state.byteCount % 64);
    state.byteCount += size;

    if (used != 0) {
        // Tops up the open block. With 60 bytes pending and 10 given, `take` is 4; the block is
        // then processed, and the other 6 bytes start the next one.
        std::size_t take = 64 - used < size ? 64 - used : size;
        std::memcpy(state.pending + used, bytes, take);
        bytes += take;
        size -= take;
        if (used + take < 64)
            return;
        ProcessBlock(state.words, state.pending);
    }
    // Whole blocks straight from the caller's buffer: no copy for the bulk of a file.
    for (; size >= 64; bytes += 64, size -= 64)
        ProcessBlock(state.words, bytes);
    // Here `pending` holds nothing still needed, so the rest, fewer than 64 bytes, goes to its
    // front.
    if (size != 0)
        std::memcpy(state.pending, bytes, size);
}

Md5Digest Md5Final(Md5State& state) {
    // Saved first, because the Md5Update call below adds the padding to byteCount as well.
    const std::uint64_t bitCount = state.byteCount * 8;
    // One 0x80 byte, then zeros. The longest case is 56 bytes used: 64 of padding and 8 of length
    // make 72.
    unsigned char padding[72] = {0x80};
    std::size_t used = static_cast<std::size_t>(state.byteCount % 64);
    // Pad to 56 bytes modulo 64, then the message length in bits, low byte first.
    std::size_t padLength = used < 56 ? 56 - used : 120 - used;
    // With 3 bytes used, padLength is 53 and the total 64; with 60 used, it is 60 and the total
    // 128, a second block.
    for (int i = 0; i < 8; ++i)
        padding[padLength + i] = static_cast<unsigned char>(bitCount >> (8 * i));
    // The total is now a multiple of 64, so this call processes the last block and leaves nothing
    // pending.
    Md5Update(state, padding, padLength + 8);

    Md5Digest digest;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(state.words[i] >> (8 * j));
    std::memset(&state, 0, sizeof state);
    return digest;
}

std::string Md5ToHex(const Md5Digest& digest) {
    return LowerHex(digest.data(), digest.size());
}

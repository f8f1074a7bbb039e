#pragma once
// MD5 (RFC 1321) over a stream of bytes fed in pieces of any size. Portable: no Windows header,
// so the release tools and the fuzzer build it natively as well.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct Md5State {
    std::uint32_t words[4];
    std::uint64_t byteCount;
    unsigned char pending[64]; // the start of a block not yet complete
};

using Md5Digest = std::array<unsigned char, 16>;

void Md5Init(Md5State& state);
void Md5Update(Md5State& state, const void* data, std::size_t size);
// Pads, gives the 16 digest bytes and clears the state.
Md5Digest Md5Final(Md5State& state);

// The 16 bytes in order as 32 lower-case hexadecimal digits ("%02x" each).
std::string Md5ToHex(const Md5Digest& digest);

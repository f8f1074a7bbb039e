#pragma once
// SHA-256 (FIPS 180-4) over a stream of bytes fed in pieces of any size: the names of the
// content-addressed release layout. Portable: no Windows header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256State {
    std::uint32_t words[8];
    std::uint64_t byteCount;
    unsigned char pending[64]; // the start of a block not yet complete
};

void Sha256Init(Sha256State& state);
void Sha256Update(Sha256State& state, const void* data, std::size_t size);
// Pads and gives the digest as 64 lower-case hexadecimal digits.
std::string Sha256FinalHex(Sha256State& state);

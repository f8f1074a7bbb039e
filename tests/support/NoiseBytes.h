#pragma once
// Bytes that no compressor shrinks and no two seeds share: data whose patches only a reference
// makes small. Header only and portable, so that the native tests use it too.

#include <cstddef>
#include <string>

inline std::string NoiseBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// `bytes` with a few runs of 16 replaced by 48 others: what a rebuilt file looks like. The size
// depends on the original's size only, not on the seed.
inline std::string EditedBytes(std::string bytes, unsigned seed) {
    for (std::size_t at = bytes.size() / 7; at + 64 < bytes.size(); at += bytes.size() / 5 + 1)
        bytes.replace(at, 16, NoiseBytes(48, seed + static_cast<unsigned>(at)));
    return bytes;
}

// `bytes` with a run of 100 replaced every 15000 bytes from 1000 * seed on: a new version of
// noise that a patch from the old one makes small, and that differs from another seed's.
inline std::string ChangedBytes(std::string bytes, unsigned seed) {
    for (std::size_t at = 1000 * seed; at + 100 < bytes.size(); at += 15000)
        bytes.replace(at, 100, NoiseBytes(100, seed + static_cast<unsigned>(at)));
    return bytes;
}

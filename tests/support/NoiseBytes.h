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

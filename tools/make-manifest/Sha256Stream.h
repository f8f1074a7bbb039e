#pragma once
// SHA-256 for the release tool, fed piece by piece: the system's provider in the Windows build
// (the updater's own CSha256), OpenSSL in the native build.

#include <cstddef>
#include <optional>
#include <string>

#include "update/manifest/AsciiText.h"

#ifdef _WIN32
#include "update/trust/Sha256.h"

class CSha256Stream {
public:
    void Update(const void* bytes, std::size_t size) { hash_.Update(bytes, size); }
    std::optional<std::string> FinishHex() { return hash_.FinishHex(); }

private:
    CSha256 hash_;
};
#else
#include <openssl/evp.h>

class CSha256Stream {
public:
    CSha256Stream() : context_(EVP_MD_CTX_new()) {
        ok_ = context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
    }
    ~CSha256Stream() { EVP_MD_CTX_free(context_); }
    CSha256Stream(const CSha256Stream&) = delete;
    CSha256Stream& operator=(const CSha256Stream&) = delete;

    void Update(const void* bytes, std::size_t size) {
        ok_ = ok_ && EVP_DigestUpdate(context_, bytes, size) == 1;
    }
    std::optional<std::string> FinishHex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_, digest, &length) != 1 || length != 32)
            return std::nullopt;
        ok_ = false;
        return LowerHex(digest, length);
    }

private:
    EVP_MD_CTX* context_;
    bool ok_ = false;
};
#endif

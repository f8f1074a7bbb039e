#pragma once
// SHA-256 for the manifest's optional Sha256 of a file: 64 hexadecimal digits, compared ignoring
// letter case. Computed with the processor's SHA instructions where it has them, else through
// the system's hash provider (CNG); under Wine the provider is portable C at about a fifth of
// the instructions' speed.

#include "base/UniqueHandle.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Which code computes a digest. The program always takes `ByProcessor`; the other two force a
// path, so that the tests check both on every machine and the benchmark compares them.
enum class Sha256Engine {
    ByProcessor,     // the SHA instructions where HasSha256Instructions(), else CNG
    ShaInstructions, // the SHA instructions; on a processor without them, no digest at all
    Cng,             // the system's provider
};

// Whether the processor has the SHA extensions and the SSSE3 and SSE4.1 they are used with, as
// CPUID reports them. Read once per process, on the first call from any thread.
bool HasSha256Instructions();

struct BCryptHashTraits {
    using pointer = BCRYPT_HASH_HANDLE;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer hash) { BCryptDestroyHash(hash); }
};
using UniqueBCryptHash = UniqueHandle<BCryptHashTraits>;

// One hash computation: bytes go in piece by piece with Update, in order, and FinishHex ends it.
// Pieces of any size, down to a byte, give the digest of their concatenation; small pieces are
// gathered into 64-byte blocks, so a caller need not batch them. An object is bound to no thread:
// it may be moved to a thread of its own and fed there, as long as one thread at a time uses it
// (hand it over with the usual synchronisation, a queue's lock or a thread's start). Move-only;
// a moved-from object, like one that has failed or finished, gives no digest.
class CSha256 {
public:
    explicit CSha256(Sha256Engine engine = Sha256Engine::ByProcessor);
    ~CSha256();
    CSha256(CSha256&& other) noexcept;
    CSha256& operator=(CSha256&& other) noexcept;
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    // False once the computation has failed (the provider failed, or the instructions were
    // forced on a processor without them) or has finished; the digest is then nothing.
    bool Update(const void* bytes, std::size_t size);
    // The digest in lower-case hexadecimal; ends the computation.
    std::optional<std::string> FinishHex();

    // The code this object computes with: `ShaInstructions` or `Cng`.
    Sha256Engine engine() const { return engine_; }

private:
    Sha256Engine engine_;
    // CNG's computation; none once it has failed or finished.
    UniqueBCryptHash hash_;
    // The instructions' computation: the state after the whole blocks so far, the bytes of the
    // block not yet whole, and the length in bytes.
    bool open_ = false;
    std::uint32_t state_[8] = {};
    unsigned char block_[64] = {};
    std::size_t blockSize_ = 0;
    std::uint64_t length_ = 0;
};

// The digest of a file's contents, or nothing when the file cannot be opened or read. Streamed:
// memory does not depend on the file's size.
std::optional<std::string> GetFileSha256(const std::wstring& path,
                                         Sha256Engine engine = Sha256Engine::ByProcessor);

// Whether the file's digest equals the expected text, ASCII letter case ignored.
bool IsPathSha256Equal(const std::wstring& path, const std::string& expectedSha256);

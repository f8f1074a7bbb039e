#pragma once
// The digests of a copy computed as its bytes are written, so that verifying it never reads it
// again for them (the code signature test still does). The MD5, and the SHA-256 when the entry
// has a Sha256, are taken over the blocks in the order they were written: those that start in a
// copy's first 256 KiB on the writer's own thread (a small file costs no hand-over, which under
// Wine is a few wakes of a thread), every later one on a hashing thread of its own, so that
// hashing overlaps the next network read. At most two blocks wait for that thread; the writer
// waits beyond. A copy that goes on from an earlier try's bytes hashes them first, unless this
// object already holds exactly those; a copy started anew drops what it held.

#include "base/CopyObserver.h"
#include "base/UniqueHandle.h"
#include "update/UpdateTypes.h"
#include "update/manifest/Md5.h"
#include "update/trust/FileDigest.h"
#include "update/trust/Sha256.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CCopyDigest final : public ICopyObserver {
public:
    CCopyDigest();
    // Waits for the hashing thread to finish what it holds, and ends it.
    ~CCopyDigest();
    CCopyDigest(const CCopyDigest&) = delete;
    CCopyDigest& operator=(const CCopyDigest&) = delete;

    // The entry whose copy comes next: its digests, and none held yet.
    void Begin(const UpdateFileEntry& entry);
    // The digests of the copy, when they were taken over exactly its `size` bytes and every
    // hash ran; else nothing, and the caller reads the copy. Ends the copy: asked again, or
    // before any copy began, nothing.
    std::optional<FileDigests> Finish(std::uint64_t size);

    void Restart(const std::wstring& path) override;
    bool Continue(const std::wstring& path, std::uint64_t kept) override;
    void Written(const char* data, std::size_t size) override;

private:
    static constexpr std::size_t kBlockBytes = 256 * 1024;
    // One block being hashed, two waiting.
    static constexpr int kSlots = 3;

    struct Slot {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    // The state of the copy hashed so far; only the hashing thread touches it while blocks wait.
    struct State {
        bool open = false; // a copy's digests are being taken
        bool failed = false;
        Md5State md5{};
        std::optional<CSha256> sha256;
        std::uint64_t bytes = 0; // handed in, whether hashed yet or not
        std::wstring path;       // of the copy, for Continue
    };

    void Reset(bool open);
    void Hash(const char* data, std::size_t size);
    // Hands a block to the hashing thread; false when there is none (it could not start).
    bool Queue(const char* data, std::size_t size);
    // Until the hashing thread holds nothing.
    void Drain();
    static DWORD WINAPI ThreadStart(void* self);
    void HashQueued();

    bool withSha256_ = false;
    State state_;

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    Slot slots_[kSlots];
    int first_ = 0;  // the oldest block queued
    int queued_ = 0; // blocks queued, the one being hashed included
    bool quit_ = false;
    bool threadFailed_ = false;
    UniqueKernelHandle thread_;
};

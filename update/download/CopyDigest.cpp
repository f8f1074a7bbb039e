#include "update/download/CopyDigest.h"

#include <algorithm>
#include <utility>

CCopyDigest::CCopyDigest() = default;

CCopyDigest::~CCopyDigest() {
    if (!thread_)
        return;
    AcquireSRWLockExclusive(&lock_);
    quit_ = true;
    WakeAllConditionVariable(&changed_);
    ReleaseSRWLockExclusive(&lock_);
    WaitForSingleObject(thread_.get(), INFINITE);
}

void CCopyDigest::Begin(const UpdateFileEntry& entry) {
    Drain();
    withSha256_ = !entry.sha256.empty();
    Reset(false);
}

void CCopyDigest::Reset(bool open) {
    state_.open = open;
    state_.failed = false;
    state_.bytes = 0;
    state_.path.clear();
    state_.sha256.reset();
    Md5Init(state_.md5);
    if (open && withSha256_)
        state_.sha256.emplace();
}

void CCopyDigest::Restart(const std::wstring& path) {
    Drain();
    Reset(true);
    state_.path = path;
}

bool CCopyDigest::Continue(const std::wstring& path, std::uint64_t kept) {
    Drain();
    // The bytes this object took as the last try wrote them: the copy goes on from its state.
    if (state_.open && !state_.failed && state_.path == path && state_.bytes == kept)
        return true;
    Reset(true);
    state_.path = path;
    // Shared for reading only, as while it was written: no one changes it while it is hashed.
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        Reset(false);
        return false;
    }
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer.reset(new char[kBlockBytes]);
    for (std::uint64_t left = kept; left > 0;) {
        const DWORD ask = static_cast<DWORD>(std::min<std::uint64_t>(left, kBlockBytes));
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.get(), ask, &got, nullptr) || got != ask) {
            Reset(false);
            return false;
        }
        Hash(buffer.get(), got);
        state_.bytes += got;
        left -= got;
    }
    return !state_.failed;
}

void CCopyDigest::Written(const char* data, std::size_t size) {
    if (!state_.open)
        return;
    while (size > 0) {
        const std::size_t block = std::min(size, kBlockBytes);
        // A copy's first 256 KiB on this thread: a small file costs no hand-over.
        if (state_.bytes < kBlockBytes || !Queue(data, block))
            Hash(data, block);
        state_.bytes += block;
        data += block;
        size -= block;
    }
}

std::optional<FileDigests> CCopyDigest::Finish(std::uint64_t size) {
    Drain();
    std::optional<FileDigests> digests;
    if (state_.open && !state_.failed && state_.bytes == size) {
        std::optional<std::string> sha256 =
            state_.sha256 ? state_.sha256->FinishHex() : std::optional<std::string>("");
        if (sha256)
            digests = FileDigests{Md5ToHex(Md5Final(state_.md5)), std::move(*sha256)};
    }
    Reset(false);
    return digests;
}

void CCopyDigest::Hash(const char* data, std::size_t size) {
    Md5Update(state_.md5, data, size);
    if (state_.sha256 && !state_.sha256->Update(data, size))
        state_.failed = true;
}

bool CCopyDigest::Queue(const char* data, std::size_t size) {
    if (threadFailed_)
        return false;
    if (!thread_) {
        for (Slot& slot : slots_)
            slot.bytes.reset(new char[kBlockBytes]);
        DWORD id = 0;
        thread_.reset(CreateThread(nullptr, 0, &CCopyDigest::ThreadStart, this, 0, &id));
        if (!thread_) {
            threadFailed_ = true;
            return false;
        }
    }
    AcquireSRWLockExclusive(&lock_);
    while (queued_ == kSlots)
        SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    // The slot is free: the hashing thread is done with it and takes no other until woken.
    Slot& slot = slots_[(first_ + queued_) % kSlots];
    ReleaseSRWLockExclusive(&lock_);
    std::copy(data, data + size, slot.bytes.get());
    slot.size = size;
    AcquireSRWLockExclusive(&lock_);
    ++queued_;
    WakeAllConditionVariable(&changed_);
    ReleaseSRWLockExclusive(&lock_);
    return true;
}

void CCopyDigest::Drain() {
    if (!thread_)
        return;
    AcquireSRWLockExclusive(&lock_);
    while (queued_ > 0)
        SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock_);
}

DWORD WINAPI CCopyDigest::ThreadStart(void* self) {
    static_cast<CCopyDigest*>(self)->HashQueued();
    return 0;
}

void CCopyDigest::HashQueued() {
    AcquireSRWLockExclusive(&lock_);
    for (;;) {
        while (queued_ == 0 && !quit_)
            SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        if (queued_ == 0)
            break;
        const Slot& slot = slots_[first_];
        ReleaseSRWLockExclusive(&lock_);
        // The writer touches the state only once the queue is empty (Drain).
        Hash(slot.bytes.get(), slot.size);
        AcquireSRWLockExclusive(&lock_);
        first_ = (first_ + 1) % kSlots;
        --queued_;
        WakeAllConditionVariable(&changed_);
    }
    ReleaseSRWLockExclusive(&lock_);
}

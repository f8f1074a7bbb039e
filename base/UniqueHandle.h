#pragma once
// Move-only owners of Windows handles: one traits type per close function, so a handle is
// closed exactly once on every path and never copied. Here the template and the owners of
// kernel objects, files, views and searches; the rooms that use other handles declare their
// owners beside them (WinINet's in update/net/HttpRequest.h, CryptoAPI's in
// update/trust/TrustHandles.h, GDI's and COM's in ui/toolkit/Handles.h).

#include <windows.h>

#include <utility>

template <typename Traits> class UniqueHandle {
public:
    using pointer = typename Traits::pointer;

    UniqueHandle() = default;
    explicit UniqueHandle(pointer value) : value_(value) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    pointer get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::Invalid(); }

    pointer release() { return std::exchange(value_, Traits::Invalid()); }

    void reset(pointer value = Traits::Invalid()) {
        const pointer old = std::exchange(value_, value);
        if (old != Traits::Invalid())
            Traits::Close(old);
    }

private:
    pointer value_ = Traits::Invalid();
};

// Threads, processes, events: null when absent.
struct KernelHandleTraits {
    using pointer = HANDLE;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { CloseHandle(h); }
};
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;

// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null.
struct FileHandleTraits {
    using pointer = HANDLE;
    static pointer Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(pointer h) { CloseHandle(h); }
};
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;

// Views of a file mapping: unmapped once. The mapping itself is a kernel handle.
struct MappedViewTraits {
    using pointer = void*;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer view) { UnmapViewOfFile(view); }
};
using UniqueMappedView = UniqueHandle<MappedViewTraits>;

// FindFirstFileW reports failure as INVALID_HANDLE_VALUE too.
struct FindHandleTraits {
    using pointer = HANDLE;
    static pointer Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(pointer h) { FindClose(h); }
};
using UniqueFindHandle = UniqueHandle<FindHandleTraits>;

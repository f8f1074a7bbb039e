#pragma once
// Move-only owners of Windows handles: one traits type per close function, so a handle is
// closed exactly once on every path and never copied. Every owner the program uses is here.

#include <windows.h>
#include <wincrypt.h>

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

// CryptoAPI objects: certificate stores, certificates, chains and messages.
struct CertStoreTraits {
    using pointer = HCERTSTORE;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { CertCloseStore(h, 0); }
};
using UniqueCertStore = UniqueHandle<CertStoreTraits>;

struct CertificateTraits {
    using pointer = PCCERT_CONTEXT;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { CertFreeCertificateContext(h); }
};
using UniqueCertificate = UniqueHandle<CertificateTraits>;

struct CertChainTraits {
    using pointer = PCCERT_CHAIN_CONTEXT;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { CertFreeCertificateChain(h); }
};
using UniqueCertChain = UniqueHandle<CertChainTraits>;

struct CryptMessageTraits {
    using pointer = HCRYPTMSG;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { CryptMsgClose(h); }
};
using UniqueCryptMessage = UniqueHandle<CryptMessageTraits>;

// FindFirstFileW reports failure as INVALID_HANDLE_VALUE too.
struct FindHandleTraits {
    using pointer = HANDLE;
    static pointer Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(pointer h) { FindClose(h); }
};
using UniqueFindHandle = UniqueHandle<FindHandleTraits>;

// GDI objects (fonts, bitmaps, regions, brushes), memory device contexts and icons.
template <typename T> struct GdiObjectTraits {
    using pointer = T;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { DeleteObject(h); }
};
using UniqueFont = UniqueHandle<GdiObjectTraits<HFONT>>;
using UniqueBitmap = UniqueHandle<GdiObjectTraits<HBITMAP>>;
using UniqueRegion = UniqueHandle<GdiObjectTraits<HRGN>>;
using UniqueBrush = UniqueHandle<GdiObjectTraits<HBRUSH>>;

struct MemoryDCTraits {
    using pointer = HDC;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { DeleteDC(h); }
};
using UniqueMemoryDC = UniqueHandle<MemoryDCTraits>;

struct IconTraits {
    using pointer = HICON;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer h) { DestroyIcon(h); }
};
using UniqueIcon = UniqueHandle<IconTraits>;

// A COM interface pointer, released once.
template <typename T> struct ComTraits {
    using pointer = T*;
    static pointer Invalid() { return nullptr; }
    static void Close(pointer p) { p->Release(); }
};
template <typename T> using UniqueCom = UniqueHandle<ComTraits<T>>;

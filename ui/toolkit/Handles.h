#pragma once
// Move-only owners of Windows handles, one template per close function, and scopes that undo a
// GDI state change when they end.

#include <windows.h>

#include <utility>

namespace DuiLib {

// Owns a handle of type T closed by Close(T); Invalid is the value that owns nothing.
template <typename T, void (*Close)(T), T Invalid = T{}> class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(T handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    T get() const { return handle_; }
    explicit operator bool() const { return handle_ != Invalid; }
    T release() { return std::exchange(handle_, Invalid); }
    void reset(T handle = Invalid) {
        const T old = std::exchange(handle_, handle);
        if (old != Invalid)
            Close(old);
    }

private:
    T handle_ = Invalid;
};

namespace detail {
template <typename T> void DeleteGdiObject(T object) {
    DeleteObject(object);
}
inline void DeleteMemoryDC(HDC dc) {
    DeleteDC(dc);
}
inline void DestroyIconHandle(HICON icon) {
    DestroyIcon(icon);
}
template <typename T> void ReleaseComObject(T* object) {
    object->Release();
}
} // namespace detail

template <typename T> using UniqueGdiObject = UniqueHandle<T, detail::DeleteGdiObject<T>>;
using UniqueFont = UniqueGdiObject<HFONT>;
using UniqueBitmap = UniqueGdiObject<HBITMAP>;
using UniqueRegion = UniqueGdiObject<HRGN>;
using UniqueBrush = UniqueGdiObject<HBRUSH>;
using UniqueMemoryDC = UniqueHandle<HDC, detail::DeleteMemoryDC>;
using UniqueIcon = UniqueHandle<HICON, detail::DestroyIconHandle>;
template <typename T> using UniqueCom = UniqueHandle<T*, detail::ReleaseComObject<T>>;

// A window's device context from GetDC, released to that window.
class WindowDC {
public:
    explicit WindowDC(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDC() {
        if (dc_)
            ReleaseDC(window_, dc_);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// BeginPaint ... EndPaint.
class PaintScope {
public:
    explicit PaintScope(HWND window) : window_(window) { dc_ = BeginPaint(window, &paint_); }
    ~PaintScope() { EndPaint(window_, &paint_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    HDC dc() const { return dc_; }
    const RECT& rect() const { return paint_.rcPaint; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// Selects an object into a DC and puts the previous one back.
class SelectScope {
public:
    SelectScope(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~SelectScope() {
        if (previous_)
            SelectObject(dc_, previous_);
    }
    SelectScope(const SelectScope&) = delete;
    SelectScope& operator=(const SelectScope&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// SaveDC ... RestoreDC, for clip regions and text settings.
class SavedDCState {
public:
    explicit SavedDCState(HDC dc) : dc_(dc), state_(SaveDC(dc)) {}
    ~SavedDCState() {
        if (state_)
            RestoreDC(dc_, state_);
    }
    SavedDCState(const SavedDCState&) = delete;
    SavedDCState& operator=(const SavedDCState&) = delete;

private:
    HDC dc_;
    int state_;
};

} // namespace DuiLib

#pragma once
// Move-only owners of Windows handles, one template per close function, and scopes that undo a
// GDI state change when they end.

#include "base/UniqueHandle.h"

#include <windows.h>

#include <utility>

namespace WindowKit {

// Owns a handle of type T closed by Close(T); Invalid is the value that owns nothing. The
// program's one handle owner, with a close function in place of a traits type.
template <typename T, void (*CloseFunction)(T), T InvalidValue> struct FunctionCloseTraits {
    using pointer = T;
    static T Invalid() { return InvalidValue; }
    static void Close(T handle) { CloseFunction(handle); }
};
template <typename T, void (*Close)(T), T Invalid = T{}>
using UniqueHandle = ::UniqueHandle<FunctionCloseTraits<T, Close, Invalid>>;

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

} // namespace WindowKit

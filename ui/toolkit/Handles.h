#pragma once
// The owners of GDI objects and COM interfaces (the template is base/UniqueHandle.h's), and
// scopes that undo a GDI state change when they end.

#include "base/UniqueHandle.h"

#include <windows.h>

#include <utility>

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

namespace WindowKit {

// The toolkit's names for them.
using ::UniqueBitmap;
using ::UniqueBrush;
using ::UniqueCom;
using ::UniqueFont;
using ::UniqueIcon;
using ::UniqueMemoryDC;
using ::UniqueRegion;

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

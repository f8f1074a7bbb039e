#pragma once
// Drawing primitives of the toolkit: colours, borders, images from the program's resources
// (decoded once by GDI+, scaled here and blended by GDI with their alpha) and plain text (GDI,
// so a font face the machine lacks falls back instead of drawing nothing).

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/Handles.h"
#include "ui/toolkit/ImageAttributes.h"

namespace WindowKit {

// A decoded image: its pixels as decoded (0xAARRGGBB, top row first) and a premultiplied
// 32-bit DIB of them for AlphaBlend.
struct TImageInfo {
    int width = 0;
    int height = 0;
    std::vector<DWORD> pixels;
    UniqueBitmap bitmap;
    const DWORD* premultiplied = nullptr; // the DIB's bits
};

// A top-down 32-bit DIB section; `bits` receives its pixels. Null on failure.
UniqueBitmap CreateDib(int width, int height, DWORD*& bits);

// Loads image resource `name` of `module`: a decimal name N is resource number N, any other
// name a named resource. An empty type or "0" tries the types "PNG", "JPG", "GIF" and "TGA" in
// turn. Null when there is no such resource or it does not decode.
std::unique_ptr<TImageInfo> LoadImageResource(HMODULE module, const std::wstring& name,
                                              const std::wstring& type);

// 0xAARRGGBB with an alpha of 0 means opaque.
inline BYTE ColorAlpha(DWORD argb) {
    const BYTE alpha = static_cast<BYTE>(argb >> 24);
    return alpha == 0 ? 255 : alpha;
}
inline COLORREF ToColorRef(DWORD argb) {
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

void FillColor(HDC dc, const RECT& rect, DWORD argb);
// A frame of `size` pixels drawn inside the rectangle.
void DrawBorder(HDC dc, const RECT& rect, DWORD argb, int size);
// Draws the image over `rect` as the attributes say: the source part (all of it by default),
// nine-sliced when corners are given, else stretched. A piece drawn at its own size keeps its
// exact pixels; a stretched one is sampled bilinearly from its own source pixels only, so no
// colour bleeds across a seam. Only `paint` is touched.
void DrawImage(HDC dc, const TImageInfo& image, const RECT& rect, const RECT& paint,
               const ImageAttributes& attributes);
// Plain text with DT_* flags (never prefix processing), in the colour given.
void DrawPlainText(HDC dc, HFONT font, RECT& rect, const std::wstring& text, DWORD argb,
                   UINT style);

} // namespace WindowKit

/*
 * Loads images from resources and draws colours, images and text into a device context.
 * LoadImageResource finds the data and Decode turns it into straight pixels plus a premultiplied
 * DIB; DrawImage later slices the target, copies the pieces that keep their size and passes the
 * others through Resample. Both routes end in Blend, which needs premultiplied pixels, so Resample
 * reads and writes that form too. Rows run from the top down in all these buffers, without
 * padding, so pixel (x, y) is at y * width + x.
 */
#include "ui/toolkit/RenderEngine.h"

#include <shlwapi.h>

#include <cwctype>

#include "ui/toolkit/Handles.h"

namespace WindowKit {

namespace {

// A resource name as FindResource takes it: a decimal text names a resource number.
const wchar_t* ResourceName(const std::wstring& name) {
    // Five digits are enough for the largest resource number, 65535. "101" and "00101" both give
    // number 101, while "0" and "70000" fall outside the range and stay names. When text is
    // returned it points into the argument, which must outlive the result.
    if (name.empty() || name.size() > 5)
        return name.c_str();
    unsigned value = 0;
    for (wchar_t c : name) {
        if (!std::iswdigit(c))
            return name.c_str();
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    return value >= 1 && value <= 0xFFFF ? MAKEINTRESOURCEW(value) : name.c_str();
}


DWORD Premultiply(DWORD argb) {
    const DWORD a = argb >> 24;
    if (a == 255)
        return argb;
    // Adding 127 rounds to the nearest value instead of down: a channel of 200 at alpha 128 gives
    // 25727 / 255 = 100. An alpha of 0 clears the colour channels as well, since 127 / 255 is 0.
    const auto scale = [a](DWORD c) { return (c * a + 127) / 255; };
    return (a << 24) | (scale((argb >> 16) & 0xFF) << 16) | (scale((argb >> 8) & 0xFF) << 8) |
           scale(argb & 0xFF);
}

std::unique_ptr<TImageInfo> Decode(const void* data, DWORD size) {
    UniqueCom<IStream> stream(SHCreateMemStream(static_cast<const BYTE*>(data), size));
    if (!stream)
        return nullptr;
    // GDI+ must be started by now, and it may go on reading the stream for as long as the bitmap
    // lives. The bitmap is declared after the stream, so it is destroyed first on every return.
    std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.get()));
    if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    auto image = std::make_unique<TImageInfo>();
    image->width = static_cast<int>(decoded->GetWidth());
    image->height = static_cast<int>(decoded->GetHeight());
    if (image->width <= 0 || image->height <= 0)
        return nullptr;
    // Copied out, so the image depends neither on the stream nor on the decoder.
    image->pixels.resize(static_cast<size_t>(image->width) * image->height);
    // ImageLockModeUserInputBuf makes GDI+ write into the buffer described here instead of
    // allocating its own. The stride is exactly width * 4 because the vector has no row padding,
    // and GDI+ converts whatever format the file had to 32-bit ARGB.
    Gdiplus::BitmapData locked{};
    locked.Width = image->width;
    locked.Height = image->height;
    locked.Stride = image->width * 4;
    locked.PixelFormat = PixelFormat32bppARGB;
    locked.Scan0 = image->pixels.data();
    Gdiplus::Rect all(0, 0, image->width, image->height);
    if (decoded->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                          PixelFormat32bppARGB, &locked) != Gdiplus::Ok)
        return nullptr;
    decoded->UnlockBits(&locked);
    DWORD* bits = nullptr;
    image->bitmap = CreateDib(image->width, image->height, bits);
    if (!bits)
        return nullptr;
    for (size_t i = 0; i < image->pixels.size(); ++i)
        bits[i] = Premultiply(image->pixels[i]);
    // This pointer refers to memory owned by the DIB, so it is valid only while image->bitmap
    // lives.
    image->premultiplied = bits;
    return image;
}

// Bilinear samples of `source` (a part of the image) stretched over a destination of
// `destWidth` x `destHeight`, for the destination pixels of `part` (relative to it).
void Resample(const TImageInfo& image, const RECT& source, int destWidth, int destHeight,
              const RECT& part, DWORD* out) {
    const int sw = source.right - source.left, sh = source.bottom - source.top;
    // Maps the centre of a destination pixel to the source, giving two neighbours and the weight f
    // of the second in 256ths. Stretching 2 pixels to 4 gives u = -64, 64, 192 and 320, held to 0,
    // 64, 192 and 256: the outer pixels copy the source edges and the inner ones mix at 64 and
    // 192. At the last source pixel i1 equals i0, so nothing outside the part is read.
    const auto axis = [](int d, int destSize, LONG from, int size, int& i0, int& i1, int& f) {
        // Fixed point with 8 fraction bits; held inside the source part.
        long long u = ((2LL * d + 1) * size * 256) / (2LL * destSize) - 128;
        if (u < 0)
            u = 0;
        const long long last = (size - 1) * 256LL;
        if (u > last)
            u = last;
        i0 = from + static_cast<int>(u >> 8);
        i1 = i0 + (i0 < from + size - 1 ? 1 : 0);
        f = static_cast<int>(u & 0xFF);
    };
    const int partWidth = part.right - part.left;
    std::vector<int> x0(partWidth), x1(partWidth), fx(partWidth);
    for (int x = 0; x < partWidth; ++x)
        axis(part.left + x, destWidth, source.left, sw, x0[x], x1[x], fx[x]);
    for (int y = part.top; y < part.bottom; ++y) {
        int y0, y1, fy;
        axis(y, destHeight, source.top, sh, y0, y1, fy);
        const DWORD* row0 = image.premultiplied + static_cast<size_t>(y0) * image.width;
        const DWORD* row1 = image.premultiplied + static_cast<size_t>(y1) * image.width;
        for (int x = 0; x < partWidth; ++x) {
            const DWORD p00 = row0[x0[x]], p01 = row0[x1[x]], p10 = row1[x0[x]], p11 = row1[x1[x]];
            DWORD result = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const int c00 = (p00 >> shift) & 0xFF, c01 = (p01 >> shift) & 0xFF,
                          c10 = (p10 >> shift) & 0xFF, c11 = (p11 >> shift) & 0xFF;
                const int top = c00 * (256 - fx[x]) + c01 * fx[x];
                const int bottom = c10 * (256 - fx[x]) + c11 * fx[x];
                // The two weights multiply to a total of 65536, so shifting by 16 restores the 0
                // to 255 range and 1 << 15 rounds to nearest. Mixing premultiplied channels keeps
                // the hidden colour of transparent pixels from tinting the edges.
                const int c = (top * (256 - fy) + bottom * fy + (1 << 15)) >> 16;
                result |= static_cast<DWORD>(c) << shift;
            }
            *out++ = result;
        }
    }
}

void Blend(HDC dc, const RECT& at, HDC source, int sx, int sy) {
    // AC_SRC_ALPHA takes the alpha of each pixel and expects premultiplied colours; the constant
    // 255 adds no further fading. Source and destination sizes are equal, so GDI does no scaling
    // of its own.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    GdiAlphaBlend(dc, at.left, at.top, at.right - at.left, at.bottom - at.top, source, sx, sy,
                  at.right - at.left, at.bottom - at.top, blend);
}

} // namespace

UniqueBitmap CreateDib(int width, int height, DWORD*& bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, matching the row order that Decode and Resample
    // write.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* raw = nullptr;
    UniqueBitmap dib(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &raw, nullptr, 0));
    // Set on failure too, so callers can test the pointer alone.
    bits = dib ? static_cast<DWORD*>(raw) : nullptr;
    return dib;
}

std::unique_ptr<TImageInfo> LoadImageResource(HMODULE module, const std::wstring& name,
                                              const std::wstring& type) {
    if (name.empty())
        return nullptr;
    static const wchar_t* const defaultTypes[] = {L"PNG", L"JPG", L"GIF", L"TGA"};
    const bool anyType = type.empty() || type == L"0";
    for (const wchar_t* candidate : defaultTypes) {
        // A given type is tried once, on the first pass, and the check at the end of the loop then
        // stops the search.
        const wchar_t* resourceType = anyType ? candidate : type.c_str();
        HRSRC found = FindResourceW(module, ResourceName(name), resourceType);
        if (found) {
            const HGLOBAL loaded = LoadResource(module, found);
            const void* data = loaded ? LockResource(loaded) : nullptr;
            const DWORD size = SizeofResource(module, found);
            // The first resource found decides the result: if it does not decode, the remaining
            // types are not tried.
            return data && size ? Decode(data, size) : nullptr;
        }
        if (!anyType)
            break;
    }
    return nullptr;
}

void FillColor(HDC dc, const RECT& rect, DWORD argb) {
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    // Opaque colours go through GDI; only translucent ones need a GDI+ brush. An argb of
    // 0x00FF0000 counts as opaque red here, not as invisible.
    const BYTE alpha = ColorAlpha(argb);
    if (alpha == 255) {
        UniqueBrush brush(CreateSolidBrush(ToColorRef(argb)));
        FillRect(dc, &rect, brush.get());
        return;
    }
    Gdiplus::Graphics graphics(dc);
    Gdiplus::SolidBrush brush(
        Gdiplus::Color(alpha, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
    graphics.FillRectangle(&brush, static_cast<INT>(rect.left), static_cast<INT>(rect.top),
                           static_cast<INT>(rect.right - rect.left),
                           static_cast<INT>(rect.bottom - rect.top));
}

void DrawBorder(HDC dc, const RECT& rect, DWORD argb, int size) {
    if (size <= 0)
        return;
    FillColor(dc, RECT{rect.left, rect.top, rect.right, rect.top + size}, argb);
    FillColor(dc, RECT{rect.left, rect.bottom - size, rect.right, rect.bottom}, argb);
    // The side strips leave out the rows of the top and bottom strips, so a translucent colour is
    // not blended twice in the corners.
    FillColor(dc, RECT{rect.left, rect.top + size, rect.left + size, rect.bottom - size}, argb);
    FillColor(dc, RECT{rect.right - size, rect.top + size, rect.right, rect.bottom - size}, argb);
}

void DrawImage(HDC dc, const TImageInfo& image, const RECT& rect, const RECT& paint,
               const ImageAttributes& attributes) {
    RECT clip;
    if (!image.premultiplied || !IntersectRect(&clip, &rect, &paint))
        return;
    const RECT source = ResolveSource(attributes, image.width, image.height);
    UniqueMemoryDC imageDC(CreateCompatibleDC(dc));
    if (!imageDC)
        return;
    SelectScope selectImage(imageDC.get(), image.bitmap.get());
    for (const ImagePiece& piece : SliceImage(rect, source, attributes.corner)) {
        RECT visible;
        if (!IntersectRect(&visible, &piece.dest, &clip))
            continue;
        const int dw = piece.dest.right - piece.dest.left, dh = piece.dest.bottom - piece.dest.top;
        const int sw = piece.source.right - piece.source.left,
                  sh = piece.source.bottom - piece.source.top;
        if (dw == sw && dh == sh) {
            // The source origin moves by as much as clipping cut off: a piece at 20 that is
            // visible from 25, with its source at 4, is read from 9.
            Blend(dc, visible, imageDC.get(), piece.source.left + visible.left - piece.dest.left,
                  piece.source.top + visible.top - piece.dest.top);
            continue;
        }
        // Only the visible part of the stretched piece is computed.
        const RECT part{visible.left - piece.dest.left, visible.top - piece.dest.top,
                        visible.right - piece.dest.left, visible.bottom - piece.dest.top};
        DWORD* bits = nullptr;
        UniqueBitmap scaled = CreateDib(part.right - part.left, part.bottom - part.top, bits);
        UniqueMemoryDC scaledDC(CreateCompatibleDC(dc));
        if (!bits || !scaledDC)
            continue;
        // The sampling positions come from the full piece size, dw by dh, and only the range
        // computed is limited to the part. A partial repaint therefore gives the same pixels as a
        // full one.
        Resample(image, piece.source, dw, dh, part, bits);
        // Declared last so that it ends first: a bitmap cannot be deleted while it is selected
        // into a DC.
        SelectScope selectScaled(scaledDC.get(), scaled.get());
        Blend(dc, visible, scaledDC.get(), 0, 0);
    }
}

void DrawPlainText(HDC dc, HFONT font, RECT& rect, const std::wstring& text, DWORD argb,
                   UINT style) {
    // Font, background mode and text colour are changed below; the saved state keeps those changes
    // from reaching the caller's later drawing.
    SavedDCState state(dc);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ToColorRef(argb));
    // The rectangle is not const because DrawTextW writes the measured size into it when the style
    // has DT_CALCRECT. DT_NOPREFIX keeps an ampersand in the text as a plain character.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, style | DT_NOPREFIX);
}

} // namespace WindowKit

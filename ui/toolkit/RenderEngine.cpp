#include "ui/toolkit/RenderEngine.h"

#include <shlwapi.h>

#include <cwctype>

#include "ui/toolkit/Handles.h"

namespace DuiLib {

namespace {

// A resource name as FindResource takes it: a decimal text names a resource number.
const wchar_t* ResourceName(const std::wstring& name) {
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

std::unique_ptr<TImageInfo> Decode(const void* data, DWORD size) {
    UniqueCom<IStream> stream(SHCreateMemStream(static_cast<const BYTE*>(data), size));
    if (!stream)
        return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.get()));
    if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    auto image = std::make_unique<TImageInfo>();
    image->width = static_cast<int>(decoded->GetWidth());
    image->height = static_cast<int>(decoded->GetHeight());
    if (image->width <= 0 || image->height <= 0)
        return nullptr;
    // Copied out, so the image depends neither on the stream nor on the decoder's buffer.
    image->pixels.resize(static_cast<size_t>(image->width) * image->height);
    Gdiplus::BitmapData data_{};
    data_.Width = image->width;
    data_.Height = image->height;
    data_.Stride = image->width * 4;
    data_.PixelFormat = PixelFormat32bppARGB;
    data_.Scan0 = image->pixels.data();
    Gdiplus::Rect all(0, 0, image->width, image->height);
    if (decoded->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                          PixelFormat32bppARGB, &data_) != Gdiplus::Ok)
        return nullptr;
    decoded->UnlockBits(&data_);
    image->bitmap = std::make_unique<Gdiplus::Bitmap>(image->width, image->height,
                                                      image->width * 4, PixelFormat32bppARGB,
                                                      reinterpret_cast<BYTE*>(image->pixels.data()));
    if (image->bitmap->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    return image;
}

} // namespace

std::unique_ptr<TImageInfo> LoadImageResource(HMODULE module, const std::wstring& name,
                                              const std::wstring& type) {
    if (name.empty())
        return nullptr;
    static const wchar_t* const defaultTypes[] = {L"PNG", L"JPG", L"GIF", L"TGA"};
    const bool anyType = type.empty() || type == L"0";
    for (const wchar_t* candidate : defaultTypes) {
        const wchar_t* resourceType = anyType ? candidate : type.c_str();
        HRSRC found = FindResourceW(module, ResourceName(name), resourceType);
        if (found) {
            const HGLOBAL loaded = LoadResource(module, found);
            const void* data = loaded ? LockResource(loaded) : nullptr;
            const DWORD size = SizeofResource(module, found);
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
    const BYTE alpha = ColorAlpha(argb);
    if (alpha == 255) {
        UniqueBrush brush(CreateSolidBrush(ToColorRef(argb)));
        FillRect(dc, &rect, brush.get());
        return;
    }
    Gdiplus::Graphics graphics(dc);
    Gdiplus::SolidBrush brush(Gdiplus::Color(alpha, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF,
                                             argb & 0xFF));
    graphics.FillRectangle(&brush, static_cast<INT>(rect.left), static_cast<INT>(rect.top),
                           static_cast<INT>(rect.right - rect.left),
                           static_cast<INT>(rect.bottom - rect.top));
}

void DrawBorder(HDC dc, const RECT& rect, DWORD argb, int size) {
    if (size <= 0)
        return;
    FillColor(dc, RECT{rect.left, rect.top, rect.right, rect.top + size}, argb);
    FillColor(dc, RECT{rect.left, rect.bottom - size, rect.right, rect.bottom}, argb);
    FillColor(dc, RECT{rect.left, rect.top + size, rect.left + size, rect.bottom - size}, argb);
    FillColor(dc, RECT{rect.right - size, rect.top + size, rect.right, rect.bottom - size}, argb);
}

void DrawImage(HDC dc, const TImageInfo& image, const RECT& rect, const RECT& paint,
               const ImageAttributes& attributes) {
    RECT clip;
    if (!image.bitmap || !IntersectRect(&clip, &rect, &paint))
        return;
    const RECT source = ResolveSource(attributes, image.width, image.height);
    Gdiplus::Graphics graphics(dc);
    graphics.SetClip(Gdiplus::Rect(clip.left, clip.top, clip.right - clip.left,
                                   clip.bottom - clip.top));
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeBilinear);
    // Pixel centres line up, so a piece drawn at its own size keeps its exact pixels.
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    Gdiplus::ImageAttributes wrap;
    // Stretched pieces sample only their own pixels, not their neighbours across the seam.
    wrap.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    for (const ImagePiece& piece : SliceImage(rect, source, attributes.corner)) {
        const Gdiplus::Rect dest(piece.dest.left, piece.dest.top,
                                 piece.dest.right - piece.dest.left,
                                 piece.dest.bottom - piece.dest.top);
        graphics.DrawImage(image.bitmap.get(), dest, piece.source.left, piece.source.top,
                           piece.source.right - piece.source.left,
                           piece.source.bottom - piece.source.top, Gdiplus::UnitPixel, &wrap);
    }
}

void DrawPlainText(HDC dc, HFONT font, RECT& rect, const std::wstring& text, DWORD argb,
                   UINT style) {
    SavedDCState state(dc);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ToColorRef(argb));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, style | DT_NOPREFIX);
}

} // namespace DuiLib

#pragma once
// Image strings as controls carry them, and the geometry of drawing one. Pure functions, so a
// table of strings and rectangles can test them.
//
// An image string is either a plain resource name ("102") or a list of attributes in quotes:
//   res='101'           the resource name (`file` is taken as a synonym)
//   restype='PNG'       the resource type; empty or '0' tries PNG, JPG, GIF and TGA
//   source='l,t,r,b'    the part of the image to draw, in pixels (or per cent, below)
//   sourcepersent='true' the source is in per cent of the image's width and height
//   corner='l,t,r,b'    nine-slice insets: the corners keep their size, the edges stretch
//                       along one axis and the middle along both
// Unknown attributes and malformed values are ignored. A modifier string uses the same
// attributes and is applied on top of the image string.

#include <windows.h>

#include <string>
#include <vector>

namespace WindowKit {

struct ImageAttributes {
    std::wstring name;
    std::wstring type;
    bool hasSource = false;
    RECT source{};
    bool sourcePersent = false;
    RECT corner{};
};

ImageAttributes ParseImageAttributes(const std::wstring& image,
                                     const std::wstring& modifier = std::wstring());

// The source part in pixels of an image of the given size, clipped to the image.
RECT ResolveSource(const ImageAttributes& attributes, int imageWidth, int imageHeight);

struct ImagePiece {
    RECT dest;
    RECT source;
};
// The pieces that draw `source` over `dest` with the corner insets (all zero: one piece).
// Insets larger than the source or the destination shrink to fit; empty pieces are left out.
std::vector<ImagePiece> SliceImage(const RECT& dest, const RECT& source, const RECT& corner);

} // namespace WindowKit

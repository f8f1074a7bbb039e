#!/usr/bin/env python3
"""Draws the updater's pictures and writes them into resources/.

    python3 tools/make-artwork.py

The PNG files and the icon are committed, so the build never runs this; change a colour or a
shape here and run it again. Plain Python (zlib only): shapes are sampled 4 x 4 times per pixel
for smooth edges. Sizes and cell layouts are fixed by the windows that use the pictures:

  101  40 x 10   four 10 x 10 cells (normal, hot, pushed, disabled) of the close/stop cross
  102  253 x 253 white panel, light grey caption band, grey border (nine-sliced by the windows)
  105  168 x 6   blue progress fill
  106  150 x 26  translucent white highlight that slides over the fill
  107  332 x 30  four 83 x 30 cells of the orange button (normal, hot, pushed, disabled)
  109  21 x 19   round caption logo
  Updater.ico    the window icon, 16, 24, 32, 48 and 64 pixels
"""

import math
import os
import struct
import zlib

SUPERSAMPLE = 4
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")

# Palette
WHITE = (255, 255, 255)
BAND = (241, 243, 246)
BAND_LINE = (223, 227, 233)
BORDER = (190, 196, 205)
BLUE_TOP = (77, 163, 245)
BLUE_BOTTOM = (30, 120, 216)
LOGO_TOP = (64, 152, 240)
LOGO_BOTTOM = (22, 104, 204)
ORANGE = ((247, 156, 64), (238, 128, 24))      # top and bottom of each button cell
ORANGE_HOT = ((250, 182, 110), (246, 158, 66))
ORANGE_PUSHED = ((228, 124, 30), (214, 108, 16))
GREY_DISABLED = ((202, 205, 210), (186, 189, 194))
CROSS = ((130, 137, 148), (232, 86, 64), (190, 58, 44), (205, 209, 214))


class Canvas:
    """RGBA pixels, not premultiplied; shapes are composited source-over."""

    def __init__(self, width, height, background=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [list(background) for _ in range(width * height)]

    def blend(self, x, y, color, coverage):
        r, g, b, a = color
        a = a * coverage / 255.0
        if a <= 0:
            return
        dst = self.pixels[y * self.width + x]
        da = dst[3] / 255.0
        out_a = a + da * (1 - a)
        for i, c in enumerate((r, g, b)):
            dst[i] = (c * a + dst[i] * da * (1 - a)) / out_a
        dst[3] = out_a * 255.0

    def fill(self, inside, color, box=None):
        """Fills the points where inside(x, y) holds; color(x, y) gives RGBA there."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        n = SUPERSAMPLE
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                hits = 0
                for sy in range(n):
                    for sx in range(n):
                        if inside(x + (sx + 0.5) / n, y + (sy + 0.5) / n):
                            hits += 1
                if hits:
                    self.blend(x, y, color(x + 0.5, y + 0.5), hits / (n * n))

    def rows(self):
        for y in range(self.height):
            row = self.pixels[y * self.width:(y + 1) * self.width]
            yield [tuple(max(0, min(255, int(round(v)))) for v in p) for p in row]


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def vertical(top, bottom, y0, y1, alpha=255):
    def color(x, y):
        t = 0 if y1 <= y0 else min(1.0, max(0.0, (y - y0) / (y1 - y0)))
        return mix(top, bottom, t) + (alpha,)
    return color


def solid(rgb, alpha=255):
    return lambda x, y: tuple(rgb) + (alpha,)


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(ax, ay, bx, by, half_width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half_width ** 2
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


# --- the pictures ---------------------------------------------------------------------------

def close_strip():
    canvas = Canvas(40, 10)
    for cell, rgb in enumerate(CROSS):
        ox = cell * 10
        cross = union(segment(ox + 2.2, 2.2, ox + 7.8, 7.8, 0.85),
                      segment(ox + 7.8, 2.2, ox + 2.2, 7.8, 0.85))
        canvas.fill(cross, solid(rgb), (ox, 0, ox + 10, 10))
    return canvas


def background():
    size = 253
    band_bottom = 34  # rows 1..33 band, row 34 its lower line, white from 35
    canvas = Canvas(size, size, WHITE + (255,))
    canvas.fill(lambda x, y: 0 < x < size - 1 and 0 < y < band_bottom, solid(BAND),
                (1, 1, size - 1, band_bottom))
    canvas.fill(lambda x, y: True, solid(BAND_LINE), (1, band_bottom, size - 1, band_bottom + 1))
    frame = lambda x, y: x < 1 or y < 1 or x > size - 1 or y > size - 1
    canvas.fill(frame, solid(BORDER))
    return canvas


def progress_fill():
    canvas = Canvas(168, 6)
    canvas.fill(lambda x, y: True, vertical(BLUE_TOP, BLUE_BOTTOM, 0, 6))
    return canvas


def progress_highlight():
    width, height = 150, 26
    canvas = Canvas(width, height)
    for x in range(width):
        # A soft band, brightest in its middle, fading out towards both ends.
        shade = math.sin(math.pi * (x + 0.5) / width) ** 2
        for y in range(height):
            top = 1.0 - 0.35 * (y / (height - 1))
            canvas.pixels[y * width + x] = [255, 255, 255, 150 * shade * top]
    return canvas


def button_strip():
    canvas = Canvas(332, 30)
    for cell, (top, bottom) in enumerate((ORANGE, ORANGE_HOT, ORANGE_PUSHED, GREY_DISABLED)):
        ox = cell * 83
        shape = rounded_rect(ox + 0.5, 0.5, ox + 82.5, 29.5, 4)
        canvas.fill(shape, vertical(top, bottom, 0, 30), (ox, 0, ox + 83, 30))
    return canvas


def logo(canvas, ox, oy, size):
    """The round logo: a blue disc with a white upward arrow over a bar, in a size x size box."""
    s = size / 19.0
    cx, cy, r = ox + size / 2.0, oy + size / 2.0, size / 2.0 - 0.3
    canvas.fill(circle(cx, cy, r), vertical(LOGO_TOP, LOGO_BOTTOM, oy, oy + size),
                (int(ox), int(oy), int(ox + size + 1), int(oy + size + 1)))
    arrow = polygon([
        (cx, cy - 6.0 * s), (cx + 4.6 * s, cy - 1.2 * s), (cx + 1.7 * s, cy - 1.2 * s),
        (cx + 1.7 * s, cy + 2.8 * s), (cx - 1.7 * s, cy + 2.8 * s), (cx - 1.7 * s, cy - 1.2 * s),
        (cx - 4.6 * s, cy - 1.2 * s)])
    bar = rounded_rect(cx - 4.6 * s, cy + 4.0 * s, cx + 4.6 * s, cy + 5.8 * s, 0.6 * s)
    canvas.fill(union(arrow, bar), solid(WHITE))


def caption_logo():
    canvas = Canvas(21, 19)
    logo(canvas, 1, 0, 19)
    return canvas


def icon_image(size):
    canvas = Canvas(size, size)
    logo(canvas, 0, 0, size)
    return canvas


# --- files ----------------------------------------------------------------------------------

def png_bytes(canvas):
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in canvas.rows())

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_bytes(canvases):
    """An icon file of 32-bit DIB images with their AND masks."""
    images = []
    for c in canvases:
        rows = list(c.rows())
        xor = b"".join(bytes(v for (r, g, b, a) in row for v in (b, g, r, a))
                       for row in reversed(rows))
        mask_stride = ((c.width + 31) // 32) * 4
        mask = bytearray()
        for row in reversed(rows):
            bits = bytearray(mask_stride)
            for x, p in enumerate(row):
                if p[3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        header = struct.pack("<IiiHHIIiiII", 40, c.width, c.height * 2, 1, 32, 0,
                             len(xor) + len(mask), 0, 0, 0, 0)
        images.append(header + xor + bytes(mask))
    out = struct.pack("<HHH", 0, 1, len(canvases))
    offset = 6 + 16 * len(canvases)
    for c, data in zip(canvases, images):
        out += struct.pack("<BBBBHHII", c.width % 256, c.height % 256, 0, 0, 1, 32, len(data),
                           offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    pictures = {
        "101_close.png": close_strip(),
        "102_background.png": background(),
        "105_progress_fill.png": progress_fill(),
        "106_progress_highlight.png": progress_highlight(),
        "107_button.png": button_strip(),
        "109_caption_logo.png": caption_logo(),
    }
    for name, canvas in pictures.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png_bytes(canvas))
    with open(os.path.join(OUT, "Updater.ico"), "wb") as f:
        f.write(ico_bytes([icon_image(s) for s in (16, 24, 32, 48, 64)]))


if __name__ == "__main__":
    main()

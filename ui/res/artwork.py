#!/usr/bin/env python3
"""keshpanel's bitmaps: the maker's logo, the margin and custom-size pictures,
the supply warning icons and the constrained-option mark.

Our own simple artwork, drawn here on pixel grids and written as .bmp files
(bottom-up, 40-byte header, pixels right after the header or the colour
table), so that keshrc can keep each as a DIB. Pictures drawn transparently
come in pairs: the image holds the picture's colours on black, the mask is
black under the picture and white around it (the mask is combined with AND,
then the image with OR). The constrained mark is drawn the other way round
(OR first, then AND): its first bitmap (2302) is white under the mark on
black, its second (2301) the mark's colours on white.

Usage: artwork.py OUTDIR   (writes every file; the output is the same on every run)
"""
import os
import struct
import sys

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
GREY = (128, 128, 128)
LIGHT = (200, 200, 200)
NAVY = (0, 51, 153)
RED = (204, 0, 0)
BLUE = (0, 90, 200)
YELLOW = (255, 204, 0)
GREEN = (0, 140, 60)

# A 5 x 7 pixel font for the few letters the pictures need.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "!": ["00100", "00100", "00100", "00100", "00100", "00000", "00100"],
}


class Picture:
    """A grid of colours; None is the transparent background."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.px = [[None] * width for _ in range(height)]

    def set(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y][x] = colour

    def fill(self, left, top, right, bottom, colour):
        """Pixels left..right-1 x top..bottom-1."""
        for y in range(top, bottom):
            for x in range(left, right):
                self.set(x, y, colour)

    def frame(self, left, top, right, bottom, colour):
        for x in range(left, right):
            self.set(x, top, colour)
            self.set(x, bottom - 1, colour)
        for y in range(top, bottom):
            self.set(left, y, colour)
            self.set(right - 1, y, colour)

    def sheet(self, left, top, right, bottom, margin=4):
        """A white sheet with a black edge and its printable area dotted."""
        self.fill(left, top, right, bottom, WHITE)
        self.frame(left, top, right, bottom, BLACK)
        l, t, r, b = left + margin, top + margin, right - margin - 1, bottom - margin - 1
        for x in range(l, r + 1, 2):
            self.set(x, t, GREY)
            self.set(x, b, GREY)
        for y in range(t, b + 1, 2):
            self.set(l, y, GREY)
            self.set(r, y, GREY)

    def hline(self, x0, x1, y, colour):
        for x in range(min(x0, x1), max(x0, x1) + 1):
            self.set(x, y, colour)

    def vline(self, x, y0, y1, colour):
        for y in range(min(y0, y1), max(y0, y1) + 1):
            self.set(x, y, colour)

    def harrow(self, x0, x1, y, colour, both=True):
        """A horizontal arrow from x0 to x1 (heads at x1, and x0 when both)."""
        self.hline(x0, x1, y, colour)
        step = 1 if x1 > x0 else -1
        for k in range(1, 4):
            self.vline(x1 - step * k, y - k, y + k, colour)
            if both:
                self.vline(x0 + step * k, y - k, y + k, colour)

    def varrow(self, x, y0, y1, colour, both=True):
        self.vline(x, y0, y1, colour)
        step = 1 if y1 > y0 else -1
        for k in range(1, 4):
            self.hline(x - k, x + k, y1 - step * k, colour)
            if both:
                self.hline(x - k, x + k, y0 + step * k, colour)

    def text(self, x, y, letters, colour, scale=1):
        for ch in letters:
            rows = FONT[ch]
            for j, row in enumerate(rows):
                for i, bit in enumerate(row):
                    if bit == "1":
                        self.fill(x + i * scale, y + j * scale, x + (i + 1) * scale, y + (j + 1) * scale, colour)
            x += 6 * scale

    def disc(self, cx2, cy2, r2, colour):
        """Pixels whose centres lie within r2/2 of (cx2/2, cy2/2) (doubled units)."""
        for y in range(self.height):
            for x in range(self.width):
                dx, dy = 2 * x + 1 - cx2, 2 * y + 1 - cy2
                if dx * dx + dy * dy <= r2 * r2:
                    self.set(x, y, colour)


def bmp(width, height, rows, bits=24, palette=None):
    """A .bmp file: rows top-down of (r, g, b) or palette indexes."""
    stride = (width * bits + 31) // 32 * 4
    colours = len(palette) if palette else 0
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for v in row:
            line += bytes([v]) if bits == 8 else bytes([v[2], v[1], v[0]])
        data += line + bytes(stride - len(line))
    table = b"".join(bytes([b, g, r, 0]) for (r, g, b) in (palette or []))
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835, colours, 0)
    return header + info + table + bytes(data)


def pair(picture):
    """The image (picture on black) and mask (black under it, white around)."""
    image = [[c if c is not None else BLACK for c in row] for row in picture.px]
    mask = [[BLACK if c is not None else WHITE for c in row] for row in picture.px]
    return bmp(picture.width, picture.height, image), bmp(picture.width, picture.height, mask)


def logo():
    p = Picture(72, 14)
    p.fill(0, 0, 8, 14, NAVY)
    p.fill(2, 2, 6, 12, RED)
    p.text(12, 0, "DERNO", NAVY, scale=2)
    return p


def image_position(portrait):
    p = Picture(74, 65)
    w, h = (34, 46) if portrait else (46, 34)
    left, top = (74 - w) // 2 - 4, 12 + (50 - h) // 2
    p.sheet(left, top, left + w, top + h)
    cx, cy = left + w // 2, top + h // 2
    p.hline(cx - 4, cx + 4, cy, RED)
    p.vline(cx, cy - 4, cy + 4, RED)
    p.harrow(left + 2, left + w - 3, 5, BLUE)
    p.varrow(left + w + 6, top + 2, top + h - 3, BLUE)
    return p


def binding_margin(portrait):
    p = Picture(134, 65)
    w, h = (34, 46) if portrait else (46, 34)
    top = (65 - h) // 2 + 4
    gap = 14
    left1 = (134 - 2 * w - gap) // 2
    left2 = left1 + w + gap
    p.sheet(left1, top, left1 + w, top + h)
    p.sheet(left2, top, left2 + w, top + h)
    # Bound on opposite edges: the first sheet at its right edge, the second at its left.
    p.fill(left1 + w - 6, top + 1, left1 + w - 1, top + h - 1, LIGHT)
    p.fill(left2 + 1, top + 1, left2 + 6, top + h - 1, LIGHT)
    p.harrow(left1 + w - 6, left1 + w + 2, top - 5, BLUE, both=False)
    p.harrow(left2 + 6, left2 - 2, top - 5, BLUE, both=False)
    return p


def feed():
    p = Picture(256, 110)
    # On the left a sheet fed to the left: A across the feed, B along it.
    p.sheet(40, 25, 110, 85)
    p.harrow(34, 14, 55, GREEN, both=False)
    p.varrow(120, 27, 82, BLUE)
    p.text(124, 50, "A", BLUE)
    p.harrow(42, 107, 95, RED)
    p.text(72, 99, "B", RED)
    # On the right a sheet fed upwards.
    p.sheet(160, 30, 220, 100)
    p.varrow(190, 16, 2, GREEN, both=False)
    p.harrow(162, 217, 23, BLUE)
    p.text(224, 17, "A", BLUE)
    p.varrow(230, 32, 97, RED)
    p.text(236, 62, "B", RED)
    return p


def warning(empty):
    p = Picture(16, 16)
    if empty:
        p.disc(16, 16, 15, RED)
        for k in range(4, 12):
            p.set(k, k, WHITE)
            p.set(k, 15 - k, WHITE)
    else:
        for y in range(1, 15):
            half = (y - 1) * 7 // 13
            p.hline(7 - half, 8 + half, y, YELLOW)
        p.text(5, 6, "!", BLACK)
    return p


def zfold(kind):
    """The Z-fold icons of the layout preview (20 x 20): a sheet folded in
    three seen from the edge, as a Z; the half-fold kinds fold it once."""
    p = Picture(20, 20)
    p.fill(2, 2, 18, 18, WHITE)
    p.frame(2, 2, 18, 18, GREY)
    if kind == 0:
        # A Z: top stroke, diagonal, bottom stroke.
        p.hline(5, 14, 6, BLUE)
        for k in range(0, 9):
            p.set(14 - k, 6 + k, BLUE)
        p.hline(5, 14, 14, BLUE)
    elif kind == 1:
        p.hline(5, 14, 6, BLUE)
        for k in range(0, 9):
            p.set(14 - k, 6 + k, BLUE)
    else:
        for k in range(0, 9):
            p.set(5 + k, 6 + k, BLUE)
        p.hline(5, 14, 14, BLUE)
    return p


def constrained_mark():
    """2302: white under the mark on black; 2301: the mark on white (8 bits)."""
    p = Picture(10, 10)
    p.disc(10, 10, 10, RED)
    p.fill(2, 4, 8, 6, WHITE)
    palette = [BLACK, WHITE, RED]
    under = [[1 if c is not None else 0 for c in row] for row in p.px]
    mark = [[palette.index(c) if c is not None else 1 for c in row] for row in p.px]
    return bmp(10, 10, under, 8, palette), bmp(10, 10, mark, 8, palette)


def files():
    out = {}
    out["logo.bmp"], out["logo_mask.bmp"] = pair(logo())
    for name, portrait in (("portrait", True), ("landscape", False)):
        out["position_%s.bmp" % name], out["position_%s_mask.bmp" % name] = pair(image_position(portrait))
        out["binding_%s.bmp" % name], out["binding_%s_mask.bmp" % name] = pair(binding_margin(portrait))
    out["feed.bmp"], out["feed_mask.bmp"] = pair(feed())
    out["toner_empty.bmp"], out["toner_empty_mask.bmp"] = pair(warning(True))
    out["toner_low.bmp"], out["toner_low_mask.bmp"] = pair(warning(False))
    out["constrained_under.bmp"], out["constrained_mark.bmp"] = constrained_mark()
    for kind in range(3):
        out["zfold%d.bmp" % kind], out["zfold%d_mask.bmp" % kind] = pair(zfold(kind))
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, data in sorted(files().items()):
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

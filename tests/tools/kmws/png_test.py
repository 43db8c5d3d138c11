#!/usr/bin/python3
"""The decoder's page pictures, read back with Pillow (Debian's python3-pil),
an independent PNG and PNM reader.

--png: each page's PNG is the sheet at 150 dpi (pHYs says so; the page at
its PJL origin on the PJL paper, white around it, or the page alone in a job
that names no paper) and, pixel for pixel,
the values worked out here from the job's known content: paper less the inks
that absorb each channel (cyan and black for red, and so on), ink added per
device pixel and held at full, then averaged over each preview pixel's cell
of device pixels (rounded, cells past the page's edge filled with paper).
--images: the 1-bit planes are PBM files whose black pixels are the ink, the
deeper planes PGM files of 255 less the ink, colour pages PPM files in R, G, B.

Jobs: the output tests' two-page CMYK job at 1, 2 and 4 bits (600 dpi), a
300-dpi colour page of raw 24-bit pixels (B, G, R in the job) of odd size,
and a 1-bit grey page.

Usage: png_test.py   (exit 0 when every check holds, 1 otherwise, 77 when
Pillow is missing)
"""

import os
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("skipped: Pillow (python3-pil) is not installed for %s" % sys.executable, file=sys.stderr)
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jobs  # noqa: E402
from jobs import golden  # noqa: E402

FAILURES = []


def check(ok, text):
    if not ok:
        FAILURES.append(text)
        print("FAIL " + text)


def expected_preview(width, height, factor, ink_at):
    """ink_at(x, y) -> (red, green, blue) ink at a device pixel, 0..255 each."""
    ow, oh = -(-width // factor), -(-height // factor)
    cell = factor * factor
    out = []
    for oy in range(oh):
        for ox in range(ow):
            sums = [0, 0, 0]
            for y in range(oy * factor, oy * factor + factor):
                for x in range(ox * factor, ox * factor + factor):
                    if x < width and y < height:
                        for c, v in enumerate(ink_at(x, y)):
                            sums[c] += v
            out.append(tuple(255 - (s + cell // 2) // cell for s in sums))
    return (ow, oh), out


def on_sheet(size, pixels, sheet, origin):
    """The page's preview pixels placed at origin on a white sheet."""
    (w, h), (sw, sh), (x0, y0) = size, sheet, origin
    out = [(255, 255, 255)] * (sw * sh)
    for y in range(h):
        out[(y0 + y) * sw + x0:(y0 + y) * sw + x0 + w] = pixels[y * w:(y + 1) * w]
    return sheet, out


def compare_png(path, size, pixels, name):
    with Image.open(path) as im:
        check(im.format == "PNG" and im.mode == "RGB", "%s: %s %s, want PNG RGB" % (name, im.format, im.mode))
        check(im.size == size, "%s: size %s, want %s" % (name, im.size, size))
        dpi = im.info.get("dpi", (0, 0))
        check(all(abs(d - 150) < 0.1 for d in dpi), "%s: %s dpi in pHYs, want 150" % (name, dpi))
        got = list(im.convert("RGB").getdata())
    bad = [i for i, (a, b) in enumerate(zip(got, pixels)) if a != b]
    check(not bad and len(got) == len(pixels),
          "%s: %d of %d pixels differ%s" % (name, len(bad), len(pixels),
                                            ", first at %d: %s want %s" % (bad[0], got[bad[0]], pixels[bad[0]])
                                            if bad else ""))


def golden_job(work, code):
    """The two-page CMYK job; answers (path, bits, ink(page, plane, x, y))."""
    bits = golden.BITS[code]
    path = os.path.join(work, "golden%d.prn" % code)
    with open(path, "wb") as f:
        f.write(golden.two_page_job(code))
    top = (1 << bits) - 1

    def ink(page, plane, x, y):   # plane 0 C, 1 M, 2 Y, 3 K; samples are ink amounts
        row = golden.row(page, plane, y, bits)
        s = (row[x * bits // 8] >> (8 - bits - x * bits % 8)) & top
        return s * 255 // top
    return path, bits, ink


def check_golden(work, code):
    path, bits, ink = golden_job(work, code)
    png, images = os.path.join(work, "png%d" % code), os.path.join(work, "img%d" % code)
    status, _, err = jobs.decode(path, "--png", png, "--images", images)
    check(status == 0, "golden %d: decoder exit %d: %s" % (code, status, err))
    check(sorted(os.listdir(png)) == ["page-001.png", "page-002.png"], "golden %d: %s" % (code, os.listdir(png)))
    w, h = golden.WIDTH, golden.LINES
    for page in (1, 2):
        def channels(x, y, page=page):
            k = ink(page, 3, x, y)
            return tuple(min(255, ink(page, p, x, y) + k) for p in range(3))
        size, pixels = expected_preview(w, h, 4, channels)   # 600 dpi to 150
        # The job's PJL: PAPER = A4 (210 x 297 mm, 1240 x 1754 at 150 dpi),
        # PAGEORIGINX/Y = 100 device pixels (25 at 150 dpi).
        size, pixels = on_sheet(size, pixels, (1240, 1754), (25, 25))
        compare_png(os.path.join(png, "page-%03d.png" % page), size, pixels, "golden %d page %d" % (code, page))
        for p, name in enumerate("CMYK"):
            ext = "pbm" if bits == 1 else "pgm"
            with Image.open(os.path.join(images, "page%d-%s.%s" % (page, name, ext))) as im:
                check(im.size == (w, h), "golden %d page %d %s: size %s" % (code, page, name, im.size))
                got = list(im.convert("L").getdata())
            want = [255 - ink(page, p, x, y) for y in range(h) for x in range(w)]
            check(got == want, "golden %d page %d plane %s differs from the job's samples" % (code, page, name))


def colour_job(work):
    """A 300-dpi colour page of 11 x 7 raw 24-bit pixels (odd in both ways)."""
    w, h = 11, 7

    def rgb(x, y):
        return ((x * 23 + y * 7) % 256, (x * 5 + y * 41 + 9) % 256, (x * y * 13 + 200) % 256)
    data = b"".join(bytes(reversed(rgb(x, y))) for y in range(h) for x in range(w))   # B, G, R
    pieces = jobs.page_job(w, h, 0x80, [("stretchblt", jobs.stretchblt(0, w, h, 0x07, data))], dpi=300)
    path = os.path.join(work, "colour.prn")
    with open(path, "wb") as f:
        f.write(jobs.join(pieces))
    return path, w, h, rgb


def check_colour(work):
    path, w, h, rgb = colour_job(work)
    png, images = os.path.join(work, "pngc"), os.path.join(work, "imgc")
    status, _, err = jobs.decode(path, "--png", png, "--images", images)
    check(status == 0, "colour: decoder exit %d: %s" % (status, err))
    size, pixels = expected_preview(w, h, 2, lambda x, y: tuple(255 - v for v in rgb(x, y)))   # 300 dpi to 150
    compare_png(os.path.join(png, "page-001.png"), size, pixels, "colour page")
    with Image.open(os.path.join(images, "page1-RGB.ppm")) as im:
        check(im.mode == "RGB" and im.size == (w, h), "colour PPM: %s %s" % (im.mode, im.size))
        check(list(im.getdata()) == [rgb(x, y) for y in range(h) for x in range(w)], "colour PPM differs")


def check_grey(work):
    """A 1-bit grey page, 20 x 9 at 600 dpi: sample 0 is full ink (palette FF 00)."""
    w, h = 20, 9
    sample = [[(x * 3 + y * 5) % 7 < 3 for x in range(w)] for y in range(h)]
    bits = "".join("1" if s else "0" for row in sample for s in row)
    bits += "0" * (-len(bits) % 8)
    data = int(bits, 2).to_bytes(len(bits) // 8, "big")
    pieces = jobs.page_job(w, h, 0, [("stretchblt", jobs.stretchblt(0, w, h, 0x00, data, b"\xff\x00"))])
    path = os.path.join(work, "grey.prn")
    with open(path, "wb") as f:
        f.write(jobs.join(pieces))
    png, images = os.path.join(work, "pngg"), os.path.join(work, "imgg")
    status, _, err = jobs.decode(path, "--png", png, "--images", images)
    check(status == 0, "grey: decoder exit %d: %s" % (status, err))

    def ink(x, y):
        return 0 if sample[y][x] else 255
    size, pixels = expected_preview(w, h, 4, lambda x, y: (ink(x, y),) * 3)
    compare_png(os.path.join(png, "page-001.png"), size, pixels, "grey page")
    with Image.open(os.path.join(images, "page1-K.pbm")) as im:
        check(im.size == (w, h), "grey PBM size %s" % (im.size,))
        check(list(im.convert("L").getdata()) == [255 - ink(x, y) for y in range(h) for x in range(w)],
              "grey PBM differs")


def main():
    with tempfile.TemporaryDirectory() as work:
        check_golden(work, 24)
        check_golden(work, 23)
        check_golden(work, 22)
        check_colour(work)
        check_grey(work)
    print("%d failure(s)" % len(FAILURES) if FAILURES else "all picture checks hold")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Writes the colour test page: one XPS package of one Letter FixedPage with
solid patches to measure colour on paper.

  rows 1-3  the sRGB primaries and secondaries as #RRGGBB fills, as sc#
            fills (the same colours in scRGB) and as an image without a
            profile of its own;
  row 4     a grey ramp of #RRGGBB fills, 0 to 255;
  row 5     three colours (a mid grey, a skin tone, a steel blue) each as a
            #RRGGBB fill, an sc# fill and an image;
  row 6     black text from 6 to 24 pt;
  row 7     a photograph-like image with neutral grey cards in it.

PATCHES lists every solid patch (name, kind, sRGB value, box in page units)
for the measurement (tests/e2e/colour_page.py). The package is the same
bytes on every run.

Usage: make_colour_page.py OUT.xps     (run with Debian's /usr/bin/python3)
"""

import math
import os
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_sample as s  # noqa: E402  (the sample's XPS part writers)

PRIMARIES = [("red", (255, 0, 0)), ("green", (0, 255, 0)), ("blue", (0, 0, 255)), ("cyan", (0, 255, 255)),
             ("magenta", (255, 0, 255)), ("yellow", (255, 255, 0))]
GREYS = [0, 32, 64, 96, 128, 160, 192, 224, 255]
MIXED = [("grey", (128, 128, 128)), ("skin", (200, 120, 80)), ("steel", (70, 130, 180))]
# The photograph's neutral cards: (sRGB grey, box in image pixels).
CARDS = [(60, (20, 150, 70, 200)), (128, (80, 150, 130, 200)), (200, (140, 150, 190, 200))]
PHOTO = "/Resources/Images/photo.png"
STRIP = "/Resources/Images/primaries.png"
MIXED_IMAGE = "/Resources/Images/mixed.png"
PHOTO_BOX = (48, 820, 400, 200)  # x, y, width, height in page units; the image is 400 x 200 pixels

SIZE = 80  # patch side in page units
STEP = 92


def hex_colour(rgb):
    return "#FF%02X%02X%02X" % rgb


def sc_colour(rgb):
    """The same colour in scRGB: the sRGB curve undone, alpha 1."""
    def linear(v):
        c = v / 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return "sc#1,%s" % ",".join("%.6f" % linear(v) for v in rgb)


def layout():
    """[(name, kind, (r, g, b), (x, y, w, h))] of the solid patches."""
    patches = []
    for row, kind in enumerate(("fill", "sc", "image")):
        for i, (name, rgb) in enumerate(PRIMARIES):
            patches.append((name, kind, rgb, (48 + i * STEP, 40 + row * STEP, SIZE, SIZE)))
    for i, v in enumerate(GREYS):
        patches.append(("grey%d" % v, "fill", (v, v, v), (48 + i * 80, 40 + 3 * STEP, 72, 72)))
    for i, (name, rgb) in enumerate(MIXED):
        for j, kind in enumerate(("fill", "sc", "image")):
            patches.append((name, kind, rgb, (48 + (3 * i + j) * 80, 40 + 3 * STEP + 84, 72, 72)))
    x0, y0, w, h = PHOTO_BOX
    for v, (a, b, c, d) in CARDS:
        patches.append(("card%d" % v, "photo", (v, v, v), (x0 + a * w / 400, y0 + b * h / 200, (c - a) * w / 400,
                                                        (d - b) * h / 200)))
    return patches


PATCHES = layout()


def strip_image(colours):
    """One 16 x 16 block per colour, side by side."""
    im = Image.new("RGB", (16 * len(colours), 16))
    d = ImageDraw.Draw(im)
    for i, rgb in enumerate(colours):
        d.rectangle([16 * i, 0, 16 * i + 15, 15], fill=rgb)
    return s.encode(im, "PNG")


def photo_image():
    """A landscape-like picture: a sky gradient, hills, a warm face-like
    disc, foliage texture, and three neutral cards."""
    w, h = 400, 200
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            t = y / (h - 1)
            sky = (int(90 + 120 * t), int(140 + 90 * t), int(220 + 30 * t))
            hill = 120 + 25 * math.sin(x / 37.0) + 10 * math.sin(x / 11.0)
            if y > hill:
                v = 0.5 + 0.5 * math.sin(x * 0.7 + y * 0.9) * math.cos(x * 0.23)
                sky = (int(40 + 50 * v), int(90 + 70 * v), int(30 + 30 * v))
            px[x, y] = sky
    d = ImageDraw.Draw(im)
    d.ellipse([260, 30, 360, 130], fill=(224, 172, 140))
    d.ellipse([290, 60, 300, 70], fill=(60, 40, 30))
    d.ellipse([320, 60, 330, 70], fill=(60, 40, 30))
    for v, box in CARDS:
        d.rectangle([box[0], box[1], box[2] - 1, box[3] - 1], fill=(v, v, v))
    return s.encode(im, "PNG")


def image_patch(uri, index, box):
    """Block `index` of a strip image stretched over the box."""
    x, y, w, h = box
    brush = s.image_brush(uri, "%d,0,16,16" % (16 * index), "%s,%s,%s,%s" % tuple(s.num(v) for v in box))
    return s.filled(s.rect(x, y, w, h), brush)


def page():
    body = s.label(48, 28, "kesh colour test page: sRGB fills, sc# fills, images; grey ramp; black text; photograph")
    mixed_index = {name: i for i, (name, _) in enumerate(MIXED)}
    prim_index = {name: i for i, (name, _) in enumerate(PRIMARIES)}
    for name, kind, rgb, box in PATCHES:
        x, y, w, h = box
        if kind == "fill":
            body += s.path(s.rect(x, y, w, h), fill=hex_colour(rgb))
        elif kind == "sc":
            body += s.path(s.rect(x, y, w, h), fill=sc_colour(rgb))
        elif kind == "image":
            if name in prim_index:
                body += image_patch(STRIP, prim_index[name], box)
            else:
                body += image_patch(MIXED_IMAGE, mixed_index[name], box)
    y = 40 + 3 * STEP + 84 + 110
    for size in (6, 8, 10, 12, 16, 24):
        body += s.glyphs(s.SANS, size, 48, y, "%d pt black text: Sphinx of black quartz, judge my vow" % size)
        y += size * s.PT * 1.6
    x, y0, w, h = PHOTO_BOX
    body += s.filled(s.rect(x, y0, w, h), s.image_brush(PHOTO, "0,0,400,200", "%d,%d,%d,%d" % PHOTO_BOX))
    return s.fixed_page(body)


def parts():
    sans = open(os.path.join(s.FONT_DIR, s.SANS_FILE), "rb").read()
    yield "[Content_Types].xml", s.content_types()
    yield "_rels/.rels", s.rels([(s.R_FIXEDREP, "/FixedDocumentSequence.fdseq")])
    yield ("FixedDocumentSequence.fdseq", '<FixedDocumentSequence xmlns="%s"><DocumentReference '
           'Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>' % s.XPS)
    yield ("Documents/1/FixedDocument.fdoc", '<FixedDocument xmlns="%s"><PageContent Source="Pages/1.fpage"/>'
           '</FixedDocument>' % s.XPS)
    yield s.SANS[1:], sans
    yield STRIP[1:], strip_image([rgb for _, rgb in PRIMARIES])
    yield MIXED_IMAGE[1:], strip_image([rgb for _, rgb in MIXED])
    yield PHOTO[1:], photo_image()
    yield "Documents/1/Pages/_rels/1.fpage.rels", s.rels([(s.R_REQUIRED, r) for r in (s.SANS, STRIP, MIXED_IMAGE,
                                                                                        PHOTO)])
    yield "Documents/1/Pages/1.fpage", page()


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    if not os.path.exists(os.path.join(s.FONT_DIR, s.SANS_FILE)):
        print("make_colour_page: %s not found: install fonts-dejavu-core" % os.path.join(s.FONT_DIR, s.SANS_FILE),
              file=sys.stderr)
        return 1
    s.write_package(out, parts())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""Writes the stress pages of the benchmark and the perf test: four XPS
packages of one Letter FixedPage each, for what the corpus has too little of.

  stress-slides.xps  a slide: seven large image brushes (photograph-like
                     detail and smooth gradients, as JPEG and PNG; two drawn
                     at four times their pixel size, one rotated 30 degrees)
                     under a title and body text;
  stress-groups.xps  200 transparent groups (Canvases with Opacity, every
                     other one under a gradient OpacityMask) over an image;
  stress-glyphs.xps  10,000 glyphs in four fonts (DejaVu Sans, Serif, Sans
                     Mono, Sans Bold);
  stress-paths.xps   5,000 paths, each filled and stroked.

Every package is the same bytes on every run: the images come from seeded
pseudo-random numbers through Pillow, the parts are written in a fixed order
with fixed zip times, and the fonts are Debian's fonts-dejavu-core. The
markup helpers are the sample's (make_sample.py).

Usage: make_stress.py OUT_DIR     (run with Debian's /usr/bin/python3)
"""

import math
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_sample as S  # noqa: E402

FONTS = {  # part name -> file in fonts-dejavu-core
    "/Resources/Fonts/DejaVuSans.ttf": "DejaVuSans.ttf",
    "/Resources/Fonts/DejaVuSerif.ttf": "DejaVuSerif.ttf",
    "/Resources/Fonts/DejaVuSansMono.ttf": "DejaVuSansMono.ttf",
    "/Resources/Fonts/DejaVuSans-Bold.ttf": "DejaVuSans-Bold.ttf",
}
SANS, SERIF, MONO, BOLD = list(FONTS)
PAGES = ("slides", "groups", "glyphs", "paths")

LOREM = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
         "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip "
         "ex ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore.")


# ------------------------------------------------------------------ images

def photo(w, h, seed):
    """Photograph-like detail: blurred coloured noise at three scales, soft
    shapes and a fine grain."""
    rnd = random.Random(seed)

    def noise(cw, ch):
        return Image.frombytes("RGB", (cw, ch), rnd.randbytes(cw * ch * 3)).resize((w, h), Image.BICUBIC)

    im = Image.blend(noise(max(2, w // 64), max(2, h // 64)), noise(max(2, w // 16), max(2, h // 16)), 0.35)
    d = ImageDraw.Draw(im)
    for _ in range(24):
        x, y, r = rnd.randrange(w), rnd.randrange(h), rnd.randrange(8, max(9, w // 6))
        d.ellipse([x - r, y - r, x + r, y + r], fill=tuple(rnd.randrange(256) for _ in range(3)))
    im = im.filter(ImageFilter.GaussianBlur(3))
    grain = Image.frombytes("RGB", (w, h), rnd.randbytes(w * h * 3))
    return Image.blend(im, grain, 0.12)


def gradient(w, h, seed):
    """A smooth two-axis colour gradient with a soft radial light."""
    rnd = random.Random(seed)
    lin = Image.linear_gradient("L").resize((w, h), Image.BICUBIC)
    rad = Image.radial_gradient("L").resize((w, h), Image.BICUBIC)
    a = tuple(rnd.randrange(256) for _ in range(3))
    b = tuple(rnd.randrange(256) for _ in range(3))
    im = Image.composite(Image.new("RGB", (w, h), a), Image.new("RGB", (w, h), b), lin)
    return Image.composite(im, Image.new("RGB", (w, h), (255, 255, 240)), rad.point(lambda v: min(255, v + 64)))


# ------------------------------------------------------------------ pages

def brush(uri, w, h, viewport, extra=""):
    return S.image_brush(uri, "0,0,%d,%d" % (w, h), viewport, extra=extra)


def slides():
    """The page's markup and its images (part name -> (image, format, options))."""
    images = {
        "/Resources/Images/photo1.jpg": (photo(720, 480, 1), "JPEG", {"quality": 88}),
        "/Resources/Images/photo2.png": (photo(480, 360, 2), "PNG", {}),
        "/Resources/Images/smooth1.jpg": (gradient(512, 256, 3), "JPEG", {"quality": 92}),
        "/Resources/Images/smooth2.png": (gradient(320, 320, 4), "PNG", {}),
        "/Resources/Images/small1.jpg": (photo(90, 60, 5), "JPEG", {"quality": 85}),
        "/Resources/Images/small2.png": (gradient(60, 45, 6), "PNG", {}),
        "/Resources/Images/photo3.jpg": (photo(400, 300, 7), "JPEG", {"quality": 90}),
    }
    out = []
    # Whole-width background gradient, then the pictures.
    out.append(S.filled(S.rect(0, 0, S.WIDTH, S.HEIGHT), brush("/Resources/Images/smooth1.jpg", 512, 256,
                                                              "0,0,%d,%d" % (S.WIDTH, S.HEIGHT))))
    out.append(S.filled(S.rect(40, 120, 480, 320), brush("/Resources/Images/photo1.jpg", 720, 480, "40,120,480,320")))
    out.append(S.filled(S.rect(540, 120, 240, 180), brush("/Resources/Images/photo2.png", 480, 360, "540,120,240,180")))
    out.append(S.filled(S.rect(540, 320, 240, 240), brush("/Resources/Images/smooth2.png", 320, 320, "540,320,240,240")))
    # Drawn at four times their pixel size.
    out.append(S.filled(S.rect(40, 470, 360, 240), brush("/Resources/Images/small1.jpg", 90, 60, "40,470,360,240")))
    out.append(S.filled(S.rect(420, 590, 240, 180), brush("/Resources/Images/small2.png", 60, 45, "420,590,240,180")))
    # Rotated 30 degrees about its centre.
    c, s = math.cos(math.radians(30)), math.sin(math.radians(30))
    cx, cy = 300, 870
    out.append('<Path Data="%s" RenderTransform="%s,%s,%s,%s,%s,%s">\n<Path.Fill>%s</Path.Fill></Path>\n'
               % (S.rect(-160, -120, 320, 240), S.num(c), S.num(s), S.num(-s), S.num(c), S.num(cx), S.num(cy),
                  brush("/Resources/Images/photo3.jpg", 400, 300, "-160,-120,320,240")))
    # Text over the pictures.
    out.append(S.glyphs(BOLD, 32, 40, 80, "Quarterly review: images under text"))
    y = 150
    for i in range(16):
        out.append(S.glyphs(SERIF if i % 2 else SANS, 11, 56, y + i * 18, LOREM[(i * 7) % 60:][:70],
                            fill="#FF101010"))
    for i in range(10):
        out.append(S.glyphs(SANS, 14, 440, 620 + i * 24, "Point %d: %s" % (i + 1, LOREM[i * 11:][:28]),
                            fill="#FFFFFFFF" if i % 2 else "#FF000040"))
    return S.fixed_page("".join(out)), images


def groups():
    rnd = random.Random(11)
    images = {"/Resources/Images/back.jpg": (photo(408, 528, 12), "JPEG", {"quality": 88})}
    out = [S.filled(S.rect(0, 0, S.WIDTH, S.HEIGHT), brush("/Resources/Images/back.jpg", 408, 528,
                                                          "0,0,%d,%d" % (S.WIDTH, S.HEIGHT)))]
    for i in range(200):
        x, y = 16 + (i % 10) * 79, 24 + (i // 10) * 51
        opacity = 0.25 + 0.7 * rnd.random()
        colour = "#FF%02X%02X%02X" % tuple(rnd.randrange(256) for _ in range(3))
        other = "#C0%02X%02X%02X" % tuple(rnd.randrange(256) for _ in range(3))
        mask = ""
        if i % 2:
            mask = ('<Canvas.OpacityMask>%s</Canvas.OpacityMask>'
                    % S.linear(x, y, x + 90, y + 60, "Pad", ["#FF000000", "#20000000", "#C0000000"]))
        out.append('<Canvas Opacity="%s">%s\n' % (S.num(opacity), mask) +
                   S.path(S.rect(x, y, 70, 44), fill=colour) +
                   S.path(S.star(x + 50, y + 30, 22), fill=other) + '</Canvas>\n')
    out.append(S.glyphs(BOLD, 28, 40, 1040, "200 groups and opacity masks over an image", fill="#C0000000"))
    return S.fixed_page("".join(out)), images


def glyphs():
    rnd = random.Random(21)
    faces = (SANS, SERIF, MONO, BOLD)
    words = LOREM.replace(",", "").replace(".", "").split()
    out = []
    for row in range(50):
        for col in range(2):
            line = ""
            while len(line) < 100:
                line += rnd.choice(words) + " "
            line = line[:100]
            out.append(S.glyphs(faces[(row + col) % 4], 5.2, 24 + col * 396, 30 + row * 20.4, line))
    return S.fixed_page("".join(out)), {}


def paths():
    rnd = random.Random(31)
    out = []
    for i in range(5000):
        x, y = rnd.uniform(0, S.WIDTH - 40), rnd.uniform(0, S.HEIGHT - 40)
        fill = "#FF%02X%02X%02X" % tuple(rnd.randrange(256) for _ in range(3))
        stroke = "#FF%02X%02X%02X" % tuple(rnd.randrange(128) for _ in range(3))
        kind = i % 3
        if kind == 0:
            data = S.star(x + 15, y + 15, rnd.uniform(5, 20))
        elif kind == 1:
            data = "M %s,%s C %s,%s %s,%s %s,%s Z" % tuple(S.num(v) for v in (
                x, y, x + rnd.uniform(-20, 40), y - 25, x + 40, y + rnd.uniform(0, 40), x + rnd.uniform(0, 30), y + 35))
        else:
            n = rnd.randrange(3, 8)
            pts = ["%s,%s" % (S.num(x + rnd.uniform(0, 36)), S.num(y + rnd.uniform(0, 36))) for _ in range(n)]
            data = "M %s L %s Z" % (pts[0], " ".join(pts[1:]))
        out.append(S.path(data, fill=fill, stroke=stroke, thickness=rnd.choice((0.5, 1, 2, 3)),
                          extra=' StrokeLineJoin="%s"' % rnd.choice(("Miter", "Round", "Bevel"))))
    return S.fixed_page("".join(out)), {}


# ------------------------------------------------------------------ package

def parts(page):
    markup, images = {"slides": slides, "groups": groups, "glyphs": glyphs, "paths": paths}[page]()
    fonts = list(FONTS)
    yield "[Content_Types].xml", S.content_types()
    yield "_rels/.rels", S.rels([(S.R_FIXEDREP, "/FixedDocumentSequence.fdseq")])
    yield ("FixedDocumentSequence.fdseq", '<FixedDocumentSequence xmlns="%s"><DocumentReference '
           'Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>' % S.XPS)
    yield ("Documents/1/FixedDocument.fdoc", '<FixedDocument xmlns="%s"><PageContent Source="Pages/1.fpage"/>'
           '</FixedDocument>' % S.XPS)
    for part, file in FONTS.items():
        with open(os.path.join(S.FONT_DIR, file), "rb") as f:
            yield part[1:], f.read()
    for part, (im, fmt, options) in images.items():
        yield part[1:], S.encode(im, fmt, **options)
    yield ("Documents/1/Pages/_rels/1.fpage.rels",
           S.rels([(S.R_REQUIRED, r) for r in fonts + list(images)]))
    yield "Documents/1/Pages/1.fpage", markup


def write(out, page):
    S.write_package(out, parts(page))


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    for file in FONTS.values():
        if not os.path.exists(os.path.join(S.FONT_DIR, file)):
            print("make_stress: %s not found: install fonts-dejavu-core (scripts/install-deps.sh)"
                  % os.path.join(S.FONT_DIR, file), file=sys.stderr)
            return 1
    os.makedirs(argv[1], exist_ok=True)
    for page in PAGES:
        write(os.path.join(argv[1], "stress-%s.xps" % page), page)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

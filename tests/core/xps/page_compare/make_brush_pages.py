#!/usr/bin/env python3
"""Writes generated XPS pages of brushes for the page comparisons against
mutool:
- visual_*: black on white, a Path filled with a visual brush whose visual is
  a small drawing of Paths (and a deferred Canvas), in each TileMode;
- image_*: grey image brushes (PNG and TIFF parts written here), untiled, in
  each TileMode, from a part of the image (Viewbox) onto a stretched
  Viewport, and under a rotated Transform;
- linear_* and radial_*: grey gradients in each SpreadMethod;
- neg_*: negative controls, each scored against another case's reference
  (stops swapped, an image shifted), which must fail;
- bench_*: for the benchmark, a Letter page tiled by a 1024 x 1024 RGB image
  brush, and one tiled by the visual brush, both with one-inch tiles.

Usage: make_brush_pages.py OUTDIR   (writes OUTDIR/<case>.xps for every case)
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from make_job_fixtures import XPS, package  # noqa: E402

K = "#FF000000"

# An asymmetric drawing, so that flips show: a triangle, a bar and a square
# ring in a deferred Canvas.
VISUAL = ('<Canvas><Path Data="M 5,5 L 60,10 15,70 Z" Fill="%s"/>'
          '<Path Data="M 70,10 L 90,10 90,90 70,90 Z" Fill="%s"/>'
          '<Canvas RenderTransform="1,0,0,1,20,75"><Path Data="M 0,0 L 30,0 30,20 0,20 Z" Stroke="%s" '
          'StrokeThickness="4"/></Canvas></Canvas>' % (K, K, K))


def visual(mode):
    return ('<Path Data="M 40,40 L 760,40 760,1000 40,1000 Z"><Path.Fill>'
            '<VisualBrush Viewbox="0,0,100,100" ViewboxUnits="Absolute" Viewport="60,57,150,120" '
            'ViewportUnits="Absolute" TileMode="%s"><VisualBrush.Visual>%s</VisualBrush.Visual></VisualBrush>'
            '</Path.Fill></Path>' % (mode, VISUAL))


CASES = {"visual_" + m.lower(): (lambda m=m: visual(m)) for m in ["None", "Tile", "FlipX", "FlipY", "FlipXY"]}

# ---- images

IMG_W, IMG_H = 96, 72


def picture(x, y):
    """An asymmetric grey picture, so that flips and shifts show: a ramp
    across, a dark triangle at the top left, a black bar at the right and a
    white square low down."""
    if x + y < 30:
        return 30
    if 80 <= x < 88 and 8 <= y < 64:
        return 0
    if 20 <= x < 44 and 44 <= y < 64:
        return 255
    return 90 + (x * 150) // IMG_W


def png_bytes():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(picture(x, y) for x in range(IMG_W)) for y in range(IMG_H))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", IMG_W, IMG_H, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def tiff_bytes():
    """Uncompressed 8-bit BlackIsZero, one strip, 96 dpi."""
    pixels = bytes(picture(x, y) for y in range(IMG_H) for x in range(IMG_W))
    entries = [(256, 3, 1, IMG_W), (257, 3, 1, IMG_H), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 0), (277, 3, 1, 1), (278, 3, 1, IMG_H), (279, 4, 1, len(pixels)),
               (282, 5, 1, 0), (283, 5, 1, 0), (296, 3, 1, 2)]
    ifd_size = 2 + 12 * len(entries) + 4
    rational_at = 8 + ifd_size
    data_at = rational_at + 8
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_at
        elif tag in (282, 283):
            value = rational_at
        if kind == 3:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    return out + struct.pack("<I", 0) + struct.pack("<II", 96, 1) + pixels


def big_png_bytes(size=1024):
    """A size x size RGB PNG of smooth ramps."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    base = bytes((x * 3 + k * 80) & 0xFF for x in range(size) for k in range(3))
    raw = b"".join(b"\0" + base[(3 * y) % len(base):] + base[:(3 * y) % len(base)] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


IMAGE_TYPES = {"png": "image/png", "tif": "image/tiff"}
IMAGES = {"png": png_bytes, "tif": tiff_bytes}
AREA = "M 40,40 L 760,40 760,1000 40,1000 Z"


def image(ext="png", mode="None", viewbox="0,0,96,72", viewport="60,57,150,120", transform=""):
    brush = ('<ImageBrush ImageSource="/Resources/picture.%s" Viewbox="%s" ViewboxUnits="Absolute" Viewport="%s" '
             'ViewportUnits="Absolute" TileMode="%s"%s/>' % (ext, viewbox, viewport, mode,
                                                               ' Transform="%s"' % transform if transform else ""))
    return '<Path Data="%s"><Path.Fill>%s</Path.Fill></Path>' % (AREA, brush), ext


IMAGE_CASES = {"image_" + m.lower(): (lambda m=m: image(mode=m)) for m in ["Tile", "FlipX", "FlipY", "FlipXY"]}
IMAGE_CASES.update({
    # mutool smooths magnified images, which blurs their sharp edges over one
    # image pixel: pixels stay under about 2 page units (13 device pixels).
    "image_none": lambda: image(viewport="100,120,180,135"),
    "image_tiff_tile": lambda: image("tif", "Tile"),
    "image_viewbox": lambda: image(viewbox="10,20,60,40", viewport="100,100,120,80"),
    "image_viewbox_tile": lambda: image(mode="FlipXY", viewbox="10,20,60,40", viewport="70,90,90,70"),
    "image_rotated": lambda: image(mode="Tile", transform="0.866,0.5,-0.5,0.866,300,-100"),
    # Negative control: the tiles 3 units (19 device pixels) to the right;
    # scored against image_tile's reference.
    "neg_image_shifted": lambda: image(mode="Tile", viewport="63,57,150,120"),
})

# ---- gradients

STOPS = [("#FF000000", 0), ("#FF808080", 0.4), ("#FFE0E0E0", 1)]


def stops(order):
    return "".join('<GradientStop Color="%s" Offset="%s"/>' % (c, o) for c, o in order)


def linear(spread, order=STOPS):
    return ('<Path Data="%s"><Path.Fill><LinearGradientBrush MappingMode="Absolute" StartPoint="200,300" '
            'EndPoint="400,450" SpreadMethod="%s"><LinearGradientBrush.GradientStops>%s'
            '</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>' % (AREA, spread, stops(order)))


def radial(spread, origin):
    return ('<Path Data="%s"><Path.Fill><RadialGradientBrush MappingMode="Absolute" Center="400,500" '
            'GradientOrigin="%s" RadiusX="200" RadiusY="150" SpreadMethod="%s">'
            '<RadialGradientBrush.GradientStops>%s</RadialGradientBrush.GradientStops></RadialGradientBrush>'
            '</Path.Fill></Path>' % (AREA, origin, spread, stops(STOPS)))


GRADIENT_CASES = {}
for spread in ["Pad", "Reflect", "Repeat"]:
    GRADIENT_CASES["linear_" + spread.lower()] = lambda s=spread: linear(s)
    # Beyond the ellipse mutool repeats a gradient whose origin is off centre
    # otherwise than the cone of circles continues: Reflect and Repeat are
    # drawn concentric, Pad with the origin off centre.
    GRADIENT_CASES["radial_" + spread.lower()] = lambda s=spread: radial(s, "330,450" if s == "Pad" else "400,500")
# Negative control: the stops' colours in reverse order; scored against
# linear_pad's reference.
GRADIENT_CASES["neg_linear_swapped"] = lambda: linear("Pad", [(c, o) for (c, _), (_, o) in zip(STOPS[::-1], STOPS)])


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    def page(body):
        return ('<FixedPage Width="816" Height="1056" xmlns="%s" xmlns:x="http://schemas.microsoft.com/xps/2005/06/'
                'resourcedictionary-key" xml:lang="en-US">%s</FixedPage>' % (XPS, body))
    for name, body in list(CASES.items()) + list(GRADIENT_CASES.items()):
        package(os.path.join(argv[1], name + ".xps"), ["1"], page_xml={"1": page(body())})
    letter = "M 0,0 L 816,0 816,1056 0,1056 Z"
    package(os.path.join(argv[1], "bench_tiled_image.xps"), ["1"], page_xml={"1": page(
        '<Path Data="%s"><Path.Fill><ImageBrush ImageSource="/Resources/big.png" Viewbox="0,0,1024,1024" '
        'ViewboxUnits="Absolute" Viewport="0,0,96,96" ViewportUnits="Absolute" TileMode="Tile"/></Path.Fill>'
        '</Path>' % letter)}, resources={"1": [("Resources/big.png", big_png_bytes())]}, extra_types=IMAGE_TYPES)
    package(os.path.join(argv[1], "bench_tiled_visual.xps"), ["1"], page_xml={"1": page(
        '<Path Data="%s"><Path.Fill><VisualBrush Viewbox="0,0,100,100" ViewboxUnits="Absolute" Viewport="0,0,96,96" '
        'ViewportUnits="Absolute" TileMode="Tile"><VisualBrush.Visual>%s</VisualBrush.Visual></VisualBrush>'
        '</Path.Fill></Path>' % (letter, VISUAL))})
    for name, make in IMAGE_CASES.items():
        body, ext = make()
        package(os.path.join(argv[1], name + ".xps"), ["1"], page_xml={"1": page(body)},
                resources={"1": [("Resources/picture." + ext, IMAGES[ext]())]}, extra_types=IMAGE_TYPES)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

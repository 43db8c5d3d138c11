#!/usr/bin/python3
"""Writes the project's sample print job: one XPS package of one
FixedDocument with four Letter FixedPages, a job ticket asking for two
copies and a page ticket.

  page 1  paths (both fill rules, every line cap and join, dashes, arcs,
          Beziers, abbreviated and full geometry) and text in DejaVu Sans and
          DejaVu Serif from 6 to 48 pt, the Serif part obfuscated (.odttf),
          one line rotated;
  page 2  PNG, JPEG and TIFF image brushes (the TIFF tiled with flips),
          linear and radial gradients (pad, reflect, repeat), a visual brush;
  page 3  grey, RGB and CMYK-looking ramps, lines from 0.25 to 2 pt and a
          small-text wedge;
  page 4  transparency over white and grey bars: Canvases with Opacity
          (nested), a semi-transparent fill and text, gradients with
          transparent stops, and an element under a solid OpacityMask.

Pages 1 to 3 are opaque; page 2, whose tiled brushes need it, is marked
Opaque. The package is the same
bytes on every run (fixed part order and zip times, images drawn here with
Pillow, the fonts of Debian's fonts-dejavu-core).

Usage: make_sample.py OUT.xps     (run with Debian's /usr/bin/python3)
"""

import io
import math
import os
import sys
import zipfile

from PIL import Image, ImageDraw

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
SANS_FILE = "DejaVuSans.ttf"
SERIF_FILE = "DejaVuSerif.ttf"
# The obfuscated part is named by the GUID that keys it.
SERIF_GUID = "8C6B2F1E-3D4A-4E5B-9F60-7A1B2C3D4E5F"

XPS = "http://schemas.microsoft.com/xps/2005/06"
PSF = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
PSK = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
XSD = "http://www.w3.org/2001/XMLSchema"
REL = "http://schemas.openxmlformats.org/package/2006/relationships"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
# The driver's ignorable namespace, which carries the FixedPage's Opaque flag.
OPAQUE_NS = "http://schemas.kesh-driver.org/printing/2026/keywordsignorable"
R_FIXEDREP = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"
R_TICKET = "http://schemas.microsoft.com/xps/2005/06/printticket"
R_REQUIRED = "http://schemas.microsoft.com/xps/2005/06/required-resource"

TYPES = {
    "rels": "application/vnd.openxmlformats-package.relationships+xml",
    "fdseq": "application/vnd.ms-package.xps-fixeddocumentsequence+xml",
    "fdoc": "application/vnd.ms-package.xps-fixeddocument+xml",
    "fpage": "application/vnd.ms-package.xps-fixedpage+xml",
    "xml": "application/vnd.ms-printing.printticket+xml",
    "ttf": "application/vnd.ms-opentype",
    "odttf": "application/vnd.ms-package.obfuscated-opentype",
    "png": "image/png",
    "jpg": "image/jpeg",
    "tif": "image/tiff",
}

WIDTH, HEIGHT = 816, 1056  # Letter in 1/96 inch
PT = 96 / 72  # one point in page units

SANS = "/Resources/Fonts/DejaVuSans.ttf"
SERIF = "/Resources/Fonts/%s.odttf" % SERIF_GUID
PNG = "/Resources/Images/flowers.png"
JPEG = "/Resources/Images/photo.jpg"
TIFF = "/Resources/Images/tile.tif"

PANGRAM = "Sphinx of black quartz, judge my vow: 0123456789 &amp; àéîõü"


# ------------------------------------------------------------------ parts

def rels(entries):
    body = "".join('<Relationship Id="R%d" Type="%s" Target="%s"/>' % (i, t, target)
                   for i, (t, target) in enumerate(entries))
    return '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">%s</Relationships>' % (REL, body)


def ticket(content):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<psf:PrintTicket version="1" xmlns:psf="%s" xmlns:psk="%s" '
            'xmlns:xsi="%s" xmlns:xsd="%s">%s</psf:PrintTicket>\n' % (PSF, PSK, XSI, XSD, content))


def content_types():
    defaults = "".join('<Default Extension="%s" ContentType="%s"/>' % kv for kv in TYPES.items())
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">%s</Types>' % defaults)


def fixed_page(body, opaque=False):
    flag = ' k:Opaque="true"' if opaque else ''
    return ('<FixedPage Width="%d" Height="%d" xmlns="%s" xmlns:mc="%s" xmlns:k="%s" mc:Ignorable="k"%s '
            'xml:lang="en-US">\n%s</FixedPage>\n' % (WIDTH, HEIGHT, XPS, MC, OPAQUE_NS, flag, body))


def obfuscate(font, guid):
    """The font with its first 32 bytes XORed with the GUID's bytes, last first."""
    key = bytes.fromhex(guid.replace("-", ""))
    head = bytes(b ^ key[15 - i % 16] for i, b in enumerate(font[:32]))
    return head + font[32:]


# ------------------------------------------------------------------ markup helpers

def num(v):
    """A number as short, stable text."""
    text = ("%.3f" % v).rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def path(data, fill=None, stroke=None, thickness=None, extra=""):
    attrs = ' Data="%s"' % data
    if fill:
        attrs += ' Fill="%s"' % fill
    if stroke:
        attrs += ' Stroke="%s" StrokeThickness="%s"' % (stroke, num(thickness or 1))
    return "<Path%s%s/>\n" % (attrs, extra)


def rect(x, y, w, h):
    return "M %s,%s L %s,%s %s,%s %s,%s Z" % tuple(num(v) for v in (x, y, x + w, y, x + w, y + h, x, y + h))


def glyphs(font, size_pt, x, y, text, fill="#FF000000", extra=""):
    return ('<Glyphs FontUri="%s" FontRenderingEmSize="%s" OriginX="%s" OriginY="%s" Fill="%s" '
            'UnicodeString="%s"%s/>\n' % (font, num(size_pt * PT), num(x), num(y), fill, text, extra))


def label(x, y, text, size=8):
    return glyphs(SANS, size, x, y, text, "#FF404040")


# ------------------------------------------------------------------ page 1: paths and text

def star(cx, cy, r):
    points = []
    for i in range(5):
        a = math.radians(-90 + i * 144)
        points.append("%s,%s" % (num(cx + r * math.cos(a)), num(cy + r * math.sin(a))))
    return "M %s L %s Z" % (points[0], " ".join(points[1:]))


def page1():
    out = []
    out.append(glyphs(SANS, 18, 48, 60, "Kesh sample: paths and text"))
    # Fill rules: the same self-crossing star, even-odd (F 0) and non-zero (F 1).
    out.append(label(48, 86, "EvenOdd"))
    out.append(path("F 0 " + star(100, 140, 48), fill="#FF1F5FBF"))
    out.append(label(168, 86, "NonZero"))
    out.append(path("F 1 " + star(220, 140, 48), fill="#FF1F5FBF"))
    # Two rings: a hole with even-odd, none with non-zero (both drawn clockwise).
    ring = "M 300,100 L 380,100 380,180 300,180 Z M 320,120 L 360,120 360,160 320,160 Z"
    out.append(path("F 0 " + ring, fill="#FFBF3F1F"))
    out.append(path("F 1 " + ring.replace("300,", "400,").replace("380,", "480,").replace("320,", "420,")
                    .replace("360,", "460,"), fill="#FFBF3F1F"))
    # Caps: a thick open line per cap, the thin centre line over it.
    y = 212
    out.append(label(48, y, "Line caps: Flat, Square, Round, Triangle"))
    for i, cap in enumerate(("Flat", "Square", "Round", "Triangle")):
        x = 60 + i * 130
        extra = ' StrokeStartLineCap="%s" StrokeEndLineCap="%s"' % (cap, cap)
        out.append(path("M %d,%d L %d,%d" % (x, y + 24, x + 90, y + 24), stroke="#FF2F7F2F", thickness=16,
                        extra=extra))
        out.append(path("M %d,%d L %d,%d" % (x, y + 24, x + 90, y + 24), stroke="#FFFFFFFF", thickness=1))
    # Joins: an open zigzag per join, with a tight miter limit on the last.
    y = 262
    out.append(label(48, y, "Line joins: Miter, Bevel, Round, Miter (limit 1)"))
    for i, (join, limit) in enumerate((("Miter", 10), ("Bevel", 10), ("Round", 10), ("Miter", 1))):
        x = 60 + i * 130
        extra = ' StrokeLineJoin="%s" StrokeMiterLimit="%d"' % (join, limit)
        out.append(path("M %d,%d L %d,%d %d,%d %d,%d" % (x, y + 50, x + 25, y + 14, x + 50, y + 50, x + 90, y + 20),
                        stroke="#FF7F2F7F", thickness=10, extra=extra))
    # Dashes with dash caps, an offset and a closed dashed figure.
    y = 340
    out.append(label(48, y, "Dashes"))
    dashes = (("4 2", "Flat", 0), ("1 1", "Round", 0), ("3 1 1 1", "Square", 1.5), ("2 2", "Triangle", 0))
    for i, (array, cap, offset) in enumerate(dashes):
        extra = ' StrokeDashArray="%s" StrokeDashCap="%s" StrokeDashOffset="%s"' % (array, cap, num(offset))
        out.append(path("M 60,%d L 330,%d" % (y + 14 + i * 14, y + 14 + i * 14), stroke="#FF000000", thickness=5,
                        extra=extra))
    out.append(path("M 360,%d L 520,%d 520,%d 360,%d Z" % (y + 8, y + 8, y + 60, y + 60), stroke="#FF3F3FBF",
                    thickness=3, extra=' StrokeDashArray="3 2" StrokeLineJoin="Round"'))
    # Arcs (abbreviated A: large and small, both sweeps) and Beziers (C, S, Q).
    y = 420
    out.append(label(48, y, "Arcs and Beziers"))
    out.append(path("M 60,%d A 40,25 0 1 1 140,%d" % (y + 60, y + 60), stroke="#FFBF1F1F", thickness=3))
    out.append(path("M 160,%d A 40,25 30 0 0 240,%d" % (y + 60, y + 60), stroke="#FFBF1F1F", thickness=3))
    out.append(path("M 260,%d a 30,30 0 1 0 60,0 a 30,30 0 1 0 -60,0 Z" % (y + 50), fill="#FFE0A020"))
    out.append(path("M 340,%d C 360,%d 400,%d 420,%d S 480,%d 500,%d" % (y + 60, y + 10, y + 10, y + 50, y + 90, y + 40),
                    stroke="#FF1F1F9F", thickness=3))
    out.append(path("M 520,%d Q 560,%d 600,%d Q 640,%d 680,%d" % (y + 60, y + 10, y + 60, y + 110, y + 60), stroke="#FF1F7F7F",
                    thickness=3))
    out.append(path("M 700,%d c 20,-50 60,-50 60,0 z" % (y + 70), fill="#FF7F7FFF", stroke="#FF000000",
                    thickness=1.5))
    # The same shapes written as full geometry: figures and segments.
    y = 530
    out.append(label(48, y, "Full geometry: PolyLine, Arc, PolyBezier, PolyQuadraticBezier segments"))
    out.append('<Path Fill="#FFA0D0A0" Stroke="#FF204020" StrokeThickness="2">\n<Path.Data><PathGeometry FillRule="NonZero">'
               '<PathFigure StartPoint="60,%d" IsClosed="true" IsFilled="true">'
               '<PolyLineSegment Points="160,%d 160,%d"/>'
               '<ArcSegment Point="60,%d" Size="50,30" RotationAngle="0" IsLargeArc="false" SweepDirection="Clockwise"/>'
               '</PathFigure>'
               '<PathFigure StartPoint="200,%d" IsClosed="false" IsFilled="true">'
               '<PolyBezierSegment Points="230,%d 270,%d 300,%d 330,%d 370,%d 400,%d"/>'
               '<PolyQuadraticBezierSegment Points="450,%d 500,%d"/>'
               '</PathFigure></PathGeometry></Path.Data></Path>\n'
               % (y + 20, y + 20, y + 70, y + 70, y + 60, y + 10, y + 10, y + 60, y + 110, y + 110, y + 60,
                  y + 10, y + 60))
    # Text: both faces at each size, one rotated line.
    y = 640
    for size in (6, 8, 10, 12, 14, 18, 24):
        y += size * PT + 4
        text = PANGRAM if size <= 14 else PANGRAM[:PANGRAM.index(":" if size < 24 else ",")]
        out.append(glyphs(SANS, size, 48, y, "%d pt DejaVu Sans  %s" % (size, text)))
    for size in (6, 8, 10, 12, 14):
        y += size * PT + 4
        out.append(glyphs(SERIF, size, 48, y, "%d pt DejaVu Serif  %s" % (size, PANGRAM)))
    out.append(glyphs(SERIF, 36, 48, y + 50, "Serif 36 pt"))
    out.append(glyphs(SANS, 48, 330, y + 62, "Sans 48"))
    out.append(glyphs(SERIF, 14, 0, 0, "A rotated line of DejaVu Serif", "#FF9F1F1F",
                      ' RenderTransform="0.866,-0.5,0.5,0.866,540,390"'))
    return fixed_page("".join(out))


# ------------------------------------------------------------------ page 2: brushes

def image_brush(uri, viewbox, viewport, tile="None", extra=""):
    return ('<ImageBrush ImageSource="%s" Viewbox="%s" ViewboxUnits="Absolute" Viewport="%s" '
            'ViewportUnits="Absolute" TileMode="%s"%s/>' % (uri, viewbox, viewport, tile, extra))


def filled(data, brush):
    return '<Path Data="%s">\n<Path.Fill>%s</Path.Fill></Path>\n' % (data, brush)


def stops(colours):
    n = len(colours) - 1
    return "".join('<GradientStop Color="%s" Offset="%s"/>' % (c, num(i / n)) for i, c in enumerate(colours))


def linear(x0, y0, x1, y1, spread, colours):
    return ('<LinearGradientBrush MappingMode="Absolute" StartPoint="%s,%s" EndPoint="%s,%s" SpreadMethod="%s">'
            '<LinearGradientBrush.GradientStops>%s</LinearGradientBrush.GradientStops></LinearGradientBrush>'
            % (num(x0), num(y0), num(x1), num(y1), spread, stops(colours)))


def radial(cx, cy, ox, oy, rx, ry, spread, colours):
    return ('<RadialGradientBrush MappingMode="Absolute" Center="%s,%s" GradientOrigin="%s,%s" RadiusX="%s" '
            'RadiusY="%s" SpreadMethod="%s"><RadialGradientBrush.GradientStops>%s</RadialGradientBrush.GradientStops>'
            '</RadialGradientBrush>' % (num(cx), num(cy), num(ox), num(oy), num(rx), num(ry), spread, stops(colours)))


def page2():
    out = [glyphs(SANS, 18, 48, 60, "Kesh sample: images, gradients and a visual brush")]
    out.append(label(48, 90, "PNG"))
    out.append(filled(rect(48, 96, 224, 168), image_brush(PNG, "0,0,160,120", "48,96,224,168")))
    out.append(label(296, 90, "JPEG"))
    out.append(filled(rect(296, 96, 224, 168), image_brush(JPEG, "0,0,200,150", "296,96,224,168")))
    out.append(label(544, 90, "TIFF, tiled FlipXY"))
    out.append(filled(rect(544, 96, 224, 168), image_brush(TIFF, "0,0,32,32", "544,96,40,40", "FlipXY")))
    rainbow = ["#FFD01010", "#FFF0C010", "#FF10A030", "#FF1040D0", "#FF8010A0"]
    y = 300
    for i, spread in enumerate(("Pad", "Reflect", "Repeat")):
        x = 48 + i * 248
        out.append(label(x, y - 6, "Linear, %s" % spread))
        out.append(filled(rect(x, y, 224, 120), linear(x + 72, y, x + 152, y + 40, spread, rainbow)))
    y = 460
    for i, spread in enumerate(("Pad", "Reflect", "Repeat")):
        x = 48 + i * 248
        out.append(label(x, y - 6, "Radial, %s" % spread))
        # The focus is off centre only where the gradient pads: renderers draw
        # the repeated rings of an off-centre focus differently.
        ox, oy = (x + 90, y + 60) if spread == "Pad" else (x + 112, y + 80)
        out.append(filled(rect(x, y, 224, 160), radial(x + 112, y + 80, ox, oy, 50, 40, spread,
                                                       ["#FFFFFFFF", "#FF2060C0", "#FF102040"])))
    # A visual brush: a small drawing of paths, tiled.
    visual = ('<VisualBrush Viewbox="0,0,40,40" ViewboxUnits="Absolute" Viewport="48,680,48,48" '
              'ViewportUnits="Absolute" TileMode="Tile"><VisualBrush.Visual><Canvas>'
              '<Path Data="M 0,0 L 40,0 40,40 0,40 Z" Fill="#FFFFF0D0"/>'
              '<Path Data="M 20,4 L 36,36 4,36 Z" Fill="#FFC04020"/>'
              '<Path Data="M 4,4 L 16,4 16,16 4,16 Z" Fill="#FF2040C0"/>'
              '</Canvas></VisualBrush.Visual></VisualBrush>')
    out.append(label(48, 674, "Visual brush, tiled"))
    out.append(filled(rect(48, 680, 720, 144), visual))
    # A gradient stroke round the whole.
    out.append('<Path Data="%s" StrokeThickness="6">\n<Path.Stroke>%s</Path.Stroke></Path>\n'
               % (rect(40, 860, 736, 140), linear(40, 860, 776, 1000, "Pad", ["#FF000000", "#FF20A0A0"])))
    out.append(glyphs(SERIF, 24, 64, 940, "Gradient outline and a DejaVu Serif line"))
    return fixed_page("".join(out), opaque=True)


# ------------------------------------------------------------------ page 3: ramps, lines, small text

def page3():
    out = [glyphs(SANS, 18, 48, 60, "Kesh sample: ramps, lines and small text")]
    steps = 16
    cell_w, cell_h = 720 / steps, 28
    ramps = [
        ("Grey", lambda t: (t, t, t)),
        ("Red", lambda t: (255, t, t)),
        ("Green", lambda t: (t, 255, t)),
        ("Blue", lambda t: (t, t, 255)),
        ("Cyan", lambda t: (t, 255, 255)),
        ("Magenta", lambda t: (255, t, 255)),
        ("Yellow", lambda t: (255, 255, t)),
        ("Black", lambda t: (t, t, t)),
    ]
    y = 84
    for name, colour in ramps:
        out.append(label(48, y + 10, name))
        for i in range(steps):
            t = round(255 * i / (steps - 1)) if name != "Black" else round(255 * (1 - i / (steps - 1)) * 0.4)
            r, g, b = colour(t)
            out.append(path(rect(48 + i * cell_w, y + 14, cell_w, cell_h), fill="#FF%02X%02X%02X" % (r, g, b)))
        y += cell_h + 18
    # Lines from 0.25 to 2 pt: horizontal, vertical and slanted.
    y += 10
    out.append(label(48, y, "Lines: 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2 pt"))
    widths = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2]
    for i, w in enumerate(widths):
        yy = y + 14 + i * 10
        out.append(path("M 48,%s L 300,%s" % (num(yy), num(yy)), stroke="#FF000000", thickness=w * PT))
        x = 330 + i * 14
        out.append(path("M %s,%s L %s,%s" % (num(x), num(y + 10), num(x), num(y + 94)), stroke="#FF000000",
                        thickness=w * PT))
        out.append(path("M %s,%s L %s,%s" % (num(460 + i * 36), num(y + 94), num(500 + i * 36), num(y + 10)),
                        stroke="#FF000000", thickness=w * PT))
    # A small-text wedge: the same line at 3 to 10 pt.
    y += 130
    out.append(label(48, y, "Small text"))
    for i, size in enumerate((3, 3.5, 4, 4.5, 5, 5.5, 6, 7, 8, 9, 10)):
        y += size * PT + 3
        face = SANS if i % 2 == 0 else SERIF
        out.append(glyphs(face, size, 48, y, "%s pt  The quick brown fox jumps over the lazy dog 0123456789"
                          % num(size)))
    return fixed_page("".join(out))


# ------------------------------------------------------------------ page 4: transparency

def page4():
    out = [glyphs(SANS, 18, 48, 60, "Kesh sample: transparency")]
    # Grey bars under part of everything (blending in the page's own space and
    # in the blend space agree best on neutral colours).
    for i, c in enumerate(["#FFC0C0C0", "#FF808080", "#FF404040"]):
        out.append(path(rect(48 + i * 240, 84, 96, 880), fill=c))
    # Nested Canvases with Opacity.
    out.append(label(64, 116, "Canvas Opacity 0.6, inside 0.5", 10))
    # The children do not overlap: an overlap inside a Canvas with Opacity
    # composites as a group here, element by element in some other renderers.
    out.append('<Canvas Opacity="0.6">\n' + path(rect(64, 124, 200, 160), fill="#FF202020") +
               '<Canvas Opacity="0.5">\n' + path(rect(300, 124, 200, 160), fill="#FF000000") + '</Canvas>\n'
               '</Canvas>\n')
    # Semi-transparent fill and text.
    out.append(path(star(620, 250, 110), fill="#80000000"))
    out.append(glyphs(SANS, 36, 64, 420, "Half-transparent text", fill="#80000000"))
    # Gradients with transparent stops.
    out.append(label(64, 462, "Gradients with transparent stops", 10))
    out.append(filled(rect(64, 470, 688, 150), linear(64, 470, 752, 470, "Pad",
                                                      ["#FF000000", "#00000000", "#C0404040"])))
    out.append(filled(rect(64, 640, 688, 220), radial(408, 750, 408, 750, 300, 100, "Pad",
                                                      ["#FF000000", "#40000000", "#00000000"])))
    # An opacity mask of a solid colour brush: the element at the brush's alpha.
    out.append(label(64, 892, "OpacityMask (solid, alpha 0.5)", 10))
    out.append('<Path Data="%s" Fill="#FF000000">\n<Path.OpacityMask><SolidColorBrush Color="#80000000"/>'
               '</Path.OpacityMask></Path>\n' % rect(64, 900, 688, 50))
    return fixed_page("".join(out))


# ------------------------------------------------------------------ images

def png_image():
    im = Image.new("RGB", (160, 120), (240, 240, 255))
    d = ImageDraw.Draw(im)
    for i in range(8):
        a = i * math.pi / 4
        cx, cy = 80 + 30 * math.cos(a), 60 + 30 * math.sin(a)
        d.ellipse([cx - 22, cy - 22, cx + 22, cy + 22], fill=(220, 40 + 25 * i, 120))
    d.ellipse([58, 38, 102, 82], fill=(250, 210, 40))
    d.rectangle([0, 110, 159, 119], fill=(30, 120, 40))
    return encode(im, "PNG")


def jpeg_image():
    im = Image.new("RGB", (200, 150))
    px = im.load()
    for y in range(150):
        for x in range(200):
            px[x, y] = (int(255 * x / 199), int(255 * y / 149), int(128 + 127 * math.sin((x + y) / 12)))
    ImageDraw.Draw(im).rectangle([70, 45, 130, 105], outline=(0, 0, 0), width=4)
    return encode(im, "JPEG", quality=90)


def tiff_image():
    im = Image.new("RGB", (32, 32), (255, 255, 255))
    d = ImageDraw.Draw(im)
    d.polygon([(0, 0), (20, 0), (0, 20)], fill=(200, 30, 30))
    d.rectangle([22, 22, 31, 31], fill=(30, 30, 200))
    return encode(im, "TIFF", compression="tiff_lzw")


def encode(im, fmt, **options):
    buffer = io.BytesIO()
    im.save(buffer, fmt, **options)
    return buffer.getvalue()


# ------------------------------------------------------------------ package

def parts():
    sans = open(os.path.join(FONT_DIR, SANS_FILE), "rb").read()
    serif = open(os.path.join(FONT_DIR, SERIF_FILE), "rb").read()
    job_ticket = ('<psf:ParameterInit name="psk:JobCopiesAllDocuments"><psf:Value xsi:type="xsd:integer">2</psf:Value>'
                  '</psf:ParameterInit>')
    page_ticket = '<psf:Feature name="psk:PageOrientation"><psf:Option name="psk:Portrait"/></psf:Feature>'
    fonts = [SANS, SERIF]
    resources = {1: fonts, 2: fonts + [PNG, JPEG, TIFF], 3: fonts, 4: fonts}
    yield "[Content_Types].xml", content_types()
    yield "_rels/.rels", rels([(R_FIXEDREP, "/FixedDocumentSequence.fdseq")])
    yield "JobTicket.xml", ticket(job_ticket)
    yield "_rels/FixedDocumentSequence.fdseq.rels", rels([(R_TICKET, "/JobTicket.xml")])
    yield ("FixedDocumentSequence.fdseq", '<FixedDocumentSequence xmlns="%s"><DocumentReference '
           'Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>' % XPS)
    yield ("Documents/1/FixedDocument.fdoc", '<FixedDocument xmlns="%s">%s</FixedDocument>'
           % (XPS, "".join('<PageContent Source="Pages/%d.fpage"/>' % n for n in (1, 2, 3, 4))))
    yield SANS[1:], sans
    yield SERIF[1:], obfuscate(serif, SERIF_GUID)
    yield PNG[1:], png_image()
    yield JPEG[1:], jpeg_image()
    yield TIFF[1:], tiff_image()
    yield "Documents/1/Pages/1.xml", ticket(page_ticket)
    for n, make in ((1, page1), (2, page2), (3, page3), (4, page4)):
        links = [(R_REQUIRED, r) for r in resources[n]]
        if n == 1:
            links.append((R_TICKET, "/Documents/1/Pages/1.xml"))
        yield "Documents/1/Pages/_rels/%d.fpage.rels" % n, rels(links)
        yield "Documents/1/Pages/%d.fpage" % n, make()


def write_package(out, parts):
    """Writes the (name, data) parts as a ZIP package with fixed dates and
    modes, so that the same parts give the same bytes on every run; the file
    appears whole or not at all."""
    temporary = out + ".tmp"
    with zipfile.ZipFile(temporary, "w") as z:
        for name, data in parts:
            if isinstance(data, str):
                data = data.encode("utf-8")
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data, compresslevel=6)
    os.replace(temporary, out)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    for font in (SANS_FILE, SERIF_FILE):
        if not os.path.exists(os.path.join(FONT_DIR, font)):
            print("make_sample: %s not found: install fonts-dejavu-core (scripts/install-deps.sh)"
                  % os.path.join(FONT_DIR, font), file=sys.stderr)
            return 1
    write_package(out, parts())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

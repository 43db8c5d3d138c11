#!/usr/bin/env python3
"""Writes small generated XPS pages with transparency for the page
comparisons against mutool (grey, as the comparison reads them):
- nested_opacity: Canvases with Opacity inside one another over a grey bar;
- fill_stroke: a semi-transparent fill and a semi-transparent stroke crossing
  an opaque shape and each other;
- unstroked: a stroked figure whose segments are partly unstroked (a
  knockout group), semi-transparent, over a filled rectangle;
- gradients: linear and radial gradients with transparent stops over a
  half-transparent rectangle;
- png_alpha: a grey PNG with an alpha ramp, magnified 3 times;
- visual_tiled: a tiled VisualBrush holding a transparent Path and Glyphs
  (DejaVu Sans, embedded).

Usage: make_transparency_pages.py FONT OUTDIR   (writes OUTDIR/<case>.xps)
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from make_job_fixtures import XPS, package  # noqa: E402

BAR = '<Path Data="M 60,200 L 760,200 760,300 60,300 Z" Fill="#FF404040"/>'
BOX = "M %d,%d L %d,%d %d,%d %d,%d Z"


def box(x0, y0, x1, y1):
    return BOX % (x0, y0, x1, y0, x1, y1, x0, y1)


def nested_opacity():
    inner = '<Path Data="%s" Fill="#FF000000"/>' % box(300, 120, 520, 420)
    return (BAR + '<Canvas Opacity="0.7"><Path Data="%s" Fill="#FF202020"/>'
            '<Canvas Opacity="0.5">%s<Canvas Opacity="0.5"><Path Data="%s" Fill="#FF000000"/></Canvas></Canvas>'
            '</Canvas>' % (box(100, 100, 400, 500), inner, box(450, 150, 700, 600)))


def fill_stroke():
    return (BAR + '<Path Data="%s" Fill="#80000000"/>' % box(100, 100, 500, 500) +
            '<Path Data="M 200,600 L 700,150 700,700 Z" Fill="#40101010" Stroke="#A0000000" '
            'StrokeThickness="24" StrokeLineJoin="Round"/>')


def unstroked():
    # The middle segment is unstroked: the stroke is drawn as one knockout group.
    figure = ('<Path Stroke="#80000000" StrokeThickness="30" StrokeLineJoin="Miter"><Path.Data><PathGeometry>'
              '<PathFigure StartPoint="120,120" IsClosed="false">'
              '<PolyLineSegment Points="600,160 620,600" IsStroked="true"/>'
              '<PolyLineSegment Points="200,650" IsStroked="false"/>'
              '<PolyLineSegment Points="150,400 500,420" IsStroked="true"/>'
              '</PathFigure></PathGeometry></Path.Data></Path>')
    return '<Path Data="%s" Fill="#FF808080"/>' % box(250, 250, 700, 700) + figure


def gradients():
    half = '<Path Data="%s" Fill="#80303030"/>' % box(80, 80, 740, 900)
    stops = ('<GradientStop Color="#FF000000" Offset="0"/><GradientStop Color="#00000000" Offset="0.5"/>'
             '<GradientStop Color="#C0606060" Offset="1"/>')
    linear = ('<Path Data="%s"><Path.Fill><LinearGradientBrush MappingMode="Absolute" StartPoint="100,100" '
              'EndPoint="700,300" SpreadMethod="Pad"><LinearGradientBrush.GradientStops>%s'
              '</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>' % (box(60, 60, 760, 420), stops))
    radial = ('<Path Data="%s"><Path.Fill><RadialGradientBrush MappingMode="Absolute" Center="400,700" '
              'GradientOrigin="400,700" RadiusX="300" RadiusY="200" SpreadMethod="Pad">'
              '<RadialGradientBrush.GradientStops>%s</RadialGradientBrush.GradientStops></RadialGradientBrush>'
              '</Path.Fill></Path>' % (box(60, 460, 760, 960), stops))
    return half + linear + radial


def png_alpha_bytes(w=64, h=48):
    """Grey with alpha (PNG colour type 4): a grey ramp down, an alpha ramp across."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + b"".join(bytes((40 + 3 * y, (255 * x) // (w - 1))) for x in range(w)) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 4, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def png_alpha():
    # 64 x 48 image pixels at 3 page units each (about 19 device pixels at 600 dpi).
    return (BAR + '<Path Data="%s"><Path.Fill><ImageBrush ImageSource="/Resources/alpha.png" Viewbox="0,0,64,48" '
            'ViewboxUnits="Absolute" Viewport="150,150,192,144" ViewportUnits="Absolute" TileMode="None"/>'
            '</Path.Fill></Path>' % box(150, 150, 342, 294))


def visual_tiled():
    visual = ('<Canvas><Path Data="%s" Fill="#80000000"/>'
              '<Glyphs Fill="#B0000000" FontUri="/Resources/DejaVuSans.ttf" FontRenderingEmSize="40" OriginX="10" '
              'OriginY="90" UnicodeString="Ag"/></Canvas>' % box(5, 5, 70, 60))
    return (BAR + '<Path Data="%s"><Path.Fill><VisualBrush Viewbox="0,0,100,100" ViewboxUnits="Absolute" '
            'Viewport="60,60,120,120" ViewportUnits="Absolute" TileMode="Tile"><VisualBrush.Visual>%s'
            '</VisualBrush.Visual></VisualBrush></Path.Fill></Path>' % (box(60, 60, 760, 700), visual))


CASES = {"nested_opacity": nested_opacity, "fill_stroke": fill_stroke, "unstroked": unstroked,
         "gradients": gradients}


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    font, outdir = argv[1], argv[2]
    os.makedirs(outdir, exist_ok=True)

    def page(body):
        return ('<FixedPage Width="816" Height="1056" xmlns="%s" xml:lang="en-US">%s</FixedPage>' % (XPS, body))
    for name, make in CASES.items():
        package(os.path.join(outdir, name + ".xps"), ["1"], page_xml={"1": page(make())})
    package(os.path.join(outdir, "png_alpha.xps"), ["1"], page_xml={"1": page(png_alpha())},
            resources={"1": [("Resources/alpha.png", png_alpha_bytes())]}, extra_types={"png": "image/png"})
    with open(font, "rb") as f:
        font_bytes = f.read()
    package(os.path.join(outdir, "visual_tiled.xps"), ["1"], page_xml={"1": page(visual_tiled())},
            resources={"1": [("Resources/DejaVuSans.ttf", font_bytes)]},
            extra_types={"ttf": "application/vnd.ms-opentype"})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

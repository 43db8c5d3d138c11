#!/usr/bin/env python3
"""Writes small XPS pages with opacity masks for the mask comparisons against
mutool and xpstopng (black and grey ink on white, so that the grey levels
are the masks' alpha):
- path_linear: a Path whose OpacityMask is a LinearGradientBrush from opaque
  to transparent;
- canvas_radial: a Canvas of several Paths under a RadialGradientBrush mask;
- image_png: a Path under an ImageBrush mask, a grey PNG with an alpha ramp;
- visual: a Path under a VisualBrush mask holding Paths of three opacities;
- nested: a Canvas with a radial mask holding a Path with a linear mask
  and a Canvas with an image mask;
- glyphs (only with FONT): a Glyphs run (the font embedded) under a linear
  mask.

Usage: make_mask_pages.py OUTDIR [FONT]   (writes OUTDIR/<case>.xps)
The glyph page is written at build time from the installed font.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_job_fixtures import XPS, package  # noqa: E402
from make_transparency_pages import box, png_alpha_bytes  # noqa: E402


def linear(start, end, stops):
    return ('<LinearGradientBrush MappingMode="Absolute" StartPoint="%s" EndPoint="%s"><LinearGradientBrush.'
            'GradientStops>%s</LinearGradientBrush.GradientStops></LinearGradientBrush>' % (start, end, stops))


def radial(center, rx, ry, stops):
    return ('<RadialGradientBrush MappingMode="Absolute" Center="%s" GradientOrigin="%s" RadiusX="%d" RadiusY="%d">'
            '<RadialGradientBrush.GradientStops>%s</RadialGradientBrush.GradientStops></RadialGradientBrush>'
            % (center, center, rx, ry, stops))


FADE = '<GradientStop Color="#FF000000" Offset="0"/><GradientStop Color="#00000000" Offset="1"/>'
DIP = ('<GradientStop Color="#FF000000" Offset="0"/><GradientStop Color="#20000000" Offset="0.6"/>'
       '<GradientStop Color="#C0000000" Offset="1"/>')


def image_brush(x, y, w, h):
    return ('<ImageBrush ImageSource="/Resources/alpha.png" Viewbox="0,0,64,48" ViewboxUnits="Absolute" '
            'Viewport="%d,%d,%d,%d" ViewportUnits="Absolute" TileMode="None"/>' % (x, y, w, h))


def path_linear():
    return ('<Path Data="%s" Fill="#FF000000"><Path.OpacityMask>%s</Path.OpacityMask></Path>'
            % (box(100, 100, 700, 400), linear("100,0", "700,0", FADE)))


def canvas_radial():
    paths = ('<Path Data="%s" Fill="#FF000000"/><Path Data="%s" Fill="#FF606060"/>'
             '<Path Data="M 400,450 L 700,900 100,900 Z" Fill="#FF000000"/>'
             % (box(100, 450, 500, 700), box(350, 600, 720, 960)))
    return ('<Canvas><Canvas.OpacityMask>%s</Canvas.OpacityMask>%s</Canvas>'
            % (radial("400,700", 300, 220, DIP), paths))


def image_png():
    # 64 x 48 image pixels at 6 page units each.
    return ('<Path Data="%s" Fill="#FF000000"><Path.OpacityMask>%s</Path.OpacityMask></Path>'
            % (box(120, 150, 504, 438), image_brush(120, 150, 384, 288)))


def visual():
    shapes = ('<Canvas><Path Data="%s" Fill="#FF000000"/><Path Data="%s" Fill="#80000000"/>'
              '<Path Data="M 0,100 L 100,0 100,100 Z" Fill="#40000000"/></Canvas>'
              % (box(0, 0, 50, 50), box(50, 50, 100, 100)))
    mask = ('<VisualBrush Viewbox="0,0,100,100" ViewboxUnits="Absolute" Viewport="100,100,600,600" '
            'ViewportUnits="Absolute" TileMode="None"><VisualBrush.Visual>%s</VisualBrush.Visual></VisualBrush>'
            % shapes)
    return ('<Path Data="%s" Fill="#FF000000"><Path.OpacityMask>%s</Path.OpacityMask></Path>'
            % (box(100, 100, 700, 700), mask))


def nested():
    inner_path = ('<Path Data="%s" Fill="#FF000000"><Path.OpacityMask>%s</Path.OpacityMask></Path>'
                  % (box(100, 100, 700, 500), linear("0,100", "0,500", FADE)))
    inner_canvas = ('<Canvas><Canvas.OpacityMask>%s</Canvas.OpacityMask><Path Data="%s" Fill="#FF303030"/></Canvas>'
                    % (image_brush(150, 560, 512, 384), box(150, 560, 662, 944)))
    return ('<Canvas><Canvas.OpacityMask>%s</Canvas.OpacityMask>%s%s</Canvas>'
            % (radial("400,500", 420, 480, DIP), inner_path, inner_canvas))


def glyphs():
    return ('<Glyphs Fill="#FF000000" FontUri="/Resources/DejaVuSans.ttf" FontRenderingEmSize="160" OriginX="80" '
            'OriginY="400" UnicodeString="Mask"><Glyphs.OpacityMask>%s</Glyphs.OpacityMask></Glyphs>'
            % linear("80,0", "720,0", FADE))


CASES = {"path_linear": path_linear, "canvas_radial": canvas_radial, "visual": visual}
IMAGE_CASES = {"image_png": image_png, "nested": nested}


def page(body):
    return '<FixedPage Width="816" Height="1056" xmlns="%s" xml:lang="en-US">%s</FixedPage>' % (XPS, body)


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    outdir = argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, make in CASES.items():
        package(os.path.join(outdir, name + ".xps"), ["1"], page_xml={"1": page(make())})
    for name, make in IMAGE_CASES.items():
        package(os.path.join(outdir, name + ".xps"), ["1"], page_xml={"1": page(make())},
                resources={"1": [("Resources/alpha.png", png_alpha_bytes())]}, extra_types={"png": "image/png"})
    if len(argv) == 3:
        with open(argv[2], "rb") as f:
            font = f.read()
        package(os.path.join(outdir, "glyphs.xps"), ["1"], page_xml={"1": page(glyphs())},
                resources={"1": [("Resources/DejaVuSans.ttf", font)]},
                extra_types={"ttf": "application/vnd.ms-opentype"})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

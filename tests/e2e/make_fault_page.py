#!/usr/bin/python3
"""Writes a one-page package for the e2e page comparison whose flat areas sit
on the paths that a fault confined to a pixel per tile, row or threshold
shows on (only the local check sees those):

- an image brush tiled with flips in both directions over the top of the
  page, dark grey with a light mark off its centre, so that a tile read in
  the wrong orientation or a column or row of a tile left out shows on a
  flat area;
- a black band under a vertical linear-gradient opacity mask (opaque to
  clear in 40 units, reflected), much wider than tall, so that a mask row
  stepped by anything but its width reads the wrong alpha;
- solid patches of every ink at full and part coverage and a grey ramp
  across, which meet every level of the 2-bit screen (a threshold compare
  off by one shifts a tone by 1/255 only, below what a comparison with
  another renderer can tell: the screen's own tests check that).

The page has transparency (the mask), so on the CMYK ticket it goes through
the transparency renderers.

Usage: make_fault_page.py OUT.xps
"""
import io
import os
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "xps"))
from make_job_fixtures import XPS, package  # noqa: E402


def box(x0, y0, x1, y1):
    return "M %d,%d L %d,%d %d,%d %d,%d Z" % (x0, y0, x1, y0, x1, y1, x0, y1)


def tile_png():
    """60 x 100 grey pixels: flat dark grey, a light square off the middle."""
    im = Image.new("L", (60, 100), 48)
    ImageDraw.Draw(im).rectangle((10, 15, 21, 34), fill=220)
    out = io.BytesIO()
    im.save(out, "PNG", optimize=False, compress_level=9)
    return out.getvalue()


def tiles():
    return ('<Path Data="%s"><Path.Fill><ImageBrush ImageSource="/Resources/tile.png" Viewbox="0,0,60,100" '
            'ViewboxUnits="Absolute" Viewport="40,40,96,160" ViewportUnits="Absolute" TileMode="FlipXY"/>'
            '</Path.Fill></Path>' % box(40, 40, 776, 520))


def masked_band():
    return ('<Path Data="%s" Fill="#FF000000"><Path.OpacityMask><LinearGradientBrush MappingMode="Absolute" '
            'StartPoint="0,560" EndPoint="0,600" SpreadMethod="Reflect"><LinearGradientBrush.'
            'GradientStops><GradientStop Color="#FF000000" Offset="0"/><GradientStop Color="#00000000" Offset="1"/>'
            '</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.OpacityMask></Path>'
            % box(40, 560, 776, 760))


PATCHES = ("#FF000000", "#FF00FFFF", "#FFFF00FF", "#FFFFFF00", "#FF0000FF", "#FF808080", "#FFC0C0C0",
           "#FF404040")


def patches():
    w = 736 // len(PATCHES)
    return "".join('<Path Data="%s" Fill="%s"/>' % (box(40 + i * w, 790, 40 + (i + 1) * w, 890), c)
                   for i, c in enumerate(PATCHES))


def ramp():
    return ('<Path Data="%s"><Path.Fill><LinearGradientBrush MappingMode="Absolute" StartPoint="40,0" '
            'EndPoint="776,0"><LinearGradientBrush.GradientStops><GradientStop Color="#FFFFFFFF" Offset="0"/>'
            '<GradientStop Color="#FF000000" Offset="1"/></LinearGradientBrush.GradientStops>'
            '</LinearGradientBrush></Path.Fill></Path>' % box(40, 910, 776, 1010))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    body = tiles() + masked_band() + patches() + ramp()
    xml = '<FixedPage Width="816" Height="1056" xmlns="%s" xml:lang="en-US">%s</FixedPage>' % (XPS, body)
    package(argv[1], ["1"], page_xml={"1": xml}, resources={"1": [("Resources/tile.png", tile_png())]},
            extra_types={"png": "image/png"})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

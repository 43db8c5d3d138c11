#!/usr/bin/env python3
"""Writes a two-page XPS package for the visual-brush alignment check:
page 1 fills an area with a tiled VisualBrush whose visual is a grid of
one-pixel lines and a line of DejaVu Sans text; page 2 draws the same
content directly, once per tile, each copy moved by a whole tile and clipped
to it. At 600 dpi the tile (16 x 12.8 units) is 100 x 80 device pixels and
every grid line lies on the device grid, so the two pages must be identical
pixel for pixel.

Usage: make_visual_grid_page.py FONT OUTPUT.xps
"""
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from make_job_fixtures import R_FIXEDREP, R_REQUIRED, XPS, content_types, rels  # noqa: E402

FONT = "/Resources/DejaVuSans.ttf"
K = "#FF000000"
PX = 0.16            # one device pixel at 600 dpi, in page units (1/96 inch)
TW, TH = 100, 80     # the tile in device pixels
COLS, ROWS = 4, 3    # tiles in the painted area
X0, Y0 = 150, 125    # the area's origin in device pixels (whole pixels)


def units(px):
    return "%g" % (px * PX)


def rect(x0, y0, x1, y1):
    """A device-pixel rectangle as path data, in page units."""
    a, b, c, d = units(x0), units(y0), units(x1), units(y1)
    return "M %s,%s L %s,%s %s,%s %s,%s Z" % (a, b, c, b, c, d, a, d)


def tile_content():
    """The visual in tile coordinates (the tile's own units, origin 0,0):
    one-pixel lines every 10 pixels across and every 8 down, and a line of
    text over them."""
    lines = [rect(x, 0, x + 1, TH) for x in range(0, TW, 10)]
    lines += [rect(0, y, TW, y + 1) for y in range(0, TH, 8)]
    grid = '<Path Fill="%s" Data="%s"/>' % (K, " ".join(lines))
    text = ('<Glyphs Fill="%s" FontUri="%s" FontRenderingEmSize="3.2" OriginX="%s" OriginY="%s" '
            'UnicodeString="Tile 07"/>' % (K, FONT, units(3), units(44)))
    return '<Canvas>%s%s</Canvas>' % (grid, text)


def area():
    return rect(X0, Y0, X0 + COLS * TW, Y0 + ROWS * TH)


def brush_page():
    box = "0,0,%s,%s" % (units(TW), units(TH))
    port = "%s,%s,%s,%s" % (units(X0), units(Y0), units(TW), units(TH))
    return ('<Path Data="%s"><Path.Fill><VisualBrush Viewbox="%s" ViewboxUnits="Absolute" Viewport="%s" '
            'ViewportUnits="Absolute" TileMode="Tile"><VisualBrush.Visual>%s</VisualBrush.Visual></VisualBrush>'
            '</Path.Fill></Path>' % (area(), box, port, tile_content()))


def direct_page():
    copies = []
    for row in range(ROWS):
        for col in range(COLS):
            x, y = X0 + col * TW, Y0 + row * TH
            copies.append('<Canvas RenderTransform="1,0,0,1,%s,%s" Clip="%s">%s</Canvas>' %
                          (units(x), units(y), rect(0, 0, TW, TH), tile_content()))
    return "".join(copies)


def fixed_page(body):
    return ('<FixedPage Width="816" Height="1056" xmlns="%s" xml:lang="en-US">%s</FixedPage>' % (XPS, body))


def main():
    font, out = sys.argv[1], sys.argv[2]
    pages = {"brush": fixed_page(brush_page()), "direct": fixed_page(direct_page())}
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", content_types({"ttf": "application/vnd.ms-opentype"}))
        z.writestr("_rels/.rels", rels([(R_FIXEDREP, "/FixedDocumentSequence.fdseq")]))
        z.writestr("FixedDocumentSequence.fdseq",
                   '<FixedDocumentSequence xmlns="%s"><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/>'
                   '</FixedDocumentSequence>' % XPS)
        z.writestr("Documents/1/FixedDocument.fdoc", '<FixedDocument xmlns="%s">%s</FixedDocument>' % (
            XPS, "".join('<PageContent Source="Pages/%s.fpage"/>' % n for n in pages)))
        z.write(font, FONT.lstrip("/"))
        for name, xml in pages.items():
            z.writestr("Documents/1/Pages/_rels/%s.fpage.rels" % name, rels([(R_REQUIRED, FONT)]))
            z.writestr("Documents/1/Pages/%s.fpage" % name, xml)


if __name__ == "__main__":
    main()

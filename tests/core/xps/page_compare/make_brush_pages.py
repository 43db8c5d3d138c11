#!/usr/bin/env python3
"""Writes generated XPS pages of visual brushes, black on white, for the page
comparison against mutool: a Path filled with a visual brush whose visual is
a small drawing of Paths (and a deferred Canvas), in each TileMode.

Usage: make_brush_pages.py OUTDIR   (writes OUTDIR/<case>.xps for every case)
"""
import os
import sys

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


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    for name, body in CASES.items():
        xml = ('<FixedPage Width="816" Height="1056" xmlns="%s" xmlns:x="http://schemas.microsoft.com/xps/2005/06/'
               'resourcedictionary-key" xml:lang="en-US">%s</FixedPage>' % (XPS, body()))
        package(os.path.join(argv[1], name + ".xps"), ["1"], page_xml={"1": xml})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

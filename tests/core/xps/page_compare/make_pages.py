#!/usr/bin/env python3
"""Writes small generated XPS pages, black on white (no screen involved), for
the page comparison against mutool: stars under both fill rules, dashes and
caps, arcs in all flag combinations, PathGeometry markup, a Canvas with a
RenderTransform and a Clip, the stroked outlines of closed squares and the
round dots of single points, white fills and strokes over black, and a deferred Canvas (a keyed Canvas of the
page's resource dictionary) drawn by three visual-brush uses.

Usage: make_pages.py OUTDIR   (writes OUTDIR/<case>.xps for every case, and
paths10k.xps, a page of 10^4 Paths for the benchmark)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from make_job_fixtures import XPS, package  # noqa: E402

K = "#FF000000"


def star(x, y, rule):
    pts = "%d,%d %d,%d %d,%d %d,%d %d,%d" % (x + 100, y, x + 160, y + 190, x, y + 70, x + 200, y + 70, x + 40, y + 190)
    return '<Path Data="F%d M %s Z" Fill="%s"/>' % (rule, pts.replace(" ", " L ", 1), K)


def stars():
    return star(60, 60, 0) + star(400, 60, 1) + \
        '<Path Fill="%s"><Path.Data><PathGeometry FillRule="NonZero"><PathFigure StartPoint="160,400" ' \
        'IsClosed="true"><PolyLineSegment Points="220,590 60,470 260,470 100,590"/></PathFigure>' \
        '</PathGeometry></Path.Data></Path>' % K


def dashes():
    out = []
    caps = ["Flat", "Square", "Round", "Triangle"]
    for i, cap in enumerate(caps):
        y = 80 + 90 * i
        out.append('<Path Data="M 80,%d L 700,%d" Stroke="%s" StrokeThickness="12" StrokeDashArray="3 2" '
                   'StrokeDashCap="%s" StrokeStartLineCap="%s" StrokeEndLineCap="%s"/>' % (y, y, K, cap, cap, cap))
    for i, join in enumerate(["Miter", "Bevel", "Round"]):
        x = 100 + 220 * i
        out.append('<Path Data="M %d,600 L %d,450 %d,600" Stroke="%s" StrokeThickness="20" StrokeLineJoin="%s"/>'
                   % (x, x + 80, x + 160, K, join))
    # Open, so that no dash wraps round a start point (mutool draws that join
    # as two caps; the known answers cover it).
    out.append('<Path Data="M 100,750 L 700,750 600,900 100,760" Stroke="%s" StrokeThickness="6" '
               'StrokeDashArray="4 1 1 1" StrokeDashOffset="2"/>' % K)
    return "".join(out)


def arcs():
    out = []
    for i, (large, sweep) in enumerate([(0, 0), (0, 1), (1, 0), (1, 1)]):
        x, y = 80 + 180 * i, 200
        out.append('<Path Data="M %d,%d A 60,40 30 %d %d %d,%d" Stroke="%s" StrokeThickness="4"/>'
                   % (x, y, large, sweep, x + 100, y + 30, K))
        out.append('<Path Data="M %d,%d A 50,50 0 %d %d %d,%d Z" Fill="%s"/>'
                   % (x, y + 300, large, sweep, x + 80, y + 340, K))
    out.append('<Path Data="M 100,800 a 20,60 45 1 0 300,0 l 0,50 Z" Stroke="%s" StrokeThickness="3"/>' % K)
    return "".join(out)


def geometry():
    return ('<Path Stroke="%s" StrokeThickness="5" Fill="%s"><Path.Data><PathGeometry FillRule="EvenOdd">'
            '<PathFigure StartPoint="100,100" IsClosed="true" IsFilled="true">'
            '<PolyBezierSegment Points="200,0 300,200 400,100 500,0 600,200 700,100"/>'
            '<PolyLineSegment Points="700,400"/><ArcSegment Point="100,400" Size="300,150" RotationAngle="0" '
            'IsLargeArc="false" SweepDirection="Clockwise"/></PathFigure>'
            '<PathFigure StartPoint="200,200" IsClosed="true"><PolyQuadraticBezierSegment '
            'Points="400,50 600,200 400,350 200,200"/></PathFigure>'
            '<PathFigure StartPoint="150,600" IsClosed="false" IsFilled="false"><PolyLineSegment '
            'Points="300,500 450,700 600,550"/><PolyBezierSegment Points="650,600 700,800 500,900"/>'
            '</PathFigure></PathGeometry></Path.Data></Path>'
            # Relative horizontal and vertical lines.
            '<Path Fill="%s" Data="m 620,900 h 150 v 40 h -50 v 60 h -100 z"/>'
            '<Path Stroke="%s" StrokeThickness="4" Data="M 40,960 h 40 v -40 h 40 v 40 h 40 v -40 h 40 v 40"/>'
            % (K, K, K, K))


def canvas():
    return ('<Canvas RenderTransform="0.8,0.3,-0.3,0.8,250,50" Clip="M 0,0 L 500,0 500,400 0,400 Z">'
            '<Path Data="M -50,-50 L 600,-50 600,100 -50,100 Z" Fill="%s"/>'
            '<Path Data="M 100,150 L 400,150 250,600 Z" Fill="%s"/>'
            '<Canvas RenderTransform="1,0,0,1,300,200"><Path Data="M 0,0 L 120,0 120,120 0,120 Z" Stroke="%s" '
            'StrokeThickness="10"/></Canvas></Canvas>' % (K, K, K))


def points():
    # Closed squares stroked (their outlines) and the dots of single points
    # under both fill rules, round caps and flat.
    out = []
    for i in range(4):
        x = 80 + 170 * i
        out.append('<Path Data="M %d,100 L %d,100 %d,200 %d,200 Z" Stroke="%s" StrokeThickness="%d"/>'
                   % (x, x + 100, x + 100, x, K, 2 + 6 * i))
        out.append('<Path Data="F%d M %d,400 L %d,400 Z" Stroke="%s" StrokeThickness="%d" '
                   'StrokeStartLineCap="Round" StrokeEndLineCap="Round"/>' % (i % 2, x + 50, x + 50, K, 10 + 20 * i))
        out.append('<Path Data="F%d M %d,600 L %d,600" Stroke="%s" StrokeThickness="%d" '
                   'StrokeStartLineCap="Round" StrokeEndLineCap="Round"/>' % (i % 2, x + 50, x + 50, K, 10 + 20 * i))
    return "".join(out)


def deferred():
    # A keyed Canvas, replayed for each use: by a keyed visual brush that two
    # Paths fill with, and by a third Path's own brush, placed and tiled apart.
    canvas = ('<Canvas x:Key="c"><Path Data="M 5,5 L 60,10 15,70 Z" Fill="%s"/>'
              '<Path Data="M 70,10 L 90,10 90,90 70,90 Z" Fill="%s"/>'
              '<Canvas RenderTransform="1,0,0,1,20,75"><Path Data="M 0,0 L 30,0 30,20 0,20 Z" Stroke="%s" '
              'StrokeThickness="4"/></Canvas></Canvas>' % (K, K, K))
    brush = ('<VisualBrush x:Key="b" Visual="{StaticResource c}" Viewbox="0,0,100,100" ViewboxUnits="Absolute" '
             'Viewport="60,60,300,300" ViewportUnits="Absolute" TileMode="None"/>')
    return ('<FixedPage.Resources><ResourceDictionary>%s%s</ResourceDictionary></FixedPage.Resources>'
            '<Path Data="M 60,60 L 360,60 360,360 60,360 Z" Fill="{StaticResource b}"/>'
            '<Path Data="M 40,40 L 380,40 380,380 40,380 Z" Fill="{StaticResource b}" RenderTransform="1,0,0,1,380,0"/>'
            '<Path Data="M 60,450 L 760,450 760,1000 60,1000 Z"><Path.Fill>'
            '<VisualBrush Visual="{StaticResource c}" Viewbox="0,0,100,100" ViewboxUnits="Absolute" '
            'Viewport="60,450,170,130" ViewportUnits="Absolute" TileMode="FlipXY"/></Path.Fill></Path>'
            % (canvas, brush))


def white():
    """White over black: fills, thin and thick strokes and a round-capped line
    must clear the ink under them, not leave it."""
    W = "#FFFFFFFF"
    return ('<Path Data="M 60,60 L 760,60 760,700 60,700 Z" Fill="%s"/>' % K +
            '<Path Data="M 100,100 L 400,100 400,300 100,300 Z" Fill="%s"/>' % W +
            '<Path Data="M 450,120 L 720,120" Stroke="%s" StrokeThickness="1"/>' % W +
            '<Path Data="M 450,200 L 720,200" Stroke="%s" StrokeThickness="12"/>' % W +
            '<Path Data="M 450,280 L 720,280" Stroke="%s" StrokeThickness="20" StrokeStartLineCap="Round" '
            'StrokeEndLineCap="Round"/>' % W +
            '<Path Data="M 100,400 L 300,650 500,400 Z" Fill="%s" Stroke="%s" StrokeThickness="8"/>' % (W, W) +
            '<Path Data="M 200,450 L 400,450 400,550 200,550 Z" Fill="%s"/>' % K)


def many_paths(count=10000):
    """A benchmark page: count Paths, filled and stroked, dashed, with arcs."""
    out = []
    for i in range(count):
        x, y = 20 + (i % 100) * 7.7, 20 + (i // 100) * 10
        kind = i % 4
        if kind == 0:
            out.append('<Path Data="M %g,%g l 6,0 0,6 -6,0 Z" Fill="%s" Stroke="%s" StrokeThickness="0.5"/>'
                       % (x, y, K, K))
        elif kind == 1:
            out.append('<Path Data="M %g,%g l 6,6" Stroke="%s" StrokeThickness="1" StrokeDashArray="2 1"/>' % (x, y, K))
        elif kind == 2:
            out.append('<Path Data="M %g,%g A 3,2 20 1 1 %g,%g Z" Fill="%s"/>' % (x, y, x + 5, y + 4, K))
        else:
            out.append('<Path Data="M %g,%g C %g,%g %g,%g %g,%g" Stroke="%s" StrokeThickness="1.5" '
                       'StrokeStartLineCap="Round" StrokeEndLineCap="Round"/>' % (x, y, x + 2, y + 6, x + 4, y - 2, x + 6, y + 4, K))
    return "".join(out)


CASES = {"stars": stars, "dashes": dashes, "arcs": arcs, "geometry": geometry, "canvas": canvas,
         "points": points, "deferred": deferred, "white": white}


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    for name, body in list(CASES.items()) + [("paths10k", many_paths)]:
        xml = ('<FixedPage Width="816" Height="1056" xmlns="%s" xmlns:x="http://schemas.microsoft.com/xps/2005/06/'
               'resourcedictionary-key" xml:lang="en-US">%s</FixedPage>' % (XPS, body()))
        package(os.path.join(argv[1], name + ".xps"), ["1"], page_xml={"1": xml})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

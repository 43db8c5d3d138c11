#!/usr/bin/python3
"""Test fonts for the font tests, built with fontTools into the folder given.

square.ttf   one square glyph covering the em (1000 units), character U+0041
symbol.ttf   only a (3, 0) character map; the square sits at U+F041
nomap.ttf    only a (3, 6) character map, which no lookup accepts
dotum.ttf    name entry 1 "DotumTest"; U+0041 has two nested contours running the same way
plain.ttf    the same font under another name
wansung.ttf  only a (3, 5) character map (0xB0A1 and 0x8146)
both.ttf     (3, 1) and (3, 5) character maps
pair.ttc     a collection of square.ttf (face 0) and dotum.ttf (face 1)
otto.otf     CFF outlines with a (3, 0) and a (3, 5) map
dejavu.txt   units per em and the hmtx advances of DejaVu Sans by character
"""
import sys
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

OUT = Path(sys.argv[1])
OUT.mkdir(parents=True, exist_ok=True)
UPEM = 1000


def rect(pen, x0, y0, x1, y1, clockwise=True):
    pts = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)] if clockwise else [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()


def tt_glyph(draw):
    pen = TTGlyphPen(None)
    draw(pen)
    return pen.glyph()


def empty(pen):
    pass


def build(name, family, maps, nested=False, cff=False):
    """maps: list of (platform, encoding, {code: glyph name})."""
    order = [".notdef", "square", "box"]
    fb = FontBuilder(UPEM, isTTF=not cff)
    fb.setupGlyphOrder(order)
    cmap_all = {}
    for _, _, m in maps:
        cmap_all.update(m)
    fb.setupCharacterMap({k: v for k, v in cmap_all.items() if k < 0x110000})
    square = lambda pen: rect(pen, 0, 0, UPEM, UPEM)
    if nested:
        # Two nested contours running the same way: outline and hole both clockwise.
        box = lambda pen: (rect(pen, 100, 100, 900, 900), rect(pen, 300, 300, 700, 700))
    else:
        box = lambda pen: rect(pen, 100, 0, 600, 700)
    if cff:
        charstrings = {}
        for g, draw in ((".notdef", empty), ("square", square), ("box", box)):
            pen = T2CharStringPen(UPEM, None)
            draw(pen)
            charstrings[g] = pen.getCharString()
        fb.setupCFF(family, {"FullName": family}, charstrings, {})
    else:
        fb.setupGlyf({".notdef": tt_glyph(empty), "square": tt_glyph(square), "box": tt_glyph(box)})
    fb.setupHorizontalMetrics({".notdef": (500, 0), "square": (1000, 0), "box": (700, 100)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    font = fb.font
    # Replace the character maps by exactly the ones asked for.
    tables = []
    for platform, encoding, m in maps:
        sub = CmapSubtable.newSubtable(4)
        sub.platformID, sub.platEncID, sub.language = platform, encoding, 0
        sub.cmap = dict(m)
        tables.append(sub)
    font["cmap"].tables = tables
    # Name entry 1 (after sorting) is the Macintosh family name.
    names = font["name"]
    names.names = []
    names.setName("Copyright none", 0, 1, 0, 0)
    names.setName(family, 1, 1, 0, 0)
    names.setName(family, 1, 3, 1, 0x409)
    names.setName("Regular", 2, 3, 1, 0x409)
    names.setName(family + " Regular", 4, 3, 1, 0x409)
    names.setName(family.replace(" ", ""), 6, 3, 1, 0x409)
    path = OUT / name
    font.save(path)
    return path


build("square.ttf", "SquareTest", [(3, 1, {0x41: "square", 0x42: "box"})])
build("symbol.ttf", "SymbolTest", [(3, 0, {0xF041: "square", 0xF042: "box"})])
build("nomap.ttf", "NoMapTest", [(3, 6, {0x41: "square"})])
build("dotum.ttf", "DotumTest", [(3, 1, {0x41: "box", 0x42: "square"})], nested=True)
build("plain.ttf", "PlainTest", [(3, 1, {0x41: "box", 0x42: "square"})], nested=True)
build("wansung.ttf", "WansungTest", [(3, 5, {0xB0A1: "square", 0x8146: "box", 0x41: "box"})])
build("both.ttf", "BothTest", [(3, 1, {0xAC00: "square"}), (3, 5, {0xB0A1: "box"})])
build("otto.otf", "OttoTest", [(3, 0, {0xF041: "square"})], cff=True)
build("ottowansung.otf", "OttoWansung", [(3, 5, {0xB0A1: "square"})], cff=True)

collection = TTCollection()
collection.fonts = [TTFont(OUT / "square.ttf"), TTFont(OUT / "dotum.ttf")]
collection.save(OUT / "pair.ttc")

dejavu = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
if dejavu.exists():
    font = TTFont(dejavu)
    cmap = font.getBestCmap()
    hmtx = font["hmtx"]
    with open(OUT / "dejavu.txt", "w") as f:
        f.write(f"{font['head'].unitsPerEm}\n")
        for code in list(range(0x20, 0x7F)) + [0xE9, 0x416, 0x3A9]:
            if code in cmap:
                f.write(f"{code} {hmtx[cmap[code]][0]}\n")

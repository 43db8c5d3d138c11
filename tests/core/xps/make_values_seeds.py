#!/usr/bin/env python3
"""Writes the value-parser fuzz target's seeds: the attribute values of the
corpus pages, each behind the byte that picks its parser (0 geometry, 1
Matrix, 2 Transform, 3 colour, 4 Viewbox, 5 dash array, 6 Indices and
UnicodeString, 7 segment points, 8 ImageSource), and a few hand-made ones.
Usage: make_values_seeds.py OUTDIR   (from the repository root)"""
import glob
import hashlib
import os
import re
import sys
import zipfile

ATTRIBUTES = {
    "Data": 0, "Clip": 0, "Figures": 0,
    "Matrix": 1,
    "RenderTransform": 2, "Transform": 2,
    "Color": 3, "Fill": 3, "Stroke": 3,
    "Viewbox": 4, "Viewport": 4,
    "StrokeDashArray": 5,
    "Points": 7, "Point": 7, "Size": 7, "StartPoint": 7,
    "ImageSource": 8,
}

EXTRA = [
    (0, "M 0,0 A 10,10 0 0 1 20,0 a 1,1 30 1 0 5,5 Z"),
    (0, "F1 M 0,0 C 1,1 2,2 3,3 S 4,4 5,5 Q 1,1 2,2 T H 5 V 6 h 1 v 1 z m 1,1 l 1,1"),
    (0, "M 1e39,1e-39 L -1e39,1e39 A 1e-30,1e30 1e30 1 1 1e39,0"),
    (6, "(2:1)5;;7,10,-1,2\x01{}abc\xc3\xa9"),
    (6, ";;7"),
    (7, "1,1 2,2 3,3;10,10"),
    (1, "1,0,0,1,10,20"),
    (3, "sc#0.5,1,0,0"),
    (3, "ContextColor /c.icc 0.5,1,0,0,0"),
    (8, "{ColorConvertedBitmap /Resources/a.tif /Resources/b.icc}"),
    (8, "{ColorConvertedBitmap \t a.tif  b.icc \t}"),
    (8, "{ColorConvertedBitmap a.tif}"),
    (8, "../Resources/Images/photo.JPG"),
]

VALUE = re.compile(rb'\s([A-Za-z]+)="([^"]*)"')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seen = set()

    def write(kind, value):
        data = bytes([kind]) + value
        digest = hashlib.sha1(data).hexdigest()[:16]
        if digest in seen:
            return
        seen.add(digest)
        with open(os.path.join(out, "%d-%s" % (kind, digest)), "wb") as f:
            f.write(data)

    for package in sorted(glob.glob("../shared/corpus/xps/*.xps")):
        try:
            zf = zipfile.ZipFile(package)
        except zipfile.BadZipFile:
            continue
        for info in zf.infolist():
            if not info.filename.lower().endswith((".fpage", ".dict", ".xaml")):
                continue
            try:
                data = zf.read(info)
            except Exception:
                continue
            for name, value in VALUE.findall(data):
                kind = ATTRIBUTES.get(name.decode("ascii"))
                if kind is not None and len(value) < 20000:
                    write(kind, value)
            # UnicodeString and Indices of one Glyphs element together.
            for glyphs in re.findall(rb"<Glyphs[^>]*>", data):
                attrs = dict(VALUE.findall(glyphs))
                if b"UnicodeString" in attrs or b"Indices" in attrs:
                    write(6, attrs.get(b"Indices", b"") + b"\x01" + attrs.get(b"UnicodeString", b""))
    for kind, text in EXTRA:
        write(kind, text.encode("utf-8", "surrogateescape"))
    print("%d seeds" % len(seen))


if __name__ == "__main__":
    main()

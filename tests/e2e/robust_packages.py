#!/usr/bin/python3
"""Hostile packages made from a corpus document, for the robustness table:
deflate bombs (a fixed page, a font, an image inflating far past their
limits, with an honest ZIP header and with one that claims a small size) and
damaged resources (a font cut short, of garbage or empty; TIFFs cut short,
of a depth no row is made of, with a directory loop or a 2 GB strip) and
page inputs no page is made of (a page size of NaN or 0, a Bezier at 1e300,
a glyph em size of 1e30, a glyph index past the font). Nothing here is committed as a file; every package is
written into a folder the caller gives.

Usage: robust_packages.py CORPUS_XPS OUT_DIR   (writes every package, lists them)
Runs under Debian's /usr/bin/python3, standard library only.
"""

import os
import re
import struct
import sys
import zipfile
import zlib

PAGE = "Documents/1/Pages/1.fpage"
FONT = "Resources/arial.ttf"
IMAGE = "Resources/QL_logo_color.tif"


_zeros = {}


def deflated_zeros(size):
    """The raw deflate stream of SIZE zero bytes, and its CRC (made once a size)."""
    if size in _zeros:
        return _zeros[size]
    z = zlib.compressobj(1, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    out = []
    crc = 0
    left = size
    while left > 0:
        n = min(left, len(chunk))
        piece = chunk if n == len(chunk) else chunk[:n]
        out.append(z.compress(piece))
        crc = zlib.crc32(piece, crc)
        left -= n
    out.append(z.flush())
    _zeros[size] = b"".join(out), crc & 0xFFFFFFFF
    return _zeros[size]


def write_zip(path, entries):
    """A ZIP of ENTRIES [(name, raw bytes, method, crc, declared size)] in that
    order, sizes in the local headers, with its central directory."""
    central = []
    with open(path, "wb") as f:
        for name, raw, method, crc, declared in entries:
            offset = f.tell()
            n = name.encode("utf-8")
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, len(raw),
                                declared, len(n), 0))
            f.write(n)
            f.write(raw)
            central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, crc,
                                       len(raw), declared, len(n), 0, 0, 0, 0, 0, offset) + n)
        start = f.tell()
        for c in central:
            f.write(c)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central), f.tell() - start, start, 0))


def corpus_entries(xps):
    """The document's entries as (name, data), in their order."""
    with zipfile.ZipFile(xps) as z:
        return [(i.filename, z.read(i.filename)) for i in z.infolist() if not i.filename.endswith("/")]


def stored(name, data):
    return (name, data, 0, zlib.crc32(data) & 0xFFFFFFFF, len(data))


def with_bomb(xps, path, target, size, honest):
    """The document with TARGET's bytes replaced by SIZE zero bytes, deflated
    (every reader refuses the part before it would parse a byte of it); its
    header declares the real size when HONEST, else the part's old size."""
    entries = []
    for name, data in corpus_entries(xps):
        if name == target:
            raw, crc = deflated_zeros(size)
            declared = size if honest else len(data)
            entries.append((name, raw, 8, crc, declared))
        else:
            entries.append(stored(name, data))
    write_zip(path, entries)


def with_part(xps, path, target, change):
    """The document with TARGET's bytes replaced by change(bytes)."""
    write_zip(path, [stored(n, change(d) if n == target else d) for n, d in corpus_entries(xps)])


GiB = 1 << 30
MiB = 1 << 20

# name, part, zero bytes added, whether the header says so, the words the job
# must end with. Past the 512 MiB a part may hold, or past its declared size,
# the host refuses the part; a font past 64 MiB and a page past 256 MiB reach
# the rendering core, which refuses them by their own limits.
HOST_LIMIT = "over the 512 MiB a part may hold"
BOMBS = [
    ("page bomb 1.2 GB", PAGE, int(1.2 * GiB), True, [HOST_LIMIT]),
    ("page bomb, small header", PAGE, int(1.2 * GiB), False, ["its ZIP entry declares"]),
    ("font bomb 1.2 GB", FONT, int(1.2 * GiB), True, [HOST_LIMIT]),
    ("font bomb, small header", FONT, int(1.2 * GiB), False, ["its ZIP entry declares"]),
    ("image bomb 1.5 GB", IMAGE, int(1.5 * GiB), True, [HOST_LIMIT]),
    ("image bomb, small header", IMAGE, int(1.5 * GiB), False, ["its ZIP entry declares"]),
    ("page bomb 260 MB", PAGE, 260 * MiB, True, ["over its limit of 256 MiB"]),
    ("font bomb 100 MB", FONT, 100 * MiB, True, ["over its limit of 64 MiB"]),
]


def tiff_patch(tag, value):
    """A change of a little- or big-endian classic TIFF: one value of its
    first directory (tag None: the link to the next directory) set."""
    def change(data):
        data = bytearray(data)
        e = "<" if data[:2] == b"II" else ">"
        ifd = struct.unpack(e + "I", data[4:8])[0]
        count = struct.unpack(e + "H", data[ifd:ifd + 2])[0]
        if tag is None:
            data[ifd + 2 + 12 * count:ifd + 6 + 12 * count] = struct.pack(e + "I", value)
            return bytes(data)
        for i in range(count):
            at = ifd + 2 + 12 * i
            t, kind, n = struct.unpack(e + "HHI", data[at:at + 8])
            if t != tag:
                continue
            size = 2 if kind == 3 else 4
            # The first value: in the entry, or where the entry points.
            where = at + 8 if n * size <= 4 else struct.unpack(e + "I", data[at + 8:at + 12])[0]
            data[where:where + size] = struct.pack(e + ("H" if size == 2 else "I"), value)
        return bytes(data)
    return change


def tiff_first_ifd(data):
    e = "<" if data[:2] == b"II" else ">"
    return struct.unpack(e + "I", data[4:8])[0]


# name, part, change, the words the job must give (a damaged resource is
# refused by name, whether the page then goes on or the job ends)
DAMAGED = [
    ("font cut to half", FONT, lambda d: d[:len(d) // 2], ['Font part "Resources/arial.ttf" is truncated']),
    ("font of garbage", FONT, lambda d: bytes(len(d)), ['Font part "Resources/arial.ttf" is no TrueType']),
    ("empty font", FONT, lambda d: b"", ['Font part "Resources/arial.ttf" is empty']),
    ("TIFF cut to half", IMAGE, lambda d: d[:len(d) // 2], ['TIFF image "Resources/QL_logo_color.tif"']),
    ("TIFF BitsPerSample 255", IMAGE, tiff_patch(258, 255), ['TIFF image "Resources/QL_logo_color.tif"']),
    ("TIFF BitsPerSample 0", IMAGE, tiff_patch(258, 0), ['TIFF image "Resources/QL_logo_color.tif"']),
    ("TIFF directory loop", IMAGE, None, ['TIFF image "Resources/QL_logo_color.tif" is damaged: its directories']),
    ("TIFF strip of 2 GB", IMAGE, tiff_patch(279, 0x80000000), ['TIFF image "Resources/QL_logo_color.tif" is damaged']),
]


def page_text(change):
    """A change of the page's markup text (UTF-8, its byte-order mark dropped)."""
    return lambda d: change(d.decode("utf-8-sig")).encode("utf-8")


def replace_first(old, new):
    return page_text(lambda t: t.replace(old, new, 1))


def first_on_page(markup):
    """MARKUP as the FixedPage's first child."""
    return page_text(lambda t: re.sub(r"(<FixedPage[^>]*>)", lambda m: m.group(1) + markup, t, count=1))


# name, change of the page, the words the job's last line must give: page
# inputs no page can be made of end the job in words, never in a crash or an
# odd page.
PAGE_INPUTS = [
    ("page Width NaN", replace_first('Width="816"', 'Width="NaN"'),
     'FixedPage Width "NaN" in "Documents/1/Pages/1.fpage" is no page size'),
    ("page Width 0", replace_first('Width="816"', 'Width="0"'),
     'FixedPage Width "0" in "Documents/1/Pages/1.fpage" is no page size'),
    ("page Height NaN", replace_first('Height="1056"', 'Height="NaN"'),
     'FixedPage Height "NaN" in "Documents/1/Pages/1.fpage" is no page size'),
    ("page Height 0", replace_first('Height="1056"', 'Height="0"'),
     'FixedPage Height "0" in "Documents/1/Pages/1.fpage" is no page size'),
    ("filled Bezier at 1e300", first_on_page('<Path Data="M 10,10 C 1e300,10 20,1e300 30,30 Z" Fill="#FF000000"/>'),
     'Error from Attribute "Data" Parse of value "M 10,10 C 1e300,10 20,1e300 30,30 Z" for element "Path"'
     ' (in part /Documents/1/Pages/1.fpage)'),
    ("stroked Bezier at 1e300",
     first_on_page('<Path Data="M 10,10 C 1e300,10 20,1e300 30,30" Stroke="#FF000000" StrokeThickness="1"/>'),
     'Parse of value "M 10,10 C 1e300,10 20,1e300 30,30" for element "Path" (in part /Documents/1/Pages/1.fpage)'),
    ("glyph em size 1e30", replace_first('FontRenderingEmSize="12"', 'FontRenderingEmSize="1e30"'),
     'Glyphs of font "Resources/arial.ttf" at FontRenderingEmSize 1e+30 cannot be drawn'),
    # One index and no character: more indices than characters, yet not the
    # empty run its twin without the index is; its index names no glyph.
    ("Glyphs index past the font",
     first_on_page('<Glyphs Fill="#ff000000" FontUri="/Resources/arial.ttf" FontRenderingEmSize="12" OriginX="40"'
                   ' OriginY="500" Indices="5000" UnicodeString="" />'),
     'Glyphs index 5000 is past the 1674 glyphs of font "Resources/arial.ttf"'),
]


def make_page_inputs(xps, out):
    """Writes every page-input package; answers [(name, path, words)]."""
    os.makedirs(out, exist_ok=True)
    made = []
    for name, change, words in PAGE_INPUTS:
        path = os.path.join(out, slug(name) + ".xps")
        with_part(xps, path, PAGE, change)
        made.append((name, path, words))
    return made


def make_damaged(xps, out):
    """Writes every damaged package; answers [(name, path, words)]."""
    os.makedirs(out, exist_ok=True)
    made = []
    for name, target, change, words in DAMAGED:
        if change is None:  # the first directory links to itself
            image = dict(corpus_entries(xps))[IMAGE]
            change = tiff_patch(None, tiff_first_ifd(image))
        path = os.path.join(out, slug(name) + ".xps")
        with_part(xps, path, target, change)
        made.append((name, path, words))
    return made


def slug(name):
    return name.replace(" ", "-").replace(",", "").replace(".", "_")


def make_bombs(xps, out):
    """Writes every bomb; answers [(name, path, part, words)]."""
    os.makedirs(out, exist_ok=True)
    made = []
    for name, target, size, honest, words in BOMBS:
        path = os.path.join(out, slug(name) + ".xps")
        with_bomb(xps, path, target, size, honest)
        made.append((name, path, target, words))
    return made


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(argv[2], exist_ok=True)
    for name, path, target, _ in make_bombs(argv[1], argv[2]):
        print("%-28s %s (%s)" % (name, path, target))
    for name, path, _ in make_damaged(argv[1], argv[2]) + make_page_inputs(argv[1], argv[2]):
        print("%-28s %s" % (name, path))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

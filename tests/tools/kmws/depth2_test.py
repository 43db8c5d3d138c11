#!/usr/bin/env python3
"""The decoder's reading of 2-bit pages (page header depth code 1, BitBlt
depth code 1), from hand-built records.

The jobs are written here from the format's tables with a line coder of the
test's own (zero counts, literals and repeats without extensions): a 2-bit
CMYK page 37 pixels wide in two records, whose row padding holds ink that
must not reach the pictures, and a 2-bit grey page as keshoutput writes one
(colour flag clear, the band as the K plane, C, M and Y lines empty). The
listing names the depth, every --images plane is a PGM whose sample is
255 - 85 x level pixel for pixel, and --fragment reads the records alone.

Usage: depth2_test.py   (exit 0 when every check holds, 1 otherwise)
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jobs  # noqa: E402
sys.path.insert(0, os.path.dirname(jobs.DECODER))
from kmws_decode import decode_line  # noqa: E402
sys.path.insert(0, os.path.join(jobs.ROOT, "tests", "core", "xps", "page_compare"))
from xps_page_score import pnm_header  # noqa: E402  (the comparisons' PNM header reader)

FAILURES = []
WIDTH, HEIGHT = 37, 21
STRIDE = (WIDTH * 2 + 31) // 32 * 4     # 12 bytes: 48 pixel places, 11 of them padding
SPLIT = 13                              # the first record's lines


def check(ok, text):
    if not ok:
        FAILURES.append(text)
        print("FAIL " + text)


def level(plane, x, y):
    """The 2-bit ink level of a plane (0 C, 1 M, 2 Y, 3 K) at a pixel; runs of
    one level along some rows so that the coder makes repeats."""
    if y % 5 == 2:
        return (plane + x // 12) % 4
    return ((x * 7 + y * 13 + plane * 5) ^ (x >> 2)) % 4


def pack(levels):
    """A row of STRIDE bytes, pixel 0 in the top bits of the first byte;
    places past the page width hold level 3."""
    out = bytearray(STRIDE)
    for i in range(4 * STRIDE):
        v = levels[i] if i < len(levels) else 3
        out[i // 4] |= v << (6 - 2 * (i % 4))
    return bytes(out)


def code_line(row):
    """The line code of a row, written with the plain command forms: a zero
    count of up to 14, then a literal of up to 7 bytes or a repeat of 2 to 8
    equal bytes; trailing zeros are left to the decoder's fill."""
    out = bytearray()
    i, n = 0, len(row)
    while i < n:
        z = 0
        while i + z < n and row[i + z] == 0 and z < 14:
            z += 1
        if i + z == n:
            break
        i += z
        r = 1
        while i + r < n and row[i + r] == row[i] and r < 8:
            r += 1
        if r >= 3:
            out += bytes([0x80 | (z << 3) | (r - 2), row[i]])   # covers count + 1 = r bytes
            i += r
            continue
        k = 1
        while i + k < n and k < 7 and not (i + k + 2 < n and row[i + k] == row[i + k + 1] == row[i + k + 2]):
            k += 1
        out += bytes([(z << 3) | (k - 1)]) + row[i:i + k]
        i += k
    return bytes(out)


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, fields, pos = pnm_header(data)
    check(magic == b"P5" and fields[2] == 255, "%s: header %s %s" % (path, magic, fields))
    w, h = fields[0], fields[1]
    return w, h, data[pos:pos + w * h]


def records(planes_of):
    """Two BitBlt records over the page; planes_of(y) -> rows in K, C, M, Y order."""
    out = []
    for first, last in ((0, SPLIT), (SPLIT, HEIGHT)):
        rows = [tuple(code_line(r) for r in planes_of(y)) for y in range(first, last)]
        out.append(("bitblt %d" % first, jobs.bitblt(first, WIDTH, rows, bits=2)))
    return out


def check_page(work, name, header_flags, planes_of, want_level):
    """Decodes a one-page job and checks its listing and pictures;
    want_level(plane name, x, y) -> the level each plane must show."""
    pieces = jobs.page_job(WIDTH, HEIGHT, header_flags, records(planes_of))
    path = os.path.join(work, name + ".prn")
    with open(path, "wb") as f:
        f.write(jobs.join(pieces))
    images = os.path.join(work, name)
    status, listing, err = jobs.decode(path, "--images", images)
    check(status == 0, "%s: decoder exit %d: %s" % (name, status, err.strip()))
    lines = listing.splitlines()
    check(any(l.startswith("PAGE 1 width=%d height=%d color=%d depth=2 " % (WIDTH, HEIGHT, header_flags >> 7))
              for l in lines), "%s: no 2-bit page header in the listing" % name)
    blts = [l for l in lines if l.startswith("BITBLT")]
    check(len(blts) == 2 and all(l.startswith("BITBLT flags=0x25 bits=2 ") for l in blts),
          "%s: BitBlt lines %s" % (name, blts))
    for plane in "CMYK":
        w, h, data = read_pgm(os.path.join(images, "page1-%s.pgm" % plane))
        check((w, h) == (WIDTH, HEIGHT), "%s %s: %d x %d" % (name, plane, w, h))
        bad = [(x, y) for y in range(h) for x in range(w) if data[y * w + x] != 255 - 85 * want_level(plane, x, y)]
        check(not bad, "%s %s: %d samples differ, first at %s: %d, want %d"
              % (name, plane, len(bad), bad[:1], data[bad[0][1] * w + bad[0][0]] if bad else 0,
                 255 - 85 * want_level(plane, *bad[0]) if bad else 0))
    # The records alone, without the frame around them.
    body = b"".join(p.data for p in pieces if p.tag.startswith(("header", "bitblt")))
    frag = os.path.join(work, name + "-fragment.bin")
    with open(frag, "wb") as f:
        f.write(b"@PJL ENTER LANGUAGE = KMWS\n" + body)
    status, listing, err = jobs.decode(frag, "--fragment")
    check(status == 0 and listing.count("BITBLT flags=0x25") == 2,
          "%s: fragment: exit %d %s" % (name, status, err.strip()))


def main():
    index = {"C": 0, "M": 1, "Y": 2, "K": 3}
    with tempfile.TemporaryDirectory() as work:
        # CMYK: the record holds K first, then C, M, Y.
        check_page(work, "cmyk2", 0x81,
                   lambda y: [pack([level(p, x, y) for x in range(WIDTH)]) for p in (3, 0, 1, 2)],
                   lambda plane, x, y: level(index[plane], x, y))
        # Grey, as keshoutput sends a 2-bit grey band: K holds it, C, M, Y are empty.
        check_page(work, "grey2", 0x01,
                   lambda y: [pack([level(3, x, y) for x in range(WIDTH)]), bytes(STRIDE), bytes(STRIDE),
                              bytes(STRIDE)],
                   lambda plane, x, y: level(3, x, y) if plane == "K" else 0)
    # The test's own coder against the decoder's line reader (a failure here
    # points at the coder, not at the pictures).
    for y in range(HEIGHT):
        row = pack([level(1, x, y) for x in range(WIDTH)])
        check(decode_line(code_line(row), STRIDE) == row, "line coder round trip, row %d" % y)
    print("%d failure(s)" % len(FAILURES) if FAILURES else "all 2-bit reading checks hold")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

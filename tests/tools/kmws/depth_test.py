#!/usr/bin/env python3
"""The decoder's reading of 2-bit and 4-bit pages (page header depth codes 1
and 2), from hand-built records.

The jobs are written here from the format's tables with a line coder of the
test's own (zero counts, literals and repeats without extensions): a CMYK
page 37 pixels wide in two BitBlt records, whose row padding holds ink that
must not reach the pictures, and a grey page (colour flag clear) as
keshoutput writes one: at 2 bits BitBlt records with the band as the K plane
and C, M and Y lines empty; at 4 bits StretchBlt records of inverted samples
over the 16-entry palette, one raw (rows packed without padding, so the odd
width starts every other row inside a byte) and one line coded. The listing
names the depth, every --images plane is a PGM whose sample is
255 - level x 255 / (2^bits - 1) pixel for pixel (255 - 85 x level at 2 bits,
255 - 17 x level at 4), and --fragment reads the records alone.

Usage: depth_test.py BITS   (BITS 2 or 4; exit 0 when every check holds,
1 otherwise)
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
SPLIT = 13                              # the first record's lines
BITS = 2                                # set by main
TOP = 3                                 # the top level, 2^BITS - 1
STRIDE = 12                             # BitBlt row bytes: whole 32-bit words


def check(ok, text):
    if not ok:
        FAILURES.append(text)
        print("FAIL " + text)


def level(plane, x, y):
    """The ink level of a plane (0 C, 1 M, 2 Y, 3 K) at a pixel; runs of one
    level along some rows so that the coder makes repeats."""
    if y % 5 == 2:
        return (plane + x // 12) % (TOP + 1)
    return ((x * 7 + y * 13 + plane * 5) ^ (x >> 2)) % (TOP + 1)


def pack(levels, size=None):
    """A row of size bytes (STRIDE unless given), pixel 0 in the top bits of
    the first byte; places past the page width hold the top level."""
    size = STRIDE if size is None else size
    per = 8 // BITS
    out = bytearray(size)
    for i in range(per * size):
        v = levels[i] if i < len(levels) else TOP
        out[i // per] |= v << (8 - BITS * (i % per + 1))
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


def bitblt_records(planes_of):
    """Two BitBlt records over the page; planes_of(y) -> rows in K, C, M, Y order."""
    out = []
    for first, last in ((0, SPLIT), (SPLIT, HEIGHT)):
        rows = [tuple(code_line(r) for r in planes_of(y)) for y in range(first, last)]
        out.append(("bitblt %d" % first, jobs.bitblt(first, WIDTH, rows, bits=BITS)))
    return out


def stretch_records(sample):
    """Two 4-bit StretchBlt records over the page, of sample(x, y): the
    first raw, its rows one pixel stream with the last byte's unused low bits
    zero; the second line coded, each line in its whole bytes with the
    padding pixel at 15 (paper after the inversion), which the decoder must
    drop."""
    palette = bytes(255 - 17 * i for i in range(16))
    stream = [sample(x, y) for y in range(SPLIT) for x in range(WIDTH)]
    stream += [0] * (len(stream) % 2)
    raw = bytes(stream[i] << 4 | stream[i + 1] for i in range(0, len(stream), 2))
    line_bytes = (WIDTH * 4 + 7) // 8
    coded = jobs.coded_lines([code_line(pack([sample(x, y) for x in range(WIDTH)], line_bytes))
                              for y in range(SPLIT, HEIGHT)])
    return [("stretchblt 0", jobs.stretchblt(0, WIDTH, SPLIT, 0x01, raw, palette)),
            ("stretchblt %d" % SPLIT, jobs.stretchblt(SPLIT, WIDTH, HEIGHT - SPLIT, 0x21, coded, palette))]


def check_page(work, name, header_flags, recs, blt_prefixes, want_level):
    """Decodes a one-page job of the records recs and checks its listing
    (one raster line per record, starting as blt_prefixes say) and pictures;
    want_level: {plane name: function (x, y) -> the level the plane must show}."""
    pieces = jobs.page_job(WIDTH, HEIGHT, header_flags, recs)
    path = os.path.join(work, name + ".prn")
    with open(path, "wb") as f:
        f.write(jobs.join(pieces))
    images = os.path.join(work, name)
    status, listing, err = jobs.decode(path, "--images", images)
    check(status == 0, "%s: decoder exit %d: %s" % (name, status, err.strip()))
    lines = listing.splitlines()
    check(any(l.startswith("PAGE 1 width=%d height=%d color=%d depth=%d " % (WIDTH, HEIGHT, header_flags >> 7, BITS))
              for l in lines), "%s: no %d-bit page header in the listing" % (name, BITS))
    blts = [l for l in lines if "BLT " in l]
    check(len(blts) == len(blt_prefixes) and all(l.startswith(p) for l, p in zip(blts, blt_prefixes)),
          "%s: raster lines %s, want %s" % (name, blts, blt_prefixes))
    check(sorted(os.listdir(images)) == sorted("page1-%s.pgm" % p for p in want_level),
          "%s: pictures %s" % (name, sorted(os.listdir(images))))
    for plane, want in sorted(want_level.items()):
        w, h, data = read_pgm(os.path.join(images, "page1-%s.pgm" % plane))
        check((w, h) == (WIDTH, HEIGHT), "%s %s: %d x %d" % (name, plane, w, h))
        bad = [(x, y) for y in range(h) for x in range(w) if data[y * w + x] != 255 - want(x, y) * 255 // TOP]
        check(not bad, "%s %s: %d samples differ, first at %s: %d, want %d"
              % (name, plane, len(bad), bad[:1], data[bad[0][1] * w + bad[0][0]] if bad else 0,
                 255 - want(*bad[0]) * 255 // TOP if bad else 0))
    # The records alone, without the frame around them.
    body = b"".join(p.data for p in pieces if p.tag.startswith(("header", "bitblt", "stretchblt")))
    frag = os.path.join(work, name + "-fragment.bin")
    with open(frag, "wb") as f:
        f.write(b"@PJL ENTER LANGUAGE = KMWS\n" + body)
    status, listing, err = jobs.decode(frag, "--fragment")
    check(status == 0 and [l for l in listing.splitlines() if "BLT " in l] == blts,
          "%s: fragment: exit %d %s" % (name, status, err.strip()))


def main(argv):
    global BITS, TOP, STRIDE
    if len(argv) != 2 or argv[1] not in ("2", "4"):
        print(__doc__)
        return 2
    BITS = int(argv[1])
    TOP = (1 << BITS) - 1
    STRIDE = (WIDTH * BITS + 31) // 32 * 4   # 12 bytes at 2 bits, 20 at 4: some pixel places are padding
    code = {2: 1, 4: 2}[BITS]
    bitblt = "BITBLT flags=0x%02X bits=%d " % (0x24 | code, BITS)
    with tempfile.TemporaryDirectory() as work:
        # CMYK: the record holds K first, then C, M, Y.
        check_page(work, "cmyk%d" % BITS, 0x80 | code,
                   bitblt_records(lambda y: [pack([level(p, x, y) for x in range(WIDTH)]) for p in (3, 0, 1, 2)]),
                   [bitblt] * 2, {name: (lambda x, y, p=p: level(p, x, y)) for p, name in enumerate("CMYK")})
        if BITS == 2:
            # Grey, as keshoutput sends a 2-bit grey band: K holds it, C, M, Y are empty.
            empty = bytes(STRIDE)
            recs = bitblt_records(lambda y: [pack([level(3, x, y) for x in range(WIDTH)]), empty, empty, empty])
            prefixes = [bitblt] * 2
            want = {name: (lambda x, y: 0) for name in "CMY"}
        else:
            # Grey at 4 bits, as keshoutput sends it: a single plane of inverted
            # samples (15 - level), read through the palette.
            recs = stretch_records(lambda x, y: TOP - level(3, x, y))
            prefixes = ["STRETCHBLT flags=0x01 bits=4 ", "STRETCHBLT flags=0x21 bits=4 "]
            want = {}
        want["K"] = lambda x, y: level(3, x, y)
        check_page(work, "grey%d" % BITS, code, recs, prefixes, want)
    # The test's own coder against the decoder's line reader (a failure here
    # points at the coder, not at the pictures).
    for y in range(HEIGHT):
        row = pack([level(1, x, y) for x in range(WIDTH)])
        check(decode_line(code_line(row), STRIDE) == row, "line coder round trip, row %d" % y)
    print("%d failure(s)" % len(FAILURES) if FAILURES else "all %d-bit reading checks hold" % BITS)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

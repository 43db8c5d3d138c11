#!/usr/bin/python3
"""The comparison script's reading of decoded planes at 1, 2 and 4 bits.

A CMYK page of known levels is written as BitBlt records at each depth
(page header and records at depth codes 0, 1, 2), decoded with
tools/kmws/kmws_decode.py --images, and read back by compare_pages.py's
plane reader at 600 dpi (cells of 16 x 16 pixels): each cell's ink share
must be the mean of its levels over the top level (a 2-bit cell's mean level
/ 3), worked out here from the levels themselves. The page is 70 x 40, so
its last column and row of cells are cut off as the reader's whole cells
leave them.

Usage: compare_depth_test.py   (exit 0 when every check holds, 1 otherwise,
77 when numpy or Pillow is missing)
"""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools", "kmws"))
import compare_pages  # noqa: E402
import jobs  # noqa: E402

WIDTH, HEIGHT, CELL = 70, 40, 16
FAILURES = []


def check(ok, text):
    if not ok:
        FAILURES.append(text)
        print("FAIL " + text)


def level(bits, plane, x, y):
    top = (1 << bits) - 1
    return ((x * 5 + y * 3) // (2 + plane) + (x * y) % (plane + 3)) % (top + 1)


def literal_code(row):
    """Line code of a row as literals of up to 7 bytes (trailing zeros left out)."""
    row = row.rstrip(b"\x00")
    return b"".join(bytes([len(row[i:i + 7]) - 1]) + row[i:i + 7] for i in range(0, len(row), 7))


def pack(levels, bits, stride):
    out = bytearray(stride)
    per = 8 // bits
    for i, v in enumerate(levels):
        out[i // per] |= v << (8 - bits * (i % per + 1))
    return bytes(out)


def check_depth(work, bits):
    stride = (WIDTH * bits + 31) // 32 * 4
    code = {1: 0, 2: 1, 4: 2}[bits]
    rows = [tuple(literal_code(pack([level(bits, p, x, y) for x in range(WIDTH)], bits, stride)) for p in (3, 0, 1, 2))
            for y in range(HEIGHT)]
    pieces = jobs.page_job(WIDTH, HEIGHT, 0x80 | code, [("bitblt 0", jobs.bitblt(0, WIDTH, rows, bits))])
    path = os.path.join(work, "page%d.prn" % bits)
    with open(path, "wb") as f:
        f.write(jobs.join(pieces))
    images = os.path.join(work, "img%d" % bits)
    status, _, err = jobs.decode(path, "--images", images)
    check(status == 0, "%d bits: decoder exit %d: %s" % (bits, status, err.strip()))
    planes, size = compare_pages.plane_shares(images, 1, CELL)
    check(sorted(planes) == list("CKMY") and tuple(size) == (WIDTH, HEIGHT),
          "%d bits: planes %s, size %s" % (bits, sorted(planes), size))
    top = (1 << bits) - 1
    for index, name in enumerate("CMYK"):
        got = planes.get(name)
        if got is None:
            continue
        check(got.shape == (HEIGHT // CELL, WIDTH // CELL), "%d bits %s: map %s" % (bits, name, got.shape))
        for cy in range(HEIGHT // CELL):
            for cx in range(WIDTH // CELL):
                levels = [level(bits, index, x, y) for y in range(cy * CELL, cy * CELL + CELL)
                          for x in range(cx * CELL, cx * CELL + CELL)]
                want = sum(levels) / len(levels) / top
                check(abs(got[cy, cx] - want) < 1e-9,
                      "%d bits %s cell (%d, %d): share %.6f, want %.6f" % (bits, name, cx, cy, got[cy, cx], want))


def main():
    if compare_pages.np is None:
        print("skipped: numpy or Pillow is missing (%s)" % compare_pages.IMPORT_ERROR)
        return 77
    with tempfile.TemporaryDirectory() as work:
        for bits in (1, 2, 4):
            check_depth(work, bits)
    print("%d failure(s)" % len(FAILURES) if FAILURES else "every cell's share is its mean level over the top level")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

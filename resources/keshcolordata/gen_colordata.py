#!/usr/bin/python3
"""Writes keshcolordata's resources and its resource script into OUTDIR.

    gen_colordata.py OUTDIR

Only the standard library: the build needs no colour library, and the tests
check the output independently with LittleCMS. Two runs write the same bytes.

Profiles 110-115 (ICC 2.0, printer class, CMYK data, XYZ connection space)
are committed in profiles/ with their MANIFEST.md5: generate.sh makes them
from a printed-and-measured characterisation (Argyll, LittleCMS), which the
build does without. They are copied as they are, after their digests are
checked against the manifest.

Cell sizes 1001-1012 and the threshold matrices of the twelve screen sets are
dispersed ordered dither: an 8 x 8 Bayer order inside each tile of the cell,
the tiles ordered by a farthest-point rule, each colorant shifted by half a
tile. A matrix of f thresholds per position (f = 1, 3 or 15) holds, for the
n-th position of that order and level k, the threshold of slot k * w * h + n,
spread evenly over 1..255; so level k's thresholds ascend per position and the
share of slots at most v is v / 255 to within one slot.
"""
import hashlib
import os
import sys

# ---------------------------------------------------------------------------
# Profiles

PROFILE_IDS = range(110, 116)
PROFILE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "profiles")


def committed_profiles():
    """(id, file name, bytes) of the committed profiles, each checked against
    the manifest."""
    with open(os.path.join(PROFILE_DIR, "MANIFEST.md5")) as fh:
        manifest = dict(reversed(line.split()) for line in fh if line.strip())
    out = []
    for pid in PROFILE_IDS:
        name = "profile-%d.icc" % pid
        with open(os.path.join(PROFILE_DIR, name), "rb") as fh:
            data = fh.read()
        if hashlib.md5(data).hexdigest() != manifest.get(name):
            sys.exit("gen_colordata.py: %s does not match MANIFEST.md5" % name)
        out.append((pid, name, data))
    return out


# ---------------------------------------------------------------------------
# Screens

# Cell sizes (width, height) of the four colorants of each screen set.
CELLS = {
    1001: ((32, 32),) * 4,
    1002: ((40, 40), (40, 40), (32, 32), (24, 24)),
    1003: ((40, 40), (40, 40), (32, 32), (24, 24)),
    1004: ((16, 16),) * 4,
    1005: ((24, 24),) * 4,
    1006: ((24, 24),) * 4,
    1007: ((8, 8),) * 4,
    1008: ((24, 16), (24, 16), (24, 24), (40, 40)),
    1009: ((24, 16), (24, 16), (24, 24), (40, 40)),
    1010: ((32, 32),) * 4,
    1011: ((40, 40), (40, 40), (40, 40), (32, 32)),
    1012: ((40, 40), (40, 40), (40, 40), (32, 32)),
}
# Screen sets: cell-size id, first matrix id, thresholds per position.
SETS = [(1001 + r, first + 4 * (r % 3), f) for r, (first, f) in
        enumerate([(201, 1)] * 3 + [(221, 3)] * 3 + [(241, 15)] * 3 + [(301, 1)] * 3)]
SHIFTS = ((0, 0), (4, 4), (4, 0), (0, 4))  # per colorant, so the first dots of the four differ


def bayer(n):
    """Bayer order of an n x n tile (n a power of two), as m[y][x]."""
    m = [[0]]
    size = 1
    while size < n:
        nm = [[0] * (2 * size) for _ in range(2 * size)]
        for y in range(size):
            for x in range(size):
                v = 4 * m[y][x]
                nm[y][x] = v
                nm[y + size][x + size] = v + 1
                nm[y][x + size] = v + 2
                nm[y + size][x] = v + 3
        m, size = nm, 2 * size
    return m


def spread_order(a, b):
    """Order of the a x b tiles: each next tile is the farthest (on the torus)
    from those taken, ties to the first in row order."""
    def dist(p, q):
        dx = min(abs(p[0] - q[0]), a - abs(p[0] - q[0]))
        dy = min(abs(p[1] - q[1]), b - abs(p[1] - q[1]))
        return dx * dx + dy * dy
    taken = [(0, 0)]
    rest = [(x, y) for y in range(b) for x in range(a) if (x, y) != (0, 0)]
    while rest:
        best = max(rest, key=lambda p: (min(dist(p, q) for q in taken), -(p[1] * a + p[0])))
        taken.append(best)
        rest.remove(best)
    return {p: i for i, p in enumerate(taken)}


def dither_rank(w, h, shift):
    assert w % 8 == 0 and h % 8 == 0
    tile = bayer(8)
    a, b = w // 8, h // 8
    tiles = spread_order(a, b)
    rank = [[0] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            sx, sy = (x + shift[0]) % w, (y + shift[1]) % h
            rank[y][x] = tile[sy % 8][sx % 8] * (a * b) + tiles[(sx // 8, sy // 8)]
    return rank


def matrix(w, h, f, shift):
    n = w * h
    slots = f * n
    rank = dither_rank(w, h, shift)
    out = bytearray()
    for y in range(h):
        for x in range(w):
            for level in range(f):
                j = level * n + rank[y][x]
                out.append(-((-(j + 1) * 255) // slots))  # ceil((j + 1) * 255 / slots)
    return bytes(out)


# ---------------------------------------------------------------------------


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_colordata.py OUTDIR")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    files = []  # (id, file name, bytes)

    files += committed_profiles()
    for cid, cells in sorted(CELLS.items()):
        files.append((cid, "cells-%d.bin" % cid, bytes(v for wh in cells for v in wh)))
    for cid, first, f in SETS:
        for j, (w, h) in enumerate(CELLS[cid]):
            files.append((first + j, "screen-%d.thr" % (first + j), matrix(w, h, f, SHIFTS[j])))

    lines = ["// keshcolordata: written by gen_colordata.py; do not edit.", "LANGUAGE 1041"]
    for rid, name, data in files:
        with open(os.path.join(outdir, name), "wb") as fh:
            fh.write(data)
        lines.append('%d RCDATA "%s"' % (rid, name))
    with open(os.path.join(outdir, "keshcolordata.rc"), "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

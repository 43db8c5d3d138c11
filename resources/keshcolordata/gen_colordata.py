#!/usr/bin/python3
"""Writes keshcolordata's resources and its resource script into OUTDIR.

    gen_colordata.py OUTDIR

Only the standard library (struct): no colour library is used, so that the
tests can check the output independently with LittleCMS. Two runs write the
same bytes.

Profiles 110-115 (ICC 2.0, printer class, CMYK data, XYZ connection space)
describe one idealised device of block colorants on D50-white paper:

  * Cyan absorbs in X only, magenta in Y only, yellow in Z only, black in all
    three alike; densities add with coverage (transparent layers):
        Dx = 2.0 (c + k),  Dy = 2.0 (m + k),  Dz = 2.0 (y + k),
    and each channel keeps the share 10^-D of the paper's XYZ, taken at
    steps of 0.1 density and linear in between (as a reader interpolates
    the forward table's output curves, so the table is the model exactly).
    The gamut is the box between the paper white and a density of 4 in each
    channel; it holds sRGB's (sRGB red, the hardest, needs a Z density 1.43
    above its X density; the colorants give 2.0).
  * The forward table (A2B, one table for all six profiles and all three
    intents) holds the densities in codes of 0.1; a quarter of coverage is a
    whole number of codes, so the table is affine in the device values on
    its 5-point grid and every interpolation scheme reads it alike.
  * The reverse tables (B2A0-2) invert that model. Their matrix scales X and
    Z by the paper white, so that one input curve (XYZ share to density)
    serves all three channels and a neutral grey lies on the grid's
    diagonal; the grid is finer towards the paper white and its nodes sit at
    whole device codes. Black takes the grey component (the smallest
    density) by the profile's black generation: all of it, up to full black,
    in the "Black" variants (odd ids: neutral greys in black alone); in the
    others black starts at a grey component that depends on the profile and
    the intent and rises to full black at the densest input; every table
    takes at least the black a colour needs to be reached. The knees sit on
    grid nodes, so the tables are linear on each tetrahedron of the grid.
    The tables differ only in their black, not in the colour they aim at.
  * gamt marks the XYZ colours above the paper white in X, Y or Z.
  * The texts of desc, dmnd, dmdd and cprt bring each profile to its fixed
    size; NULs after the copyright text's terminator make up the rest.

Cell sizes 1001-1012 and the threshold matrices of the twelve screen sets are
dispersed ordered dither: an 8 x 8 Bayer order inside each tile of the cell,
the tiles ordered by a farthest-point rule, each colorant shifted by half a
tile. A matrix of f thresholds per position (f = 1, 3 or 15) holds, for the
n-th position of that order and level k, the threshold of slot k * w * h + n,
spread evenly over 1..255; so level k's thresholds ascend per position and the
share of slots at most v is v / 255 to within one slot.
"""
import math
import os
import struct
import sys

# ---------------------------------------------------------------------------
# ICC encoding helpers

D50 = (0.9642, 1.0, 0.8249)
XYZ_STEP8 = 257.0 / 32768.0  # XYZ of one 8-bit code in a lut8 table (0xFF is 1.99997)


def s15(v):
    return struct.pack(">i", int(math.floor(v * 65536.0 + 0.5)))


def u8(v):
    return max(0, min(255, int(math.floor(v + 0.5))))


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def xyz_type(xyz):
    return b"XYZ \0\0\0\0" + b"".join(s15(v) for v in xyz)


def text_type(text):
    return b"text\0\0\0\0" + text.encode("ascii") + b"\0"


def desc_type(text):
    a = text.encode("ascii") + b"\0"
    return (b"desc\0\0\0\0" + struct.pack(">I", len(a)) + a + struct.pack(">II", 0, 0) + struct.pack(">HB", 0, 0)
            + b"\0" * 67)


def mft1(inputs, outputs, grid, in_tables, clut, out_tables, scale=(1.0, 1.0, 1.0)):
    assert len(in_tables) == inputs and len(out_tables) == outputs
    assert len(clut) == grid ** inputs * outputs
    head = b"mft1\0\0\0\0" + bytes([inputs, outputs, grid, 0])
    head += b"".join(s15(scale[r] if r == c else 0.0) for r in range(3) for c in range(3))
    body = b"".join(bytes(t) for t in in_tables) + bytes(clut) + b"".join(bytes(t) for t in out_tables)
    return head + body


# ---------------------------------------------------------------------------
# The device model

DENSITY_CODE = 0.1  # density of one code of the forward table's grid values
# Density codes per quarter of coverage: rows X, Y, Z; columns C, M, Y, K.
QUARTER_CODES = (
    (5, 0, 0, 5),
    (0, 5, 0, 5),
    (0, 0, 5, 5),
)
assert all(4 * sum(row) <= 255 for row in QUARTER_CODES)
COLOURANT_DENSITY = 4 * QUARTER_CODES[0][0] * DENSITY_CODE  # cyan in X, magenta in Y, yellow in Z
BLACK_DENSITY = 4 * QUARTER_CODES[0][3] * DENSITY_CODE

A2B_GRID = 5
B2A_GRID = 17
D_MAX_IN = 3.2  # densest input the reverse grid tells apart


def density_of(x):
    """Density that keeps the share x of the paper white: the inverse of 10^-d
    taken at steps of DENSITY_CODE and linear in between."""
    if x >= 1:
        return 0.0
    if x <= 0:
        return D_MAX_IN
    i = int(math.floor(-math.log10(x) / DENSITY_CODE))
    while 10 ** (-(i + 1) * DENSITY_CODE) > x:
        i += 1
    while i > 0 and 10 ** (-i * DENSITY_CODE) < x:
        i -= 1
    lo, hi = 10 ** (-i * DENSITY_CODE), 10 ** (-(i + 1) * DENSITY_CODE)
    return (i + (lo - x) / (lo - hi)) * DENSITY_CODE


def node_density(k):
    """Density of reverse-grid node k: finer towards the paper white, and a
    whole number of device codes of any colorant, so that the nodes' coverage
    needs no rounding."""
    step = COLOURANT_DENSITY / 255
    return step * round(D_MAX_IN * (k / (B2A_GRID - 1)) ** 1.6 / step)


def density_to_grid(d):
    """Grid coordinate 0..1 of a density: linear between the nodes."""
    n = B2A_GRID - 1
    if d >= D_MAX_IN:
        return 1.0
    if d <= 0:
        return 0.0
    k = max(i for i in range(n) if node_density(i) <= d)
    lo, hi = node_density(k), node_density(k + 1)
    return (k + (d - lo) / (hi - lo)) / n


def reverse_nodes():
    """Densities (X, Y, Z) of the reverse grid's nodes, first input slowest."""
    n = B2A_GRID
    for i in range(n):
        for j in range(n):
            for k in range(n):
                yield node_density(i), node_density(j), node_density(k)


def separate(d, black_start):
    """Coverage (c, m, y, k) that gives densities d in X, Y and Z.

    black_start None: black takes the whole grey component (the smallest
    density); otherwise black starts at that grey component and rises to full
    black at D_MAX_IN. Black is never less than the colour needs to be
    reached with cyan, magenta and yellow at most 1."""
    grey = min(d)
    most = min(grey, BLACK_DENSITY)
    if black_start is None:
        kd = most
    else:
        kd = BLACK_DENSITY * max(0.0, (grey - black_start) / (D_MAX_IN - black_start))
        kd = min(most, max(kd, max(d) - COLOURANT_DENSITY))
    return [min(1.0, (x - kd) / COLOURANT_DENSITY) for x in d] + [kd / BLACK_DENSITY]


assert BLACK_DENSITY == COLOURANT_DENSITY


def forward_output_curve(white):
    """Density code -> XYZ code of one channel (the A2B table's output curve)."""
    return [u8(white / XYZ_STEP8 * 10 ** (-e * DENSITY_CODE)) for e in range(256)]


# The reverse tables first scale X and Z by the paper white (their matrix),
# so that one input curve serves all three channels and a neutral grey
# reaches the grid on its diagonal.
WHITE_SCALE = (D50[1] / D50[0], 1.0, D50[1] / D50[2])


def reverse_input_curve():
    """White-scaled XYZ code -> grid coordinate code of the density."""
    return [u8(255 * density_to_grid(density_of(e * XYZ_STEP8 / D50[1]))) for e in range(256)]


def b2a_table(black_start):
    clut = []
    for d in reverse_nodes():
        clut += [u8(255 * p) for p in separate(d, black_start)]
    ident = list(range(256))
    return mft1(3, 4, B2A_GRID, [reverse_input_curve()] * 3, clut, [ident] * 4, WHITE_SCALE)


def gamut_table():
    """XYZ above the paper white in X, Y or Z: 255, else 0 (identity input
    curves over the whole code range)."""
    n = B2A_GRID
    whites = [w / XYZ_STEP8 for w in D50]
    clut = []
    for i in range(n):
        for j in range(n):
            for k in range(n):
                codes = [255 * q / (n - 1) for q in (i, j, k)]
                clut.append(255 if any(c > w for c, w in zip(codes, whites)) else 0)
    ident = list(range(256))
    return mft1(3, 1, n, [ident] * 3, clut, [ident])


def a2b_table():
    n = A2B_GRID
    clut = []
    for c in range(n):
        for m in range(n):
            for y in range(n):
                for k in range(n):
                    q = (c, m, y, k)
                    clut += [sum(QUARTER_CODES[r][i] * q[i] for i in range(4)) for r in range(3)]
    ident = list(range(256))
    outs = [forward_output_curve(w) for w in D50]
    return mft1(4, 3, n, [ident] * 4, clut, outs)


# ---------------------------------------------------------------------------
# Profiles

PROFILE_SIZE = {110: 74836, 111: 74840, 112: 74836, 113: 74840, 114: 74836, 115: 74840}
# Header rendering intent and name of each pair; the reverse-grid node at
# which black starts in B2A0, B2A1, B2A2 of the non-"Black" profile of the pair.
PAIRS = {
    110: (2, "business graphics", (4, 3, 2)),
    112: (1, "relative colorimetric", (7, 6, 5)),
    114: (0, "photographs", (10, 9, 8)),
}
TAG_ORDER = (b"desc", b"dmnd", b"dmdd", b"cprt", b"wtpt", b"gamt", b"B2A0", b"B2A1", b"B2A2", b"A2B0", b"A2B1",
             b"A2B2")


def profile(pid, a2b, gamt):
    base = pid & ~1
    intent, name, starts = PAIRS[base]
    black = pid & 1
    texts = {
        b"desc": desc_type("kesh CMYK " + name + (", Black" if black else "")),
        b"dmnd": desc_type("kesh"),
        b"dmdd": desc_type("kesh colour laser"),
        b"cprt": text_type("Public domain, kesh"),
    }
    blobs = {b"wtpt": xyz_type(D50), b"gamt": gamt, b"A2B0": a2b}
    for t, s in zip((b"B2A0", b"B2A1", b"B2A2"), starts):
        blobs[t] = b2a_table(None if black else node_density(s))
    blobs.update(texts)
    # The tables first, the texts last; the three A2B entries share one table.
    # The copyright text ends the profile: NULs after its terminator fill the
    # profile to its size.
    header_len = 128 + 4 + 12 * len(TAG_ORDER)
    data = b""
    placed = {}
    for key in (b"B2A0", b"B2A1", b"B2A2", b"A2B0", b"gamt", b"wtpt", b"desc", b"dmnd", b"dmdd", b"cprt"):
        blob = blobs[key]
        if key == b"cprt":
            fill = PROFILE_SIZE[pid] - (header_len + len(data)) - len(blob)
            assert 0 <= fill < 20, (pid, fill)
            blob += b"\0" * fill
        placed[key] = (header_len + len(data), len(blob))
        data += pad4(blob)
    entries = [(sig,) + placed[b"A2B0" if sig.startswith(b"A2B") else sig] for sig in TAG_ORDER]
    size = header_len + len(data)
    assert size == PROFILE_SIZE[pid], (pid, size)
    head = struct.pack(">I", size) + b"\0" * 4 + struct.pack(">I", 0x02000000) + b"prtrCMYKXYZ "
    head += struct.pack(">6H", 2026, 1, 1, 0, 0, 0) + b"acsp" + b"\0" * 4 + struct.pack(">I", 0) + b"\0" * 8
    head += b"\0" * 8 + struct.pack(">I", intent) + b"".join(s15(v) for v in D50) + b"\0" * 4
    head += b"\0" * (128 - len(head))
    assert len(head) == 128
    directory = struct.pack(">I", len(entries)) + b"".join(s + struct.pack(">II", o, ln) for s, o, ln in entries)
    out = head + directory + data
    assert len(out) == size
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

    a2b = a2b_table()
    gamt = gamut_table()
    for pid in sorted(PROFILE_SIZE):
        files.append((pid, "profile-%d.icc" % pid, profile(pid, a2b, gamt)))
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

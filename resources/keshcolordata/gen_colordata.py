#!/usr/bin/python3
"""Writes keshcolordata's resources and its resource script into OUTDIR.

    gen_colordata.py OUTDIR

Only the standard library (struct): no colour library is used, so that the
tests can check the output independently with LittleCMS. Two runs write the
same bytes.

Profiles 110-115 (ICC 2.0, printer class, CMYK data, XYZ connection space)
describe one idealised device:

  * Each colorant adds optical density to the three XYZ channels in proportion
    to its coverage (a transparent-layer model); the paper is the D50 white.
    X = Xw * 10^-Dx, Dx = sum over colorants of density[X][colorant] * coverage,
    and likewise Y and Z. The density of one quarter of coverage is a whole
    number of density codes (DENSITY_CODE), so the forward table (A2B, shared
    by all six profiles and all three intents) is affine in the device values
    on its 5-point grid and every interpolation scheme reads it the same way.
    Its output curves turn density codes into XYZ.
  * The cyan, magenta and yellow densities are chosen so that the device gamut
    holds sRGB's (checked below); black is neutral (equal density in X, Y, Z).
  * The reverse tables (B2A0-2) invert that model: their input curves turn
    XYZ into density relative to the paper (the inverse of the forward
    table's output curves, so that the round trip does not add the 8-bit
    steps of the XYZ encoding twice) on a grid that is finer near white; the
    grid holds the coverage that gives the density, with the black
    chosen by the profile's black generation. They differ only in that choice:
    the "Black" variants (odd ids) take the whole grey component in black
    (neutral greys in black alone), the others start black at a grey
    component that depends on the profile and intent, and every table takes at
    least the black a colour needs to be reached. The grid stores coverage on
    an extended range (-32/191 .. 223/191) so that nodes just outside the gamut
    keep the model's slope; the output curves clip it to 0..1.
  * gamt marks the XYZ colours that no coverage reaches.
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


def mft1(inputs, outputs, grid, in_tables, clut, out_tables):
    assert len(in_tables) == inputs and len(out_tables) == outputs
    assert len(clut) == grid ** inputs * outputs
    head = b"mft1\0\0\0\0" + bytes([inputs, outputs, grid, 0])
    head += b"".join(s15(1.0 if r == c else 0.0) for r in range(3) for c in range(3))
    body = b"".join(bytes(t) for t in in_tables) + bytes(clut) + b"".join(bytes(t) for t in out_tables)
    return head + body


# ---------------------------------------------------------------------------
# The device model

DENSITY_CODE = 0.017  # density of one code of the forward table's grid values
# Density codes added per quarter of coverage: rows X, Y, Z; columns C, M, Y, K.
QUARTER_CODES = (
    (18, 2, 1, 34),
    (2, 22, 0, 34),
    (0, 1, 28, 34),
)
# Density at full coverage.
DENSITY = [[4 * q * DENSITY_CODE for q in row] for row in QUARTER_CODES]
K_DENSITY = DENSITY[0][3]
assert all(row[3] == K_DENSITY for row in DENSITY)
assert all(4 * sum(row) <= 255 for row in QUARTER_CODES)

A2B_GRID = 5
B2A_GRID = 17
D_MAX_IN = 3.4  # densest input the reverse grid distinguishes
Q_LOW, Q_SPAN = 32, 191  # coverage p is stored as 32 + 191 p


def grid_density(node):
    """Density of reverse-grid node 0..16 (finer near the paper white)."""
    return D_MAX_IN * (node / (B2A_GRID - 1)) ** 1.6


def density_to_grid(d):
    """Grid coordinate 0..1 of a density: piecewise linear between the nodes."""
    if d <= 0:
        return 0.0
    if d >= D_MAX_IN:
        return 1.0
    n = B2A_GRID - 1
    k = min(n - 1, int(n * (d / D_MAX_IN) ** (1 / 1.6)))
    while k > 0 and grid_density(k) > d:
        k -= 1
    while k < n - 1 and grid_density(k + 1) <= d:
        k += 1
    lo, hi = grid_density(k), grid_density(k + 1)
    return (k + (d - lo) / (hi - lo)) / n


def solve3(m, v):
    """Solves m x = v (3 x 3) by Cramer's rule."""
    def det(a):
        return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
                + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]))
    d = det(m)
    out = []
    for c in range(3):
        a = [[v[r] if cc == c else m[r][cc] for cc in range(3)] for r in range(3)]
        out.append(det(a) / d)
    return out


CMY = [[DENSITY[r][c] for c in range(3)] for r in range(3)]
GREY = solve3(CMY, [1.0, 1.0, 1.0])  # CMY coverage per unit of neutral density
assert all(g > 0 for g in GREY)


def separate(d, black_start):
    """Coverage (c, m, y, k) for channel densities d.

    black_start None: the whole grey component goes to black; otherwise black
    starts at that grey component and rises to full black at D_MAX_IN. Black is
    never less than the colour needs to be reached with CMY at most 1."""
    p0 = solve3(CMY, d)
    grey = min(p0[i] / GREY[i] for i in range(3))  # neutral density CMY could give up
    most = max(0.0, min(grey, K_DENSITY))
    need = max(0.0, max((p0[i] - 1.0) / GREY[i] for i in range(3)))
    if black_start is None:
        kd = most
    else:
        kd = K_DENSITY * min(1.0, max(0.0, (grey - black_start) / (D_MAX_IN - black_start)))
        kd = max(kd, need)
    kd = min(kd, most)
    cmy = [p0[i] - kd * GREY[i] for i in range(3)]
    return cmy + [kd / K_DENSITY]


def forward_output_curve(white):
    """Density code -> XYZ code of one channel (the A2B table's output curve)."""
    return [u8(white * 10 ** (-e * DENSITY_CODE) / XYZ_STEP8) for e in range(256)]


def reverse_input_curve(white):
    """XYZ code -> grid coordinate code: the density at which the forward
    table's output curve (interpolated as a reader does) gives that XYZ, so
    that the reverse table inverts what a reader of the forward table gets.
    Where the curve stays at one code over several densities, their middle."""
    out = forward_output_curve(white)
    table = []
    for e in range(256):
        if e >= out[0]:
            t = 0.0
        else:
            run = [i for i in range(256) if out[i] == e]
            if run:
                t = (run[0] + run[-1]) / 2
            else:
                i = max(i for i in range(256) if out[i] > e)
                t = i + (out[i] - e) / (out[i] - out[i + 1])
        table.append(u8(255 * density_to_grid(t * DENSITY_CODE)))
    return table


def coverage_code(p):
    return u8(Q_LOW + Q_SPAN * p)


def reverse_output_curve():
    return [u8(255 * min(1.0, max(0.0, (e - Q_LOW) / Q_SPAN))) for e in range(256)]


def b2a_table(black_start):
    clut = []
    n = B2A_GRID
    for i in range(n):
        for j in range(n):
            for k in range(n):
                d = (grid_density(i), grid_density(j), grid_density(k))
                clut += [coverage_code(p) for p in separate(d, black_start)]
    ins = [reverse_input_curve(w) for w in D50]
    return mft1(3, 4, n, ins, clut, [reverse_output_curve()] * 4)


def in_gamut(d):
    p0 = solve3(CMY, d)
    grey = min(p0[i] / GREY[i] for i in range(3))
    most = max(0.0, min(grey, K_DENSITY))
    need = max(0.0, max((p0[i] - 1.0) / GREY[i] for i in range(3)))
    if need > most + 1e-9:
        return False
    cmy = [p0[i] - need * GREY[i] for i in range(3)]
    return all(-1e-6 <= p <= 1 + 1e-6 for p in cmy)


def gamut_table():
    clut = []
    n = B2A_GRID
    for i in range(n):
        for j in range(n):
            for k in range(n):
                d = (grid_density(i), grid_density(j), grid_density(k))
                clut.append(0 if in_gamut(d) else 255)
    ins = [reverse_input_curve(w) for w in D50]
    return mft1(3, 1, n, ins, clut, [list(range(256))])


# sRGB's primaries in XYZ, adapted to D50 (Bradford), for the gamut check.
SRGB_TO_XYZ50 = ((0.4360747, 0.3850649, 0.1430804), (0.2225045, 0.7168786, 0.0606169),
                 (0.0139322, 0.0971045, 0.7141733))


def check_srgb_gamut():
    """Every sRGB colour the reverse grid distinguishes (density below
    D_MAX_IN in each channel), sampled on a 17-point cube, is reachable."""
    def linear(v):
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    n = 17
    for r in range(n):
        for g in range(n):
            for b in range(n):
                rgb = [linear(v / (n - 1)) for v in (r, g, b)]
                xyz = [sum(SRGB_TO_XYZ50[i][j] * rgb[j] for j in range(3)) for i in range(3)]
                if min(xyz) <= 0:
                    continue
                d = [max(0.0, math.log10(D50[i] / xyz[i])) for i in range(3)]
                if max(d) <= D_MAX_IN and not in_gamut(d):
                    sys.exit("gen_colordata.py: sRGB (%d, %d, %d)/16 is outside the device gamut" % (r, g, b))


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
# Header rendering intent and name of each pair; black start of B2A0, B2A1, B2A2
# for the non-"Black" profile of the pair.
PAIRS = {
    110: (2, "business graphics", (0.5, 0.4, 0.3)),
    112: (1, "relative colorimetric", (0.9, 0.8, 0.7)),
    114: (0, "photographs", (1.3, 1.2, 1.1)),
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
        blobs[t] = b2a_table(None if black else s)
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

    check_srgb_gamut()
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

#!/usr/bin/env python3
"""Independent reader of KMWS printer jobs (PJL lines, universal exits, KMWS
and KMWR records, line-coded and band-coded raster).

Written from the format's tables alone; it shares no code with the writer.
Standard library only, but for the previews (--png: numpy; --profile: Pillow).

Usage:
  kmws_decode.py listing JOB|- [--images DIR] [--png DIR [--profile ICC]] [--fragment]
      prints the job (- : from standard input) as a listing and checks its
      framing: UEL and "@PJL JOB"
      first, the end-of-job lines last; per KMWS page, band groups opened and
      closed in turn and numbered from 0, raster records at the page width
      covering its lines from y = 0 without gap or overlap, each with the
      sample depth of the page header's depth code, and every record within
      the writer's split limit. The first break stops the run with
      exit status 2, naming its byte offset.
      --images DIR  one file per page and plane at full resolution: 1-bit
                    planes page<N>-<C|M|Y|K>.pbm (P4, bit 1 = ink), deeper
                    planes page<N>-<C|M|Y|K>.pgm (255 = paper; sample s of
                    b bits is 255 - s x 255 / (2^b - 1) rounded down, so a
                    2-bit level s is 255 - 85 s), colour pages
                    page<N>-RGB.ppm (R, G, B). A single-plane (grey) page is
                    its K plane. N counts from 1.
      --png DIR     page-001.png, page-002.png, ...: 8-bit RGB previews of
                    the whole sheet (the PJL PAPER, the page at its
                    PAGEORIGINX/Y, the margin white) at 150 dpi, with a pHYs
                    chunk; cells of device pixels averaged. Needs numpy.
                    KMWR pages are only listed.
      --profile ICC with --png: CMYK pages go to sRGB through this CMYK
                    output profile (LittleCMS through Pillow's ImageCms,
                    relative colorimetric), as the printer prints them.
                    Without it ink planes are shown by simple inversion
                    (red = paper - cyan - black, and so on), a rough picture
                    only. Grey pages show their K plane, colour pages their
                    own RGB.
      --fragment    the input is a piece of a job (records of a page): the
                    framing checks are off.
  kmws_decode.py lines FILE     FILE: records [u32 row bytes][u32 code length]
                                [code]; prints every decoded row in hex
  kmws_decode.py band FILE      FILE: [u32 width][u32 lines][band code]; prints
                                one line per block: kind, quantizer indices
                                and their steps, texture field
  kmws_decode.py selftest       checks the decoder against the format's own
                                worked examples

All integers of the records are big-endian.  Exit status 0 on success, 2 on a
malformed input or a framing break (with a message on standard error).
"""

import os
import struct
import sys
import zlib

UEL = b"\x1b%-12345X"
# The writer keeps every record within this many bytes by its estimate.
RECORD_LIMIT = 0xF9F00


class FormatError(Exception):
    pass


class UsageError(FormatError):
    pass


class FramingError(FormatError):
    def __init__(self, offset, text):
        super().__init__("framing break at offset %d: %s" % (offset, text))
        self.offset = offset


# ---------------------------------------------------------------- line code

def _extend(data, i, end, value):
    """Adds an extension (0xFF bytes closed by one below 255) to value;
    answers the sum and the position after it."""
    while True:
        if i >= end:
            raise FormatError("line code ends inside an extension")
        b = data[i]
        i += 1
        value += b
        if b != 255:
            return value, i


def decode_line_at(data, i, end, row_bytes):
    """Decodes the line code data[i:end] into row_bytes bytes (zeros fill the rest).

    A command byte: bit 7 repeat, bits 6-3 zero count (15 = extended), bits
    2-0 count - 1 (7 = extended).  Extensions are runs of 0xFF closed by a
    byte below 255.  A repeat run covers N + 1 bytes.
    """
    out = bytearray()
    while i < end:
        cmd = data[i]
        i += 1
        z = (cmd >> 3) & 0x0F
        if z == 15:
            z, i = _extend(data, i, end, z)
        count = (cmd & 0x07) + 1
        if count == 8:
            count, i = _extend(data, i, end, count)
        if z:
            out += bytes(z)
        if cmd & 0x80:
            if i >= end:
                raise FormatError("line code ends before a repeat byte")
            out += data[i:i + 1] * (count + 1)
            i += 1
        else:
            if i + count > end:
                raise FormatError("line code ends inside a literal")
            out += data[i:i + count]
            i += count
    if len(out) > row_bytes:
        raise FormatError("line decodes to %d bytes, more than its row of %d" % (len(out), row_bytes))
    if len(out) < row_bytes:
        out += bytes(row_bytes - len(out))
    return bytes(out)


def decode_line(code, row_bytes):
    return decode_line_at(code, 0, len(code), row_bytes)


def decode_lines(data, pos, lines, row_bytes, what):
    """lines coded lines, each [u32 length][code], from data[pos:]; answers (rows, end)."""
    rows = []
    n = len(data)
    for _ in range(lines):
        if pos + 4 > n:
            raise FormatError("%s data ends early" % what)
        length = struct.unpack_from(">I", data, pos)[0]
        pos += 4
        if pos + length > n:
            raise FormatError("coded line runs past the record")
        rows.append(decode_line_at(data, pos, pos + length, row_bytes))
        pos += length
    return rows, pos


# ---------------------------------------------------------------- band code

# Prefix code of a delta (delta modulo 256 -> bit string).
_SPECIAL = {
    0: "00", -1: "110", 1: "101", -2: "1001", 2: "1000", -3: "11101", 3: "11100",
    -4: "111101", 4: "111100", -5: "1111111", 5: "1111101", -6: "0111110", 6: "0111101",
    -7: "11111001", 7: "11111000", -8: "111111011", 8: "111111010", -9: "111111000",
    9: "011111111", -10: "010000001", 10: "1111110011", 11: "010000000",
}


def _prefix_table():
    code = {}
    for d, bits in _SPECIAL.items():
        code[d % 256] = bits
    for m in range(12, 240):
        code[m] = "01" + format(m - 8, "08b")
    for m in range(240, 246):
        code[m] = "01" + format(m + 8, "08b")
    assert len(code) == 256
    words = sorted(code.values())
    for a, b in zip(words, words[1:]):
        assert not b.startswith(a), (a, b)
    return {bits: m for m, bits in code.items()}


PREFIX = _prefix_table()

# First values of indices 1..last of each quantizer.
Q_FLAT_L = [11, 16, 21, 26, 30, 34, 37, 41, 44, 47, 50, 53, 56, 59, 62, 64, 67, 70, 72, 75, 77, 80, 82, 84, 87, 89,
            91, 93, 96, 98, 100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 124, 126, 128, 130, 132, 133,
            135, 137, 139, 141, 143, 144, 146, 148, 150, 151, 153, 155, 156, 158, 160, 162, 163, 165, 167, 168, 170,
            171, 173, 175, 176, 178, 180, 181, 183, 184, 186, 187, 189, 190, 192, 194, 195, 197, 198, 200, 201, 203,
            204, 206, 207, 209, 210, 212, 213, 214, 216, 217, 219, 220, 222, 223, 225, 226, 227, 229, 230, 232, 233,
            234, 236, 237, 239, 240, 241, 243, 244, 245, 247, 248, 249, 251, 252, 253, 255]
Q_FLAT_D2 = [-235, -220, -208, -197, -187, -178, -170, -163, -155, -149, -142, -136, -130, -125, -119, -114, -109,
             -104, -100, -95, -90, -86, -82, -77, -73, -69, -65, -61, -57, -54, -50, -46, -43, -39, -35, -32, -28, -25,
             -21, -18, -15, -11, -8, -4, -1, 1, 4, 8, 11, 14, 18, 21, 24, 27, 30, 34, 37, 40, 43, 46, 49, 52, 55, 59,
             62, 65, 68, 71, 74, 77, 80, 83, 86, 89, 92, 95, 99, 102, 105, 108, 111, 114, 117, 120, 123, 126, 129,
             132, 135, 139, 142, 145, 148, 151, 154, 157, 160, 163, 166, 169, 172, 175, 178, 182, 185, 188, 191, 194,
             197, 200, 203, 206, 209, 212, 215, 219, 222, 225, 228, 231, 234, 237, 240, 243, 246, 249, 252]
Q_FLAT_D0 = [-243, -233, -224, -215, -208, -201, -194, -188, -182, -176, -171, -165, -160, -155, -150, -145, -141,
             -136, -132, -127, -123, -119, -115, -111, -106, -103, -99, -95, -91, -87, -84, -80, -76, -73, -69, -66,
             -62, -59, -56, -52, -49, -46, -43, -39, -36, -33, -30, -26, -23, -20, -17, -14, -11, -7, -4, -1, 1, 4,
             7, 11, 14, 17, 20, 23, 27, 30, 33, 36, 39, 42, 46, 49, 52, 55, 58, 62, 65, 68, 71, 75, 78, 81, 85, 88,
             91, 95, 98, 101, 105, 108, 112, 115, 119, 122, 126, 129, 133, 137, 140, 144, 148, 151, 155, 159, 163,
             166, 170, 174, 178, 182, 186, 190, 193, 197, 201, 205, 209, 213, 218, 222, 226, 230, 234, 238, 243, 247,
             251]
Q_TEX_L = [26, 41, 53, 64, 75, 84, 93, 102, 110, 118, 126, 133, 141, 148, 155, 162, 168, 175, 181, 187, 194, 200,
           206, 212, 217, 223, 229, 234, 240, 245, 251]
Q_TEX_D2 = [-196, -162, -136, -114, -94, -77, -61, -45, -31, -17, -3, 10, 23, 35, 48, 60, 72, 84, 97, 109, 121, 133,
            145, 158, 170, 182, 194, 207, 219, 231, 243]
Q_TEX_D0 = [-215, -188, -165, -145, -127, -110, -94, -79, -65, -52, -39, -26, -13, 0, 12, 25, 38, 50, 63, 76, 89,
            103, 116, 130, 145, 160, 175, 190, 206, 222, 239]
assert len(Q_FLAT_L) == len(Q_FLAT_D2) == len(Q_FLAT_D0) == 127
assert len(Q_TEX_L) == len(Q_TEX_D2) == len(Q_TEX_D0) == 31

# (lowest input, quantizer) per quantity, by kind: 0 flat, 1 textured.
QUANT = {
    0: ((0, Q_FLAT_L), (-255, Q_FLAT_D2), (-255, Q_FLAT_D0)),
    1: ((0, Q_TEX_L), (-255, Q_TEX_D2), (-255, Q_TEX_D0)),
}
HIGHEST = (255, 255, 255)
START = {0: [19, 47, 52], 1: [21, 14, 11]}


def step(kind, quantity, index):
    """The interval [lo, hi] of inputs that quantize to index."""
    lowest, firsts = QUANT[kind][quantity]
    lo = lowest if index == 0 else firsts[index - 1]
    hi = firsts[index] - 1 if index < len(firsts) else HIGHEST[quantity]
    return lo, hi


def midpoint(kind, quantity, index):
    lo, hi = step(kind, quantity, index)
    return (lo + hi) / 2.0




def _window_table(words):
    """Every 10-bit window (a '0'/'1' string) to (delta, code length)."""
    table = {}
    for bits, m in words.items():
        delta = m - 256 if m >= 128 else m
        rest = 10 - len(bits)
        for tail in range(1 << rest):
            table[bits + format(tail, "0%db" % rest)[:rest]] = (delta, len(bits))
    return table


WINDOW = _window_table(PREFIX)
LIMITS = (tuple(len(q[1]) for q in QUANT[0]), tuple(len(q[1]) for q in QUANT[1]))


def iter_band_pairs(data, width, lines, textures=True):
    """Reads a band code line pair by line pair.

    Yields (y, rows, blocks) per line pair (or lone last line): blocks is a
    list of (kind, lum, d2, d0, texture) tuples, kind 0 flat or 1 textured,
    texture None for flat blocks (and for all blocks when textures is
    false).  The generator's return value is the byte position after the
    code; iter_band_end() answers it after the last pair.
    """
    if not data or data[0] != 1:
        raise FormatError("band code does not start with mode 1")
    total = 8 * (len(data) - 1)
    # One string of '0' and '1' over the whole code, padded so that a
    # window may look past its end; every read is checked against total.
    bits = format(int.from_bytes(data[1:], "big"), "0%db" % total) + "0" * 16 if total else "0" * 16
    blocks_per_line = (width + (width & 1)) // 2
    window = WINDOW
    pos = 0
    y = 0
    while y < lines:
        rows = 2 if y + 1 < lines else 1
        tex_bits = 8 if rows == 2 else 3
        prev = [list(START[0]), list(START[1])]
        blocks = []
        for _ in range(blocks_per_line):
            kind = 1 if bits[pos] == "1" else 0
            pos += 1
            p = prev[kind]
            limit = LIMITS[kind]
            idx = [0, 0, 0]
            for q in range(3):
                code = window.get(bits[pos:pos + 10])
                if code is None:
                    raise FormatError("no prefix code matches %s" % bits[pos:pos + 10])
                pos += code[1]
                i = (p[q] + code[0]) & 0xFF
                if i > limit[q]:
                    raise FormatError("index %d beyond quantizer of %d steps" % (i, limit[q] + 1))
                idx[q] = i
            prev[kind] = idx
            texture = None
            if kind:
                if textures:
                    texture = int(bits[pos:pos + tex_bits], 2)
                pos += tex_bits
            blocks.append((kind, idx[0], idx[1], idx[2], texture))
            if pos > total:
                raise FormatError("band code ends inside a word")
        pos = (pos + 31) // 32 * 32
        if pos > total:
            raise FormatError("band code ends inside a word")
        yield y, rows, blocks
        y += rows
    return 1 + pos // 8


def decode_band(data, width, lines):
    """Reads a band code into blocks.

    Returns (blocks, end): blocks is a list of dicts with the line pair, the
    block number, rows (2 or 1), kind (0 flat, 1 textured), the three indices
    and the texture field; end is the byte position after the code.
    """
    blocks = []
    pairs = iter_band_pairs(data, width, lines)
    pair = 0
    while True:
        try:
            y, rows, row_blocks = next(pairs)
        except StopIteration as stop:
            return blocks, stop.value
        for b, (kind, lum, d2, d0, texture) in enumerate(row_blocks):
            blocks.append(dict(pair=pair, block=b, rows=rows, y=y, kind=kind, lum=lum, d2=d2, d0=d0,
                               texture=texture))
        pair += 1


def block_mean(kind, lum, d2, d0):
    """The block's mean pixel (bytes 0, 1, 2) from the quantizer midpoints."""
    lum = midpoint(kind, 0, lum)
    d2 = midpoint(kind, 1, d2)
    d0 = midpoint(kind, 2, d0)
    # L ~ (m0 + 2 m1 + m2) / 4, D2 ~ m2 - m1, D0 ~ m0 - m1
    m1 = lum - (d2 + d0) / 4.0
    clamp = lambda v: max(0, min(255, int(round(v))))
    return clamp(m1 + d0), clamp(m1), clamp(m1 + d2)


def band_rows(data, width, lines):
    """Decodes a band code into R, G, B rows of width pixels, each block
    painted with its mean colour (the texture field is not drawn).
    Answers (rows, end)."""
    cache = {}
    rows_out = []
    pairs = iter_band_pairs(data, width, lines, textures=False)
    while True:
        try:
            _, rows, blocks = next(pairs)
        except StopIteration as stop:
            return rows_out, stop.value
        parts = []
        for block in blocks:
            key = block[:4]
            two = cache.get(key)
            if two is None:
                b0, b1, b2 = block_mean(*key)
                two = cache[key] = bytes((b2, b1, b0)) * 2  # B, G, R in the stream
            parts.append(two)
        row = b"".join(parts)[:3 * width]
        rows_out.extend([row] * rows)


# ---------------------------------------------------------------- samples

STRETCH_FORMATS = {0: 1, 1: 4, 2: 8, 7: 24}
BITBLT_DEPTHS = {0: 1, 1: 2, 2: 4, 3: 8}
# The page header's depth code of a page of StretchBlt records of these bits
# (1-bit and 24-bit pages share code 0; no StretchBlt record carries 2 bits).
STRETCH_DEPTH_CODES = {1: 0, 4: 2, 8: 3, 24: 0}

_EXPAND = {}


def expand(row, bits, width, values):
    """The first width samples (bits each, most significant first) of a
    packed row, each mapped through values (one byte per sample value)."""
    key = (bits, bytes(values))
    tables = _EXPAND.get(key)
    if tables is None:
        per = 8 // bits
        mask = (1 << bits) - 1
        tables = [bytes(values[(b >> (8 - bits * (k + 1))) & mask] for b in range(256)) for k in range(per)]
        _EXPAND[key] = tables
    per = len(tables)
    n = (width * bits + 7) // 8
    row = bytes(row[:n])
    if len(row) < n:
        row += bytes(n - len(row))
    if per == 1:
        return bytearray(row.translate(tables[0]))
    out = bytearray(n * per)
    for k, table in enumerate(tables):
        out[k::per] = row.translate(table)
    del out[width:]
    return out


def raw_rows(data, bits, width, lines):
    """Rows of a pixel stream without row padding, each repacked to whole bytes."""
    row_bits = width * bits
    n = (row_bits + 7) // 8
    if row_bits % 8 == 0:
        return [data[y * n:(y + 1) * n] for y in range(lines)]
    rows = []
    tail = 8 * n - row_bits
    for y in range(lines):
        start = y * row_bits
        first, shift = start // 8, start % 8
        m = (shift + row_bits + 7) // 8
        v = int.from_bytes(data[first:first + m], "big") >> (8 * m - shift - row_bits)
        rows.append(((v & ((1 << row_bits) - 1)) << tail).to_bytes(n, "big"))
    return rows


def bgr_to_rgb(row, width):
    row = bytes(row[:3 * width])
    out = bytearray(row)
    out[0::3] = row[2::3]
    out[2::3] = row[0::3]
    return bytes(out)


# ---------------------------------------------------------------- pages

class Plane:
    """One plane of a page: packed rows of `bits` per sample, or R, G, B
    bytes when bits is 24; ink (single-channel planes) maps each sample
    value to its ink, 0 paper to 255 full."""

    def __init__(self, width, height, bits, ink):
        self.width = width
        self.height = height
        self.bits = bits
        self.ink = bytes(ink)
        self.rows = [None] * height

    def put(self, y, row):
        if 0 <= y < self.height:
            self.rows[y] = row

    def write(self, path_base):
        w, h = self.width, self.height
        if self.bits == 24:
            white = b"\xff" * (3 * w)
            with open(path_base + ".ppm", "wb") as f:
                f.write(b"P6\n%d %d\n255\n" % (w, h))
                for row in self.rows:
                    f.write(white if row is None else (bytes(row[:3 * w]) + white)[:3 * w])
            return
        if self.bits == 1 and set(self.ink) <= {0, 255}:
            # bit 1 = ink, as the plane's own bits when its ink map is the identity
            table = bytes(sum(((self.ink[(b >> j) & 1] >> 7) << j) for j in range(8)) for b in range(256))
            rb = (w + 7) // 8
            mask = (0xFF00 >> (w % 8 or 8)) & 0xFF
            empty = bytes(rb)
            with open(path_base + ".pbm", "wb") as f:
                f.write(b"P4\n%d %d\n" % (w, h))
                for row in self.rows:
                    if row is None:
                        f.write(empty)
                        continue
                    row = (bytes(row[:rb]) + empty)[:rb].translate(table)
                    f.write(row[:-1] + bytes((row[-1] & mask,)))
            return
        light = bytes(255 - v for v in self.ink)
        white = b"\xff" * w
        with open(path_base + ".pgm", "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (w, h))
            for row in self.rows:
                f.write(white if row is None else expand(row, self.bits, w, light))


def preview_factor(dpi):
    """Device pixels per 150-dpi preview pixel: a power of two up to 16."""
    f = 1
    while f < 16 and f * 2 * 150 <= dpi:
        f *= 2
    return f


def _png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


# Sheet sizes of the PJL PAPER names, in millimetres (inch sizes exactly).
_INCH = 25.4
PAPERS = {
    "A3": (297, 420), "A4": (210, 297), "A5": (148, 210), "A6": (105, 148),
    "JISB4": (257, 364), "JISB5": (182, 257), "JISB6": (128, 182),
    "LETTER": (8.5 * _INCH, 11 * _INCH), "LEGAL": (8.5 * _INCH, 14 * _INCH), "LEDGER": (11 * _INCH, 17 * _INCH),
    "HALFLETTER": (5.5 * _INCH, 8.5 * _INCH), "EXECUTIVE": (7.25 * _INCH, 10.5 * _INCH),
    "FOLIO": (8.5 * _INCH, 13 * _INCH), "FGL": (8.5 * _INCH, 13 * _INCH),
    "COM10": (4.125 * _INCH, 9.5 * _INCH), "MONARCH": (3.875 * _INCH, 7.5 * _INCH),
    "DL": (110, 220), "C5": (162, 229), "C6": (114, 162),
}


def sheet_geometry(info, fx, fy):
    """(sheet width, sheet height, page x, page y) in preview pixels: the
    PJL PAPER sheet with the page at PAGEORIGINX/Y; without a known paper,
    the page with that origin on every side (none: the page alone)."""
    ow, oh = -(-info["width"] // fx), -(-info["height"] // fy)
    x0 = int(round(info.get("originx", 0) / fx))
    y0 = int(round(info.get("originy", 0) / fy))
    paper = PAPERS.get(info.get("paper", ""))
    if paper is None:
        return ow + 2 * x0, oh + 2 * y0, x0, y0
    w, h = (int(round(mm / _INCH * 150)) for mm in paper)
    if (ow > oh) != (w > h) and ow != oh:
        w, h = h, w  # the page image lies the other way round on the sheet
    return max(w, x0 + ow), max(h, y0 + oh), x0, y0


def plane_array(np, plane):
    """A plane as an array: (height, width) ink, 0 paper to 255 full, or
    (height, width, 3) R, G, B for a colour plane."""
    w, h, bits = plane.width, plane.height, plane.bits
    rb = 3 * w if bits == 24 else (w * bits + 7) // 8
    if bits != 24:
        rb = max([rb] + [len(r) for r in plane.rows if r is not None])
    blank = (b"\xff" if bits == 24 else b"\x00") * rb
    data = b"".join(blank if r is None else (bytes(r[:rb]) if len(r) >= rb else bytes(r) + blank[len(r):])
                    for r in plane.rows)
    raw = np.frombuffer(data, np.uint8).reshape(h, rb)
    if bits == 24:
        return raw[:, :3 * w].reshape(h, w, 3)
    if bits == 8:
        samples = raw[:, :w]
    elif bits == 1:
        samples = np.unpackbits(raw, axis=1)[:, :w]
    else:
        per = 8 // bits
        shifts = np.arange(8 - bits, -1, -bits, dtype=np.uint8)
        samples = ((raw[:, :, None] >> shifts) & ((1 << bits) - 1)).reshape(h, rb * per)[:, :w]
    ink = np.frombuffer(plane.ink, np.uint8)
    return ink[samples]


def cell_sums(np, values, fx, fy):
    """Sums of fx x fy cells of a (H, W) array, as uint32; cells past the
    edge count the missing pixels as 0. Strided adds: much faster than a
    reduction over a reshaped view."""
    h, w = values.shape
    oh, ow = -(-h // fy), -(-w // fx)
    if (oh * fy, ow * fx) != (h, w):
        padded = np.zeros((oh * fy, ow * fx), values.dtype)
        padded[:h, :w] = values
        values = padded
    wide = np.uint16 if fx * fy * int(values.max(initial=0)) < 65536 else np.uint32
    rows = values[0::fy].astype(wide)
    for k in range(1, fy):
        rows += values[k::fy]
    cells = rows[:, 0::fx].astype(np.uint32)
    for k in range(1, fx):
        cells += rows[:, k::fx]
    return cells


def cell_means(np, values, fx, fy):
    """Rounded means of fx x fy cells of a (H, W) array of 0..255 values;
    cells past the edge count the missing pixels as 0."""
    n = fx * fy
    return ((cell_sums(np, values, fx, fy) + n // 2) // n).astype(np.uint8)


def plane_cell_means(np, plane, fx, fy):
    """cell_means of a plane's ink. A 1-bit plane is counted from its bits:
    a cell's ink is the count of each sample value times that value's ink."""
    if plane.bits != 1:
        return cell_means(np, plane_array(np, plane), fx, fy)
    w, h = plane.width, plane.height
    rb = max([(w + 7) // 8] + [len(r) for r in plane.rows if r is not None])
    blank = b"\x00" * rb
    data = b"".join(blank if r is None else (bytes(r[:rb]) if len(r) >= rb else bytes(r) + blank[len(r):])
                    for r in plane.rows)
    bits = np.unpackbits(np.frombuffer(data, np.uint8).reshape(h, rb), axis=1)[:, :w]
    ones = cell_sums(np, bits, fx, fy).astype(np.int64)
    # Pixels of each cell inside the page (edge cells have fewer).
    vw = np.minimum(fx, w - np.arange(0, w, fx))
    vh = np.minimum(fy, h - np.arange(0, h, fy))
    inside = np.outer(vh, vw).astype(np.int64)
    ink0, ink1 = plane.ink[0], plane.ink[1]
    n = fx * fy
    return ((ink0 * (inside - ones) + ink1 * ones + n // 2) // n).astype(np.uint8)


def write_preview(path, info, planes, profile=None):
    """An 8-bit RGB PNG of the sheet at 150 dpi (pHYs says so), the page at
    its origin and the unprintable margin white. CMYK pages go to sRGB
    through the printer's CMYK profile when one is given: the ink shares of
    each cell (its device pixels averaged) through LittleCMS, relative
    colorimetric. Without one, and for the channels of other pages, each
    channel is paper less the inks that absorb it (cyan and black for red,
    and so on; a colour plane absorbs its own complement), ink added per
    device pixel and held at full, then averaged over the cells. A grey
    page is its K plane; an RGB page its own colours."""
    import numpy as np
    fx, fy = preview_factor(info["xres"]), preview_factor(info["yres"])
    width, height = info["width"], info["height"]
    ow, oh = -(-width // fx), -(-height // fy)
    if profile and set(planes) == set("CMYK"):
        from PIL import Image, ImageCms
        cmyk = np.stack([plane_cell_means(np, planes[n], fx, fy) for n in "CMYK"], axis=-1)
        transform = _cmyk_transform(ImageCms, profile)
        page = np.asarray(ImageCms.applyTransform(Image.fromarray(np.ascontiguousarray(cmyk), "CMYK"), transform))
    elif set(planes) == {"K"}:
        page = np.repeat((255 - plane_cell_means(np, planes["K"], fx, fy))[:, :, None], 3, axis=2)
    else:
        absorbs = {"C": (0,), "M": (1,), "Y": (2,), "K": (0, 1, 2)}
        arrays = {name: plane_array(np, plane) for name, plane in planes.items()}
        page = np.empty((oh, ow, 3), np.uint8)
        for c in range(3):
            ink = np.zeros((height, width), np.uint16)
            for name, a in arrays.items():
                a = (255 - a[:, :, c]) if name == "RGB" else a if c in absorbs.get(name, ()) else None
                if a is not None:
                    a = a[:height, :width]
                    ink[:a.shape[0], :a.shape[1]] += a
            np.minimum(ink, 255, out=ink)
            page[:, :, c] = 255 - cell_means(np, ink.astype(np.uint8), fx, fy)
    sw, sh, x0, y0 = sheet_geometry(info, fx, fy)
    sheet = np.full((sh, sw, 3), 255, np.uint8)
    sheet[y0:y0 + oh, x0:x0 + ow] = page[:min(oh, sh - y0), :min(ow, sw - x0)]
    rows = np.zeros((sh, 1 + 3 * sw), np.uint8)
    rows[:, 1:] = sheet.reshape(sh, 3 * sw)
    per_metre = int(round(150 / 0.0254))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(_png_chunk(b"IHDR", struct.pack(">IIBBBBB", sw, sh, 8, 2, 0, 0, 0)))
        f.write(_png_chunk(b"pHYs", struct.pack(">IIB", per_metre, per_metre, 1)))
        f.write(_png_chunk(b"IDAT", zlib.compress(rows.tobytes(), 6)))
        f.write(_png_chunk(b"IEND", b""))


_TRANSFORMS = {}


def _cmyk_transform(ImageCms, profile):
    t = _TRANSFORMS.get(profile)
    if t is None:
        t = _TRANSFORMS[profile] = ImageCms.buildTransform(
            ImageCms.getOpenProfile(profile), ImageCms.createProfile("sRGB"), "CMYK", "RGB",
            renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC)
    return t


# ---------------------------------------------------------------- job reader

class JobReader:
    """Reads a job into a listing; with framing, stops at the first framing
    break. image_dir and png_dir receive the KMWS pages."""

    def __init__(self, data, image_dir=None, png_dir=None, framing=True, profile=None):
        self.data = data
        self.pos = 0
        self.out = []
        self.image_dir = image_dir
        self.png_dir = png_dir
        self.profile = profile
        self.sheet = {}         # the PJL paper and page origin in force
        self.framing = framing
        self.page = 0
        self.page_info = None   # the KMWS page being read (for its images)
        self.planes = {}
        self.language = None
        self.frame = None       # framing state of the open KMWS page
        self.last = None        # the last item read: "UEL", "EOJ", ...
        self.ended = False      # the end-of-job lines were read
        self.eoj_named = False

    def emit(self, text):
        self.out.append(text)

    def brk(self, offset, text):
        if self.framing:
            raise FramingError(offset, text)

    def need(self, n):
        if self.pos + n > len(self.data):
            raise FormatError("job ends inside a record at offset %d" % self.pos)

    def u8(self):
        self.need(1)
        v = self.data[self.pos]
        self.pos += 1
        return v

    def u16(self):
        self.need(2)
        v = struct.unpack_from(">H", self.data, self.pos)[0]
        self.pos += 2
        return v

    def u32(self):
        self.need(4)
        v = struct.unpack_from(">I", self.data, self.pos)[0]
        self.pos += 4
        return v

    def take(self, n):
        self.need(n)
        v = self.data[self.pos:self.pos + n]
        self.pos += n
        return v

    def run(self):
        data = self.data
        if self.framing:
            if not data.startswith(UEL):
                self.brk(0, "the job does not start with a universal exit")
            end = data.find(b"\n", len(UEL))
            if end < 0 or data[len(UEL):end] != b"@PJL JOB":
                self.brk(len(UEL), 'the job\'s first line is not "@PJL JOB"')
        while self.pos < len(data):
            at = self.pos
            if self.ended and not (data.startswith(UEL, at) and self.eoj_named and self.last == "EOJ") \
                    and not (data.startswith(b"\x1b\x12", at) and self.last != "EMULATION"):
                self.brk(at, "data after the end-of-job lines")
            if data.startswith(UEL, at):
                self.emit("UEL")
                self.pos += len(UEL)
                self.language = None
                self.last = "UEL"
            elif self.language is None and data.startswith(b"@PJL", at):
                end = data.find(b"\n", at)
                if end < 0:
                    raise FormatError("PJL line without a line feed at offset %d" % at)
                line = data[at:end]
                for c in line:
                    if c < 32 and c != 9:
                        raise FormatError("control character 0x%02X in PJL line at offset %d" % (c, at))
                text = line.decode("latin-1")
                self.emit("PJL " + text)
                self.pos = end + 1
                if text == "@PJL EOJ" or text.startswith("@PJL EOJ NAME = "):
                    if self.last != "UEL":
                        self.brk(at, "@PJL EOJ without the universal exit before it")
                    self.end_page(at)
                    self.ended = True
                    self.eoj_named = text != "@PJL EOJ"
                    self.last = "EOJ"
                else:
                    self.last = "PJL"
                for key, name in (("@PJL SET PAPER = ", "paper"), ("@PJL SET PAGEORIGINX = ", "originx"),
                                  ("@PJL SET PAGEORIGINY = ", "originy")):
                    if text.startswith(key):
                        value = text[len(key):].strip()
                        self.sheet[name] = value if name == "paper" else int(value) if value.isdigit() else 0
                if text.startswith("@PJL ENTER LANGUAGE = "):
                    self.language = text[len("@PJL ENTER LANGUAGE = "):]
            elif self.language is None and data.startswith(b"\x1b\x12", at):
                end = data.find(b"\x1b ", at + 2)
                if end < 0:
                    raise FormatError("emulation switch without its end at offset %d" % at)
                seq = data[at:end + 2]
                self.emit("EMULATION %s" % seq[2:-2].decode("latin-1"))
                self.pos = end + 2
                self.last = "EMULATION"
            elif self.language == "KMWS":
                self.kmws_record()
                self.last = "RECORD"
            elif self.language == "KMWR":
                self.kmwr_record()
                self.last = "RECORD"
            else:
                raise FormatError("unexpected byte 0x%02X at offset %d" % (data[at], at))
        self.end_page(len(data))
        if not self.ended:
            self.brk(len(data), "the job ends without the end-of-job lines (UEL, @PJL EOJ)")
        self.flush_page()
        return self.out

    # KMWS framing
    def end_page(self, at):
        """Checks that the open page closed its groups and covered its lines."""
        f = self.frame
        if f is None:
            return
        self.frame = None
        if f["group"] is not None:
            self.brk(at, "page %d ends with band group %d open" % (f["page"], f["group"]))
        if f["next_y"] != f["height"]:
            self.brk(at, "page %d ends with lines %d to %d not covered" % (f["page"], f["next_y"], f["height"] - 1))

    def raster_frame(self, at, kind, x, y, width, lines, limit_text):
        """Checks a raster record's place on the page and its split limit."""
        f = self.frame
        if f is None:
            self.brk(at, "%s record outside a page" % kind)
            return
        if f["group"] is None:
            self.brk(at, "%s record outside a band group" % kind)
        if x != 0 or width != f["width"]:
            self.brk(at, "%s record of width %d at x %d on a page of width %d" % (kind, width, x, f["width"]))
        if y != f["next_y"]:
            self.brk(at, "%s record at line %d where line %d comes next (%s)" %
                     (kind, y, f["next_y"], "gap" if y > f["next_y"] else "overlap"))
        if y + lines > f["height"]:
            self.brk(at, "%s record of lines %d to %d on a page of %d lines" % (kind, y, y + lines - 1, f["height"]))
        if limit_text:
            self.brk(at, limit_text)
        f["next_y"] = y + lines

    def depth_frame(self, at, kind, bits, code):
        """Checks that a raster record's samples have the depth the page header announced."""
        f = self.frame
        if f is not None and f["depth"] != code:
            self.brk(at, "%s record of %d-bit samples (depth code %d) on a page of depth code %d" %
                     (kind, bits, code, f["depth"]))

    # KMWS records
    def kmws_record(self):
        at = self.pos
        op = self.u8()
        if op == 0x20:
            rest = self.take(8)
            if rest != b"\x00\x01\x00\x01\x00\x00\x00\x00":
                raise FormatError("document start record %s at %d" % (rest.hex(), at))
            self.emit("DOCSTART")
        elif op == 0x22:
            w, h, flags, xr, yr = self.u16(), self.u16(), self.u8(), self.u8(), self.u8()
            fixed = self.take(10)
            if fixed != bytes.fromhex("010003e8038400400010"):
                raise FormatError("page header constants %s at %d" % (fixed.hex(), at))
            density = self.u16()
            self.end_page(at)
            self.flush_page()
            self.page += 1
            depth = {0: "1/24", 1: "2", 2: "4", 3: "8"}[flags & 3]
            self.page_info = dict(self.sheet, width=w, height=h, color=flags >> 7, xres=xr * 10, yres=yr * 10)
            self.frame = dict(page=self.page, width=w, height=h, next_y=0, group=None, next_group=0, depth=flags & 3)
            self.emit("PAGE %d width=%d height=%d color=%d depth=%s xres=%d yres=%d density=%d" %
                      (self.page, w, h, flags >> 7, depth, xr * 10, yr * 10, density))
        elif op == 0x74:
            self.emit("DENSITY")
        elif op == 0x24:
            n = self.u16()
            self.emit("GROUP %d" % n)
            f = self.frame
            if f is None:
                self.brk(at, "band group %d start outside a page" % n)
            elif f["group"] is not None:
                self.brk(at, "band group %d opened while group %d is open" % (n, f["group"]))
            elif n != f["next_group"] & 0xFFFF:
                self.brk(at, "band group %d where group %d comes next" % (n, f["next_group"]))
            if f is not None:
                f["group"] = n
                f["next_group"] += 1
        elif op == 0x25:
            n = self.u16()
            self.emit("ENDGROUP %d" % n)
            f = self.frame
            if f is None:
                self.brk(at, "band group %d end outside a page" % n)
            elif f["group"] is None:
                self.brk(at, "band group %d end with no group open" % n)
            elif n != f["group"]:
                self.brk(at, "band group %d end while group %d is open" % (n, f["group"]))
            if f is not None:
                f["group"] = None
        elif op == 0x23:
            self.emit("PAGEEND")
            if self.frame is None:
                self.brk(at, "page end outside a page")
            self.end_page(at)
        elif op == 0x04:
            self.emit("ENDDATA")
            self.end_page(at)
        elif op == 0x26:
            self.emit("ABORT")
            self.frame = None  # an aborted page stops where it is
        elif op == 0x51:
            self.stretchblt(at)
        elif op == 0x50:
            self.bitblt(at)
        else:
            raise FormatError("unknown KMWS opcode 0x%02X at offset %d" % (op, at))

    def stretchblt(self, at):
        flags = self.u8()
        palbit = self.u8()
        sw, sl, dx, dy, dw, dl = (self.u16() for _ in range(6))
        fmt = flags & 0x07
        if fmt not in STRETCH_FORMATS:
            raise FormatError("StretchBlt format %d at offset %d" % (fmt, at))
        bits = STRETCH_FORMATS[fmt]
        palette = None
        if palbit & 1:
            palette = self.take(1 << bits)
        if (palette is None) != (bits == 24):
            raise FormatError("StretchBlt palette bit %d with format %d at offset %d" % (palbit, fmt, at))
        length = self.u32()
        data = self.take(length)
        if flags & 0x60 == 0x60:
            form = "band"
        elif flags & 0x20:
            form = "planar" if flags & 0x08 else "line"
        else:
            form = "raw"
        self.emit("STRETCHBLT flags=0x%02X bits=%d form=%s src=%dx%d dst=%d,%d %dx%d palette=%s length=%d" %
                  (flags, bits, form, sw, sl, dx, dy, dw, dl, palette.hex() if palette and len(palette) <= 2
                   else (len(palette) if palette else 0), length))
        e = 1 if bits == 1 else 4
        limit = None
        if e * sw * sl > RECORD_LIMIT:
            limit = "StretchBlt record of %d x %d pixels over the split limit (%d x %d x %d > 0xF9F00)" % (
                sw, sl, e, sw, sl)
        elif length > RECORD_LIMIT:
            limit = "StretchBlt data of %d bytes over the split limit 0xF9F00" % length
        if sw != dw:
            self.brk(at, "StretchBlt record of source width %d and destination width %d" % (sw, dw))
        self.depth_frame(at, "StretchBlt", bits, STRETCH_DEPTH_CODES[bits])
        self.raster_frame(at, "StretchBlt", dx, dy, dw, dl, limit)
        if form == "band" and (bits != 24 or sw < 2 or sl < 2):
            raise FormatError("band code in a record of %d bits, %d x %d pixels at offset %d" % (bits, sw, sl, at))
        if form == "band":
            rows, end = band_rows(data, sw, sl)
            if end != len(data):
                raise FormatError("band code of %d bytes in a record of %d at offset %d" % (end, len(data), at))
        else:
            rows = self.stretch_rows(form, bits, sw, sl, data)
        if not (self.image_dir or self.png_dir):
            return
        if dx:
            raise FormatError("StretchBlt record at x %d: only records from the page's left edge are drawn" % dx)
        if bits == 24:
            plane = self.plane("RGB", 24, b"")
            for y, row in enumerate(rows):
                plane.put(dy + y, row if form == "band" else bgr_to_rgb(row, sw))
        else:
            plane = self.plane("K", bits, palette)  # palette bytes are ink
            for y, row in enumerate(rows):
                plane.put(dy + y, row)

    def stretch_rows(self, form, bits, width, lines, data):
        row_bytes = (width * bits + 7) // 8
        if form == "raw":
            if bits in (1, 4):
                need = (width * lines * bits + 7) // 8
                if len(data) != need:
                    raise FormatError("raw %d-bit data of %d bytes, expected %d" % (bits, len(data), need))
                if (width * lines * bits) % 8:
                    used = (width * lines * bits) % 8
                    if data[-1] & ((1 << (8 - used)) - 1):
                        raise FormatError("unused bits of the last raw byte are not zero")
                return raw_rows(data, bits, width, lines)
            if len(data) != row_bytes * lines:
                raise FormatError("raw data of %d bytes, expected %d" % (len(data), row_bytes * lines))
            return [data[y * row_bytes:(y + 1) * row_bytes] for y in range(lines)]
        rows, pos = decode_lines(data, 0, lines, row_bytes, "line-coded")
        if pos != len(data):
            raise FormatError("%d bytes left after the coded lines" % (len(data) - pos))
        if form == "planar":
            planar = []
            for row in rows:
                out = bytearray(3 * width)
                for k in range(3):
                    out[k::3] = row[k * width:(k + 1) * width]
                planar.append(bytes(out))
            rows = planar
        return rows

    def bitblt(self, at):
        flags = self.u8()
        x, y, w, h = (self.u16() for _ in range(4))
        if flags & 0xFC != 0x24:
            raise FormatError("BitBlt flags 0x%02X at offset %d" % (flags, at))
        bits = BITBLT_DEPTHS[flags & 3]
        length = self.u32()
        data = self.take(length)
        self.emit("BITBLT flags=0x%02X bits=%d at=%d,%d size=%dx%d length=%d" % (flags, bits, x, y, w, h, length))
        row_bytes = ((bits * w + 31) // 32) * 4
        self.depth_frame(at, "BitBlt", bits, flags & 3)
        limit = None
        if 4 * h * row_bytes > RECORD_LIMIT:
            limit = "BitBlt record of %d lines of %d bytes over the split limit (4 x %d x %d > 0xF9F00)" % (
                h, row_bytes, h, row_bytes)
        self.raster_frame(at, "BitBlt", x, y, w, h, limit)
        top = (1 << bits) - 1
        ink = bytes((s * 255) // top for s in range(top + 1))  # samples are ink
        pos = 0
        drawing = self.image_dir or self.png_dir
        if drawing and x:
            raise FormatError("BitBlt record at x %d: only records from the page's left edge are drawn" % x)
        for name in "KCMY":
            rows, pos = decode_lines(data, pos, h, row_bytes, "BitBlt")
            if drawing:
                plane = self.plane(name, bits, ink)
                for yy, row in enumerate(rows):
                    plane.put(y + yy, row)
        if pos != len(data):
            raise FormatError("%d bytes left after the BitBlt lines" % (len(data) - pos))

    # KMWR records
    def kmwr_record(self):
        at = self.pos
        op = self.u8()
        if op == 0x20:
            ver, rev, mid = self.u16(), self.u16(), self.u32()
            mid1 = self.take(2)
            duplex = self.u8()
            tail = self.take(2)
            if mid1 != b"\x00\x01" or tail != b"\x00\x00":
                raise FormatError("KMWR document start at %d" % at)
            self.emit("KMWR DOCSTART version=%d revision=%d machine=%d duplex=%d" % (ver, rev, mid, duplex))
        elif op == 0x22:
            # 31 bytes: 00 01, sheet, 00 01, 00 01, paper (bit 7: image taller
            # than wide), tray, media, 00 00, sides, x and y resolution,
            # scaled width (32 bits), height (32 bits), flags, orientation, 00 00.
            b = self.take(30)
            (one1, sheet, one2, one3, paper, tray, media, zero1, sides, xres, yres, scaled, height, flags,
             orient, zero2) = struct.unpack(">HHHHBBBHBHHIIBBH", b)
            if (one1, one2, one3, zero1, zero2) != (1, 1, 1, 0, 0) or not flags & 1 or orient not in (0, 0x80):
                raise FormatError("KMWR page header at %d" % at)
            self.emit("KMWR PAGE sheet=%d paper=%d tall=%d tray=%d media=%d sides=%d xres=%d yres=%d scaled=%d "
                      "height=%d color=%d density=%d landscape=%d" %
                      (sheet, paper & 0x7F, paper >> 7, tray, media, sides, xres, yres, scaled, height,
                       flags >> 7, (flags >> 6) & 1, orient >> 7))
        elif op == 0x27:
            z = self.take(2)
            n = self.u8()
            length = self.u32()
            data = self.take(length)
            end = self.take(4)
            if z != b"\x00\x00" or end != bytes([0x28, 0, 0, n]):
                raise FormatError("data block %d framed wrongly at %d" % (n, at))
            # Short blocks are shown whole.
            shown = " data=%s" % data.hex() if length <= 16 else ""
            self.emit("BLOCK %d length=%d%s" % (n, length, shown))
        elif op == 0x23:
            a = self.take(2)
            sheet = self.u16()
            b = self.take(3)
            if a != b"\x00\x01" or b != b"\x00\x01\x00":
                raise FormatError("KMWR page end at %d" % at)
            self.emit("KMWR PAGEEND sheet=%d" % sheet)
        elif op == 0x04:
            self.emit("ENDDATA")
        elif op == 0x26:
            self.emit("ABORT")
        else:
            raise FormatError("unknown KMWR opcode 0x%02X at offset %d" % (op, at))


    # images
    def plane(self, name, bits, ink):
        info = self.page_info
        if info is None:
            raise FormatError("raster record outside a page")
        plane = self.planes.get(name)
        if plane is None:
            plane = self.planes[name] = Plane(info["width"], info["height"], bits, ink)
        elif plane.bits != bits or plane.ink != bytes(ink):
            raise FormatError("page %d: plane %s drawn at %d and at %d bits" % (self.page, name, plane.bits, bits))
        return plane

    def flush_page(self):
        info = self.page_info
        if info is None:
            return
        if self.image_dir and self.planes:
            os.makedirs(self.image_dir, exist_ok=True)
            for name, plane in sorted(self.planes.items()):
                plane.write(os.path.join(self.image_dir, "page%d-%s" % (self.page, name)))
        if self.png_dir:
            os.makedirs(self.png_dir, exist_ok=True)
            write_preview(os.path.join(self.png_dir, "page-%03d.png" % self.page), info, self.planes, self.profile)
        self.planes = {}
        self.page_info = None


# ---------------------------------------------------------------- commands

def cmd_lines(path):
    data = open(path, "rb").read()
    pos = 0
    while pos < len(data):
        row_bytes, n = struct.unpack_from(">II", data, pos)
        pos += 8
        print(decode_line(data[pos:pos + n], row_bytes).hex())
        pos += n


def cmd_band(path):
    data = open(path, "rb").read()
    width, lines = struct.unpack_from(">II", data, 0)
    blocks, end = decode_band(data[8:], width, lines)
    if end != len(data) - 8:
        raise FormatError("band code of %d bytes followed by %d more" % (end, len(data) - 8 - end))
    # One line per block: line pair, block, rows, kind, the three indices,
    # the input interval of each index's quantizer step, the texture field.
    for b in blocks:
        k = b["kind"]
        steps = step(k, 0, b["lum"]) + step(k, 1, b["d2"]) + step(k, 2, b["d0"])
        print("%d %d %d %d %d %d %d %d %d %d %d %d %d %d" % ((b["pair"], b["block"], b["rows"], k, b["lum"], b["d2"],
                                                             b["d0"]) + steps +
                                                            (-1 if b["texture"] is None else b["texture"],)))
    print("end %d" % end)


def cmd_listing(args):
    path = None
    image_dir = png_dir = profile = None
    framing = True
    i = 0
    while i < len(args):
        if args[i] in ("--images", "--png", "--profile") and i + 1 < len(args):
            if args[i] == "--images":
                image_dir = args[i + 1]
            elif args[i] == "--png":
                png_dir = args[i + 1]
            else:
                profile = args[i + 1]
            i += 2
        elif args[i] == "--fragment":
            framing = False
            i += 1
        elif path is None and not args[i].startswith("--"):
            path = args[i]
            i += 1
        else:
            return False
    if path is None:
        return False
    if png_dir:
        try:
            import numpy  # noqa: F401
            if profile:
                from PIL import ImageCms  # noqa: F401
        except ImportError as e:
            raise UsageError("--png needs numpy (python3-numpy)%s: %s" % (
                " and --profile Pillow (python3-pil)" if profile else "", e))
    if profile and not os.path.isfile(profile):
        raise UsageError("--profile: no profile %s" % profile)
    data = sys.stdin.buffer.read() if path == "-" else open(path, "rb").read()
    reader = JobReader(data, image_dir, png_dir, framing, profile)
    try:
        reader.run()
    finally:
        # what was read before a break is shown with it
        sys.stdout.write("".join(line + "\n" for line in reader.out))
        sys.stdout.flush()
    return True


def selftest():
    cases = [
        ("", 16, "00" * 16),
        ("9a05", 7, "00000005050505"),
        ("02070809", 3, "070809"),
        ("010102" "8203", 6, "010203030303"),
        ("780511", 21, "00" * 20 + "11"),
    ]
    for code, n, want in cases:
        got = decode_line(bytes.fromhex(code), n).hex()
        assert got == want, (code, got, want)
    lit = bytes(range(1, 256)) + bytes(range(1, 46))
    assert decode_line(b"\x07\xff\x25" + lit, 300) == lit
    for code, want in (("012c93e000", (1, 127, 45, 56)), ("013cb3e000", (0, 0, 45, 56))):
        blocks, end = decode_band(bytes.fromhex(code), 2, 2)
        b = blocks[0]
        assert end == 5 and (b["kind"], b["lum"], b["d2"], b["d0"]) == (0,) + want[1:], (code, blocks)
    job = (UEL + b"@PJL JOB\n@PJL ENTER LANGUAGE = KMWS\n" +
           bytes.fromhex("22000200028" "03c3c010003e80384004000100000" "240000") +
           bytes.fromhex("516700" "0002" "0002" "0000" "0000" "0002" "0002" "00000005" "012c93e000") +
           bytes.fromhex("250000" "23") + UEL + b"@PJL EOJ\n")
    listing = JobReader(job).run()
    assert listing[5].startswith("STRETCHBLT flags=0x67 bits=24 form=band src=2x2"), listing
    kmwr = (b"@PJL ENTER LANGUAGE = KMWR\n" +
            bytes.fromhex("22" "0001" "0002" "0001" "0001" "85" "01" "12" "0000" "03" "0258" "012c"
                          "00000014" "0000000b" "c1" "80" "0000") +
            bytes.fromhex("27000005" "00000002" "abcd" "28000005"))
    listing = JobReader(kmwr, framing=False).run()
    assert listing[1] == ("KMWR PAGE sheet=2 paper=5 tall=1 tray=1 media=18 sides=3 xres=600 yres=300 scaled=20 "
                          "height=11 color=1 density=1 landscape=1"), listing
    assert listing[2] == "BLOCK 5 length=2 data=abcd", listing
    print("selftest ok")


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        if argv[1] == "listing" and cmd_listing(argv[2:]):
            pass
        elif argv[1] == "lines" and len(argv) == 3:
            cmd_lines(argv[2])
        elif argv[1] == "band" and len(argv) == 3:
            cmd_band(argv[2])
        elif argv[1] == "selftest":
            selftest()
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except FormatError as e:
        print("kmws_decode: %s" % e, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Independent reader of KMWS printer jobs (PJL lines, universal exits, KMWS
and KMWR records, line-coded and band-coded raster).

Written from the format's tables alone; it shares no code with the writer.

Usage:
  kmws_decode.py listing JOB [--images DIR]   print the job as a listing; with
                                              --images write one image per
                                              page and plane (PGM/PPM)
  kmws_decode.py lines FILE     FILE: records [u32 row bytes][u32 code length]
                                [code]; prints every decoded row in hex
  kmws_decode.py band FILE      FILE: [u32 width][u32 lines][band code]; prints
                                one line per block: kind, quantizer indices
                                and their steps, texture field
  kmws_decode.py selftest       checks the decoder against the format's own
                                worked examples

All integers of the records are big-endian.  Exit status 0 on success, 2 on a
malformed input (with a message on standard error).
"""

import os
import struct
import sys

UEL = b"\x1b%-12345X"


class FormatError(Exception):
    pass


# ---------------------------------------------------------------- line code

def decode_line(code, row_bytes):
    """Decodes one line-coded line into row_bytes bytes (zeros fill the rest).

    A command byte: bit 7 repeat, bits 6-3 zero count (15 = extended), bits
    2-0 count - 1 (7 = extended).  Extensions are runs of 0xFF closed by a
    byte below 255.  A repeat run covers N + 1 bytes.
    """
    out = bytearray()
    i = 0
    n = len(code)

    def ext(i):
        total = 0
        while True:
            if i >= n:
                raise FormatError("line code ends inside an extension")
            b = code[i]
            i += 1
            total += b
            if b != 255:
                return total, i

    while i < n:
        cmd = code[i]
        i += 1
        repeat = cmd & 0x80
        z = (cmd >> 3) & 0x0F
        c = cmd & 0x07
        if z == 15:
            e, i = ext(i)
            z = 15 + e
        if c == 7:
            e, i = ext(i)
            count = 8 + e
        else:
            count = c + 1
        out += bytes(z)
        if repeat:
            if i >= n:
                raise FormatError("line code ends before a repeat byte")
            out += bytes([code[i]]) * (count + 1)
            i += 1
        else:
            if i + count > n:
                raise FormatError("line code ends inside a literal")
            out += code[i:i + count]
            i += count
    if len(out) > row_bytes:
        raise FormatError("line decodes to %d bytes, more than its row of %d" % (len(out), row_bytes))
    out += bytes(row_bytes - len(out))
    return bytes(out)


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


class BitReader:
    def __init__(self, data, pos):
        self.data = data
        self.pos = pos  # byte position of the current 32-bit word
        self.bit = 0    # bits used of the current word

    def read(self):
        if self.pos + 4 > len(self.data):
            raise FormatError("band code ends inside a word")
        word = struct.unpack_from(">I", self.data, self.pos)[0]
        b = (word >> (31 - self.bit)) & 1
        self.bit += 1
        if self.bit == 32:
            self.bit = 0
            self.pos += 4
        return b

    def bits(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | self.read()
        return v

    def delta(self):
        s = ""
        while len(s) < 10:
            s += "1" if self.read() else "0"
            if s in PREFIX:
                m = PREFIX[s]
                return m - 256 if m >= 128 else m
        raise FormatError("no prefix code matches " + s)

    def align(self):
        if self.bit:
            self.bit = 0
            self.pos += 4


def decode_band(data, width, lines):
    """Reads a band code into blocks.

    Returns (blocks, end): blocks is a list of dicts with the line pair, the
    block number, rows (2 or 1), kind (0 flat, 1 textured), the three indices
    and the texture field; end is the byte position after the code.
    """
    if not data or data[0] != 1:
        raise FormatError("band code does not start with mode 1")
    pixels = width + (width & 1)
    r = BitReader(data, 1)
    blocks = []
    pair = 0
    y = 0
    while y < lines:
        rows = 2 if y + 1 < lines else 1
        prev = {0: list(START[0]), 1: list(START[1])}
        for b in range(pixels // 2):
            kind = r.read()
            idx = []
            for q in range(3):
                i = (prev[kind][q] + r.delta()) % 256
                limit = len(QUANT[kind][q][1])
                if i > limit:
                    raise FormatError("index %d beyond quantizer of %d steps" % (i, limit + 1))
                idx.append(i)
            prev[kind] = idx
            texture = r.bits(8 if rows == 2 else 3) if kind else None
            blocks.append(dict(pair=pair, block=b, rows=rows, y=y, kind=kind, lum=idx[0], d2=idx[1], d0=idx[2],
                               texture=texture))
        r.align()
        pair += 1
        y += rows
    return blocks, r.pos


def block_mean(block):
    """The block's mean pixel (bytes 0, 1, 2) from the quantizer midpoints."""
    k = block["kind"]
    lum = midpoint(k, 0, block["lum"])
    d2 = midpoint(k, 1, block["d2"])
    d0 = midpoint(k, 2, block["d0"])
    # L ~ (m0 + 2 m1 + m2) / 4, D2 ~ m2 - m1, D0 ~ m0 - m1
    m1 = lum - (d2 + d0) / 4.0
    clamp = lambda v: max(0, min(255, int(round(v))))
    return clamp(m1 + d0), clamp(m1), clamp(m1 + d2)


# ---------------------------------------------------------------- samples

def unpack_samples(data, bits, count, start_bit=0):
    """count samples of bits each, most significant first, from bit start_bit."""
    out = []
    pos = start_bit
    mask = (1 << bits) - 1
    for _ in range(count):
        byte = data[pos // 8]
        shift = 8 - bits - (pos % 8)
        out.append((byte >> shift) & mask)
        pos += bits
    return out


STRETCH_FORMATS = {0: 1, 1: 4, 2: 8, 7: 24}
BITBLT_DEPTHS = {0: 1, 1: 2, 2: 4, 3: 8}


class Canvas:
    def __init__(self, width, height, channels):
        self.width = width
        self.height = height
        self.channels = channels
        self.data = bytearray(b"\xff" * (width * height * channels))

    def put(self, x, y, value):
        if 0 <= x < self.width and 0 <= y < self.height:
            o = (y * self.width + x) * self.channels
            if self.channels == 1:
                self.data[o] = value
            else:
                self.data[o:o + 3] = bytes(value)

    def write(self, path):
        magic = b"P5" if self.channels == 1 else b"P6"
        with open(path, "wb") as f:
            f.write(b"%s\n%d %d\n255\n" % (magic, self.width, self.height))
            f.write(self.data)


# ---------------------------------------------------------------- job reader

class JobReader:
    def __init__(self, data, image_dir=None):
        self.data = data
        self.pos = 0
        self.out = []
        self.image_dir = image_dir
        self.page = 0
        self.page_info = None
        self.canvases = {}
        self.language = None

    def emit(self, text):
        self.out.append(text)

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
        while self.pos < len(self.data):
            if self.data.startswith(UEL, self.pos):
                self.emit("UEL")
                self.pos += len(UEL)
                self.language = None
            elif self.language is None and self.data.startswith(b"@PJL", self.pos):
                end = self.data.find(b"\n", self.pos)
                if end < 0:
                    raise FormatError("PJL line without a line feed at offset %d" % self.pos)
                line = self.data[self.pos:end]
                for c in line:
                    if c < 32 and c != 9:
                        raise FormatError("control character 0x%02X in PJL line at offset %d" % (c, self.pos))
                text = line.decode("latin-1")
                self.emit("PJL " + text)
                self.pos = end + 1
                if text.startswith("@PJL ENTER LANGUAGE = "):
                    self.language = text[len("@PJL ENTER LANGUAGE = "):]
            elif self.language is None and self.data.startswith(b"\x1b\x12", self.pos):
                end = self.data.find(b"\x1b ", self.pos + 2)
                if end < 0:
                    raise FormatError("emulation switch without its end at offset %d" % self.pos)
                seq = self.data[self.pos:end + 2]
                self.emit("EMULATION %s" % seq[2:-2].decode("latin-1"))
                self.pos = end + 2
            elif self.language == "KMWS":
                self.kmws_record()
            elif self.language == "KMWR":
                self.kmwr_record()
            else:
                raise FormatError("unexpected byte 0x%02X at offset %d" % (self.data[self.pos], self.pos))
        self.flush_page()
        return self.out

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
            if fixed != bytes.fromhex("010003e80384004000 10".replace(" ", "")):
                raise FormatError("page header constants %s at %d" % (fixed.hex(), at))
            density = self.u16()
            self.flush_page()
            self.page += 1
            depth = {0: "1/24", 1: "2", 2: "4", 3: "8"}[flags & 3]
            self.page_info = dict(width=w, height=h, color=flags >> 7)
            self.emit("PAGE %d width=%d height=%d color=%d depth=%s xres=%d yres=%d density=%d" %
                      (self.page, w, h, flags >> 7, depth, xr * 10, yr * 10, density))
        elif op == 0x74:
            self.emit("DENSITY")
        elif op == 0x24:
            self.emit("GROUP %d" % self.u16())
        elif op == 0x25:
            self.emit("ENDGROUP %d" % self.u16())
        elif op == 0x23:
            self.emit("PAGEEND")
        elif op == 0x04:
            self.emit("ENDDATA")
        elif op == 0x26:
            self.emit("ABORT")
        elif op == 0x51:
            self.stretchblt()
        elif op == 0x50:
            self.bitblt()
        else:
            raise FormatError("unknown KMWS opcode 0x%02X at offset %d" % (op, at))

    def stretchblt(self):
        flags = self.u8()
        palbit = self.u8()
        sw, sl, dx, dy, dw, dl = (self.u16() for _ in range(6))
        fmt = flags & 0x07
        if fmt not in STRETCH_FORMATS:
            raise FormatError("StretchBlt format %d" % fmt)
        bits = STRETCH_FORMATS[fmt]
        palette = None
        if palbit & 1:
            palette = self.take(1 << bits)
        if (palette is None) != (bits == 24):
            raise FormatError("StretchBlt palette bit %d with format %d" % (palbit, fmt))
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
        if form == "band" and (bits != 24 or sw < 2 or sl < 2):
            raise FormatError("band code in a record of %d bits, %d x %d pixels" % (bits, sw, sl))
        rows = self.stretch_rows(form, bits, sw, sl, data)
        if form == "band":
            blocks, end = rows
            if end != len(data):
                raise FormatError("band code of %d bytes in a record of %d" % (end, len(data)))
            canvas = self.canvas("rgb", 3)
            for blk in blocks:
                mean = block_mean(blk)
                for yy in range(blk["rows"]):
                    for xx in range(2):
                        x = blk["block"] * 2 + xx
                        if x < sw:
                            canvas.put(dx + x, dy + blk["y"] + yy, (mean[2], mean[1], mean[0]))
            return
        if bits == 24:
            canvas = self.canvas("rgb", 3)
            for y, row in enumerate(rows):
                for x in range(sw):
                    b0, b1, b2 = row[3 * x], row[3 * x + 1], row[3 * x + 2]
                    canvas.put(dx + x, dy + y, (b2, b1, b0))  # B, G, R in the stream
        else:
            canvas = self.canvas("gray", 1)
            for y, row in enumerate(rows):
                for x, s in enumerate(unpack_samples(row, bits, sw)):
                    canvas.put(dx + x, dy + y, 255 - palette[s])  # palette bytes are ink

    def stretch_rows(self, form, bits, width, lines, data):
        row_bytes = (width * bits + 7) // 8
        if form == "band":
            return decode_band(data, width, lines)
        if form == "raw":
            if bits in (1, 4):
                need = (width * lines * bits + 7) // 8
                if len(data) != need:
                    raise FormatError("raw %d-bit data of %d bytes, expected %d" % (bits, len(data), need))
                if (width * lines * bits) % 8:
                    used = (width * lines * bits) % 8
                    if data[-1] & ((1 << (8 - used)) - 1):
                        raise FormatError("unused bits of the last raw byte are not zero")
                rows = []
                for y in range(lines):
                    samples = unpack_samples(data, bits, width, y * width * bits)
                    rows.append(pack_samples(samples, bits))
                return rows
            if len(data) != row_bytes * lines:
                raise FormatError("raw data of %d bytes, expected %d" % (len(data), row_bytes * lines))
            return [data[y * row_bytes:(y + 1) * row_bytes] for y in range(lines)]
        rows = []
        pos = 0
        for _ in range(lines):
            if pos + 4 > len(data):
                raise FormatError("line-coded data ends early")
            n = struct.unpack_from(">I", data, pos)[0]
            pos += 4
            if pos + n > len(data):
                raise FormatError("coded line runs past the record")
            row = decode_line(data[pos:pos + n], row_bytes)
            pos += n
            if form == "planar":
                w = width
                row = bytes(row[k * w + x] for x in range(w) for k in range(3))
            rows.append(row)
        if pos != len(data):
            raise FormatError("%d bytes left after the coded lines" % (len(data) - pos))
        return rows

    def bitblt(self):
        flags = self.u8()
        x, y, w, h = (self.u16() for _ in range(4))
        if flags & 0xFC != 0x24:
            raise FormatError("BitBlt flags 0x%02X" % flags)
        bits = BITBLT_DEPTHS[flags & 3]
        length = self.u32()
        data = self.take(length)
        self.emit("BITBLT flags=0x%02X bits=%d at=%d,%d size=%dx%d length=%d" % (flags, bits, x, y, w, h, length))
        row_bytes = ((bits * w + 31) // 32) * 4
        pos = 0
        top = (1 << bits) - 1
        for plane in "KCMY":
            canvas = self.canvas(plane, 1)
            for yy in range(h):
                if pos + 4 > len(data):
                    raise FormatError("BitBlt data ends early")
                n = struct.unpack_from(">I", data, pos)[0]
                pos += 4
                if pos + n > len(data):
                    raise FormatError("coded line runs past the record")
                row = decode_line(data[pos:pos + n], row_bytes)
                pos += n
                for xx, s in enumerate(unpack_samples(row, bits, w)):
                    canvas.put(x + xx, y + yy, 255 - (s * 255) // top)  # samples are ink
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
    def canvas(self, plane, channels):
        if self.page_info is None:
            raise FormatError("raster record outside a page")
        if plane not in self.canvases:
            self.canvases[plane] = Canvas(self.page_info["width"], self.page_info["height"], channels)
        return self.canvases[plane]

    def flush_page(self):
        if self.image_dir and self.canvases:
            os.makedirs(self.image_dir, exist_ok=True)
            for plane, canvas in sorted(self.canvases.items()):
                ext = "ppm" if canvas.channels == 3 else "pgm"
                canvas.write(os.path.join(self.image_dir, "page%d-%s.%s" % (self.page, plane, ext)))
        self.canvases = {}


def pack_samples(samples, bits):
    out = bytearray((len(samples) * bits + 7) // 8)
    pos = 0
    for s in samples:
        out[pos // 8] |= s << (8 - bits - pos % 8)
        pos += bits
    return bytes(out)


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
           bytes.fromhex("22000200028" "03c3c010003e80384004000100000") +
           bytes.fromhex("516700" "0002" "0002" "0000" "0000" "0002" "0002" "00000005" "012c93e000") + UEL)
    listing = JobReader(job).run()
    assert listing[4].startswith("STRETCHBLT flags=0x67 bits=24 form=band src=2x2"), listing
    kmwr = (b"@PJL ENTER LANGUAGE = KMWR\n" +
            bytes.fromhex("22" "0001" "0002" "0001" "0001" "85" "01" "12" "0000" "03" "0258" "012c"
                          "00000014" "0000000b" "c1" "80" "0000") +
            bytes.fromhex("27000005" "00000002" "abcd" "28000005"))
    listing = JobReader(kmwr).run()
    assert listing[1] == ("KMWR PAGE sheet=2 paper=5 tall=1 tray=1 media=18 sides=3 xres=600 yres=300 scaled=20 "
                          "height=11 color=1 density=1 landscape=1"), listing
    assert listing[2] == "BLOCK 5 length=2 data=abcd", listing
    print("selftest ok")


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        if argv[1] == "listing" and len(argv) in (3, 5):
            image_dir = argv[4] if len(argv) == 5 and argv[3] == "--images" else None
            for line in JobReader(open(argv[2], "rb").read(), image_dir).run():
                print(line)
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

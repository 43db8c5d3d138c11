#!/usr/bin/env python3
"""Writes the expected bytes of whole KMWS jobs, from the format's tables
alone: the PJL lines of the job header and trailer, the KMWS records and the
line code of the raster.

Usage:
  make_golden.py twopage FILE [CODE]   the two-page CMYK job of the output
                                       tests at output colour format 24
                                       (default), 23 or 22
  make_golden.py abort FILE            its first page aborted by a refused
                                       band write

The band content is chosen so that its line code can be written by hand:
every line is blank (no code at all), or some zero bytes and one run of four
equal bytes (a repeat command), or one zero byte and a two-byte literal.
"""

import struct
import sys

UEL = b"\x1b%-12345X"
WIDTH = 64            # pixels
BITS = {24: 1, 23: 2, 22: 4}
DEPTH = {1: 0, 2: 1, 4: 2}
LINES = 300
BAND = 128
PLANES = 4            # C, M, Y, K in the band; K, C, M, Y in the record


def pjl(text):
    return text.encode("latin-1") + b"\n"


def stride(bits):
    return (WIDTH * bits + 31) // 32 * 4


def row(page, plane, y, bits):
    """The row of a plane in printer order (first pixel in the top bits)."""
    pad = bytes(stride(bits) - 8)
    if (y * 3 + plane + page) % 5 == 0:
        z = (y + plane) % 4
        return bytes(z) + b"\xff" * 4 + bytes(4 - z) + pad
    if (y + 2 * plane + page) % 11 == 0:
        return b"\x00\x12\x34" + bytes(5) + pad
    return bytes(8) + pad


def line_code(data):
    """The line code of the three row kinds above."""
    if not any(data):
        return b""
    if b"\xff\xff\xff\xff" in data:
        z = data.index(0xFF)
        return bytes([0x80 | (z << 3) | (4 - 1 - 1), 0xFF])   # repeat: N = 3 after the first byte
    assert data[:3] == b"\x00\x12\x34"
    return bytes([(1 << 3) | (2 - 1), 0x12, 0x34])            # literal of 2 after one zero


def bitblt(page, first, lines, bits):
    data = b""
    for plane in (3, 0, 1, 2):
        for y in range(first, first + lines):
            code = line_code(row(page, plane, y, bits))
            data += struct.pack(">I", len(code)) + code
    return (struct.pack(">BBHHHH", 0x50, 0x24 | DEPTH[bits], 0, first, WIDTH, lines) + struct.pack(">I", len(data)) +
            data)


def page_start(bits):
    out = b""
    out += pjl("@PJL SET RESOLUTION = 600")
    out += pjl("@PJL SET PAPER = A4")
    out += pjl("@PJL SET PAGEORIGINX = 100")
    out += pjl("@PJL SET PAGEORIGINY = 100")
    out += pjl("@PJL SET APLPAGELAYOUT = PORTRAIT")
    out += pjl("@PJL SET ROTATE = OFF")
    out += pjl("@PJL SET IMAGEDIRECTION = NORMAL")
    out += pjl("@PJL ENTER LANGUAGE = KMWS")
    # Page header: colour, the depth code, 600 dpi both ways, no density record.
    out += struct.pack(">BHHBBB", 0x22, WIDTH, LINES, 0x80 | DEPTH[bits], 60, 60)
    out += bytes.fromhex("0100 03e8 0384 0040 0010") + struct.pack(">H", 0)
    out += struct.pack(">BH", 0x24, 0)
    return out


def page_records(page, bits):
    out = page_start(bits)
    group, total, open_ = 0, 0, True
    for first in range(0, LINES, BAND):
        lines = min(BAND, LINES - first)
        if not open_:
            out += struct.pack(">BH", 0x24, group)
            open_ = True
        out += bitblt(page, first, lines, bits)
        total += lines
        if total % 256 == 0:
            out += struct.pack(">BH", 0x25, group)
            group += 1
            open_ = False
    if open_:
        out += struct.pack(">BH", 0x25, group)
    out += b"\x23" + UEL
    return out


def job_start():
    out = UEL + pjl("@PJL JOB") + pjl('@PJL SET JOBNAME = ""')
    # Two-sided, one page a sheet: 0x1; 100 percent: scaling 3.
    out += pjl('@PJL SET PRINTINFO = "DUPLEX_NUP=00000001/SCALING=3/OTHER=00000000"')
    out += pjl("@PJL SET AUTOTRAYCHANGE = OFF")        # Tray2 is tray code 2
    out += pjl("@PJL SET QTY = 2")                     # collated
    # Output bin code 0 has no line.
    out += pjl("@PJL SET DUPLEX = ON") + pjl("@PJL SET BINDING = LEFT")
    out += pjl("@PJL SET STAPLE=OFF")
    out += pjl("@PJL SET PUNCH=OFF")
    # Punch unit -1 has no line.
    out += pjl("@PJL SET FOLD=OFF")
    out += pjl("@PJL SET WHITEPAPERSUPPRESS = ON")
    # Mixed-direction rotation 1 has no line.
    out += pjl("@PJL SET SLIPSHEETPRINT=OFF")
    # Slip-sheet tray -1 has no line.
    out += pjl("@PJL SET TRAY = TRAY2")
    out += pjl("@PJL SET MEDIATYPE = PLAIN")
    out += pjl("@PJL SET DATAMODE = COLOR")
    # A normal job without logging: no job-type lines, no user ID.
    out += pjl('@PJL SET TIME = "10:20:30"') + pjl('@PJL SET DATE = "2026/12/17"')
    out += pjl("@PJL ENTER LANGUAGE = KMWS")
    out += bytes([0x20, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0]) + UEL
    return out


def job_end():
    # No emulation switch after the job.
    return UEL + pjl("@PJL EOJ")


def two_page_job(code):
    out = job_start()
    for page in (1, 2):
        out += page_records(page, BITS[code])
    out += pjl("@PJL ENTER LANGUAGE = KMWS") + b"\x04"
    return out + job_end()


def aborted_job():
    # The refused band leaves nothing; the stream is inside the language, so
    # a universal exit comes before the abort's PJL line.
    out = job_start() + page_start(1)
    out += UEL + pjl("@PJL ENTER LANGUAGE = KMWS") + b"\x26\x04"
    return out + job_end()


def main(argv):
    if len(argv) in (3, 4) and argv[1] == "twopage":
        with open(argv[2], "wb") as f:
            f.write(two_page_job(int(argv[3]) if len(argv) == 4 else 24))
        return 0
    if len(argv) == 3 and argv[1] == "abort":
        with open(argv[2], "wb") as f:
            f.write(aborted_job())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

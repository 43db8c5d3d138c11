"""Job fixtures for the decoder's tests, built piece by piece so that every
piece's byte offset is known.

golden_pieces() is the two-page job of the output tests' fixture writer
(tests/filters/output/make_golden.py, the bytes keshoutput writes for that
job), cut into its PJL stretches and records; the other builders make pages of
other sizes and record kinds in the same frame.
"""

import os
import struct
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
DECODER = os.path.join(ROOT, "tools", "kmws", "kmws_decode.py")
sys.path.insert(0, os.path.join(ROOT, "tests", "filters", "output"))
import make_golden as golden  # noqa: E402

UEL = golden.UEL
pjl = golden.pjl
LIMIT = 0xF9F00


class Piece:
    """A stretch of a job: tag names it for the tests (e.g. "bitblt 1 128",
    "group 2 0"), data holds its bytes."""

    def __init__(self, tag, data):
        self.tag = tag
        self.data = bytes(data)


def join(pieces):
    return b"".join(p.data for p in pieces)


def offset(pieces, tag):
    """Byte offset of the piece tagged tag."""
    at = 0
    for p in pieces:
        if p.tag == tag:
            return at
        at += len(p.data)
    raise KeyError(tag)


def find(pieces, tag):
    for i, p in enumerate(pieces):
        if p.tag == tag:
            return i
    raise KeyError(tag)


def header(width, height, flags, dpi_x=600, dpi_y=600):
    return (struct.pack(">BHHBBB", 0x22, width, height, flags, dpi_x // 10, dpi_y // 10) +
            bytes.fromhex("010003e8038400400010") + struct.pack(">H", 0))


def group(n):
    return struct.pack(">BH", 0x24, n)


def endgroup(n):
    return struct.pack(">BH", 0x25, n)


def golden_pieces(code=24):
    """make_golden.py's two-page job at output colour format code, in pieces."""
    bits = golden.BITS[code]
    pieces = [Piece("job start", golden.job_start())]
    for page in (1, 2):
        start = golden.page_start(bits)
        h = start.index(b"@PJL ENTER LANGUAGE = KMWS\n") + len(b"@PJL ENTER LANGUAGE = KMWS\n")
        pieces += [Piece("page pjl %d" % page, start[:h]), Piece("header %d" % page, start[h:h + 20]),
                   Piece("group %d 0" % page, start[h + 20:])]
        n, total, opened = 0, 0, True
        for first in range(0, golden.LINES, golden.BAND):
            lines = min(golden.BAND, golden.LINES - first)
            if not opened:
                pieces.append(Piece("group %d %d" % (page, n), group(n)))
                opened = True
            pieces.append(Piece("bitblt %d %d" % (page, first), golden.bitblt(page, first, lines, bits)))
            total += lines
            if total % 256 == 0:
                pieces.append(Piece("endgroup %d %d" % (page, n), endgroup(n)))
                n += 1
                opened = False
        if opened:
            pieces.append(Piece("endgroup %d %d" % (page, n), endgroup(n)))
        pieces += [Piece("pageend %d" % page, b"\x23"), Piece("page uel %d" % page, UEL)]
    pieces.append(Piece("enddata", pjl("@PJL ENTER LANGUAGE = KMWS") + b"\x04"))
    pieces.append(Piece("job end", golden.job_end()))
    assert join(pieces) == golden.two_page_job(code), "the pieces are not make_golden.py's job"
    return pieces


def bitblt(y, width, rows, bits=1):
    """A BitBlt record of rows (a list of (K, C, M, Y) line codes)."""
    data = b""
    for plane in range(4):
        for codes in rows:
            data += struct.pack(">I", len(codes[plane])) + codes[plane]
    return struct.pack(">BBHHHHI", 0x50, 0x24 | {1: 0, 2: 1, 4: 2, 8: 3}[bits], 0, y, width, len(rows),
                       len(data)) + data


def stretchblt(y, width, lines, flags, data, palette=b""):
    return (struct.pack(">BBBHHHHHH", 0x51, flags, 1 if palette else 0, width, lines, 0, y, width, lines) + palette +
            struct.pack(">I", len(data)) + data)


def coded_lines(codes):
    return b"".join(struct.pack(">I", len(c)) + c for c in codes)


def page_job(width, height, flags, records, dpi=600):
    """A one-page job: records is a list of (tag, record bytes), each put in a
    band group of its own."""
    pieces = [Piece("job start", UEL + pjl("@PJL JOB") + pjl("@PJL ENTER LANGUAGE = KMWS") +
                    bytes([0x20, 0, 1, 0, 1, 0, 0, 0, 0]) + UEL),
              Piece("page pjl 1", pjl("@PJL ENTER LANGUAGE = KMWS")),
              Piece("header 1", header(width, height, flags, dpi, dpi))]
    for n, (tag, record) in enumerate(records):
        pieces += [Piece("group 1 %d" % n, group(n)), Piece(tag, record), Piece("endgroup 1 %d" % n, endgroup(n))]
    pieces += [Piece("pageend 1", b"\x23"), Piece("page uel 1", UEL),
               Piece("enddata", pjl("@PJL ENTER LANGUAGE = KMWS") + b"\x04"),
               Piece("job end", UEL + pjl("@PJL EOJ"))]
    return pieces


def decode(job_path, *options):
    """Runs the decoder's listing; answers (exit status, stdout, stderr)."""
    r = subprocess.run([sys.executable, DECODER, "listing", job_path] + list(options),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

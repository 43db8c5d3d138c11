#!/usr/bin/env python3
"""The decoder's framing checks. Good jobs pass: the output tests' two-page
jobs at 1, 2 and 4 bits and their aborted job (the bytes keshoutput writes),
and Letter-wide pages whose records sit exactly at the writer's split limits.
Each kind of framing break, made in a copy of a good job, stops the decoder
with exit status 2 and a message naming the break's byte offset.

Usage: framing_test.py   (exit 0 when every case holds, 1 otherwise)
"""

import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jobs  # noqa: E402
from jobs import Piece, golden, join, offset, find, pjl, UEL  # noqa: E402

WIDE = 4928                      # a Letter page at 600 dpi, rounded up to 32 pixels
STRIDE = (WIDE + 31) // 32 * 4   # 616 bytes a 1-bit row
EMPTY = (b"", b"", b"", b"")     # a blank BitBlt line: four lines coded to nothing


def replace(pieces, tag, data):
    out = list(pieces)
    i = find(out, tag)
    out[i] = Piece(tag, data)
    return out


def remove(pieces, tag):
    out = list(pieces)
    del out[find(out, tag)]
    return out


def insert_after(pieces, tag, piece):
    out = list(pieces)
    out.insert(find(out, tag) + 1, piece)
    return out


def patch16(pieces, tag, at, value):
    """Sets the big-endian 16-bit field at byte at of a piece."""
    i = find(pieces, tag)
    data = bytearray(pieces[i].data)
    struct.pack_into(">H", data, at, value)
    return replace(pieces, tag, data)


def patch8(pieces, tag, at, value):
    """Sets the byte at byte at of a piece."""
    i = find(pieces, tag)
    data = bytearray(pieces[i].data)
    data[at] = value
    return replace(pieces, tag, data)


def noisy_line(n):
    """A line whose code is longer than the line: n literals of one byte."""
    return b"".join(b"\x00\x55" for _ in range(n))


def wide_bitblt(splits, noisy_first=False):
    """A 1-bit CMYK page 4928 wide, its lines in records of the given sizes."""
    records, y = [], 0
    for k, lines in enumerate(splits):
        rows = [EMPTY] * lines
        if noisy_first and k == 0:
            rows = [(noisy_line(STRIDE),) * 4] * lines
        records.append(("bitblt %d" % y, jobs.bitblt(y, WIDE, rows)))
        y += lines
    return jobs.page_job(WIDE, y, 0x80, records)


def wide_stretch(splits, bits, noisy=False):
    """A StretchBlt page 4928 wide, line coded: 1-bit grey or 24-bit colour."""
    records, y = [], 0
    row_bytes = (WIDE * bits + 7) // 8
    for lines in splits:
        code = noisy_line(row_bytes) if noisy else b""
        if bits == 1:
            record = jobs.stretchblt(y, WIDE, lines, 0x20, jobs.coded_lines([code] * lines), b"\xff\x00")
        else:
            record = jobs.stretchblt(y, WIDE, lines, 0x2F, jobs.coded_lines([code] * lines))
        records.append(("stretchblt %d" % y, record))
        y += lines
    return jobs.page_job(WIDE, y, 0x80 if bits == 24 else 0, records)


def cases():
    """(name, pieces, expected break offset or None for a good job)."""
    g = jobs.golden_pieces(24)
    good = join(g)
    out = [
        ("two-page job, 1 bit", g, None),
        ("two-page job, 2 bits", jobs.golden_pieces(23), None),
        ("two-page job, 4 bits", jobs.golden_pieces(22), None),
        ("aborted job", [Piece("job", golden.aborted_job())], None),
        ("BitBlt records at the split limit, one of them coded beyond it", wide_bitblt([415, 97], True), None),
        ("1-bit StretchBlt records at the split limit", wide_stretch([207, 207, 98], 1), None),
        ("24-bit StretchBlt records at the split limit", wide_stretch([51, 51], 24), None),
        ("24-bit StretchBlt records with data at the split limit", wide_stretch([34], 24, True), None),
    ]
    # Job frame.
    out.append(("no universal exit first", [Piece("job", good[len(UEL):])], 0))
    out.append(("first line is not @PJL JOB",
                [Piece("job", good.replace(b"@PJL JOB\n", b"@PJL JOBS\n", 1))], len(UEL)))
    no_end = remove(g, "job end")
    out.append(("no end-of-job lines", no_end, len(join(no_end))))
    out.append(("data after the end-of-job lines", g + [Piece("more", UEL + pjl("@PJL JOB"))], len(good)))
    out.append(("@PJL EOJ without its universal exit",
                replace(g, "job end", UEL + pjl("@PJL COMMENT") + pjl("@PJL EOJ")),
                offset(g, "job end") + len(UEL) + len(pjl("@PJL COMMENT"))))
    # Band groups.
    out.append(("group numbered out of turn", replace(g, "group 1 1", jobs.group(2)), offset(g, "group 1 1")))
    out.append(("page's first group not 0", replace(g, "group 2 0", jobs.group(1)), offset(g, "group 2 0")))
    out.append(("group end of another number", replace(g, "endgroup 1 0", jobs.endgroup(1)),
                offset(g, "endgroup 1 0")))
    out.append(("group opened while one is open", insert_after(g, "group 1 0", Piece("extra", jobs.group(1))),
                offset(g, "bitblt 1 0")))
    out.append(("group end with no group open", insert_after(g, "endgroup 1 0", Piece("extra", jobs.endgroup(0))),
                offset(g, "group 1 1")))
    no_close = remove(g, "endgroup 1 1")
    out.append(("page ends with its group open", no_close, offset(no_close, "pageend 1")))
    out.append(("raster record outside a group", remove(g, "group 1 1"), offset(g, "bitblt 1 256") - 3))
    # Raster coverage.
    out.append(("gap between records", patch16(g, "bitblt 1 128", 4, 129), offset(g, "bitblt 1 128")))
    out.append(("overlapping records", patch16(g, "bitblt 2 128", 4, 127), offset(g, "bitblt 2 128")))
    out.append(("first record not at line 0", patch16(g, "bitblt 1 0", 4, 1), offset(g, "bitblt 1 0")))
    out.append(("record narrower than the page", patch16(g, "bitblt 2 0", 6, 32), offset(g, "bitblt 2 0")))
    out.append(("record off the left edge", patch16(g, "bitblt 1 256", 2, 8), offset(g, "bitblt 1 256")))
    out.append(("page lines left uncovered", patch16(g, "header 2", 3, 301), offset(g, "pageend 2")))
    short = remove(g, "bitblt 2 256")
    out.append(("last record missing", short, offset(short, "pageend 2")))
    out.append(("record past the page's last line", patch16(g, "header 1", 3, 299), offset(g, "bitblt 1 256")))
    # Sample depth against the page header's depth code (byte 5, bits 0-1).
    g2 = jobs.golden_pieces(23)
    out.append(("2-bit BitBlt records on a page announced at 1 bit", patch8(g2, "header 1", 5, 0x80),
                offset(g2, "bitblt 1 0")))
    out.append(("1-bit BitBlt records on a page announced at 2 bits", patch8(g, "header 2", 5, 0x81),
                offset(g, "bitblt 2 0")))
    g4 = jobs.golden_pieces(22)
    out.append(("4-bit BitBlt records on a page announced at 2 bits", patch8(g4, "header 1", 5, 0x81),
                offset(g4, "bitblt 1 0")))
    out.append(("2-bit BitBlt records on a page announced at 4 bits", patch8(g2, "header 2", 5, 0x82),
                offset(g2, "bitblt 2 0")))
    w = wide_stretch([51, 51], 24)
    out.append(("24-bit StretchBlt records on a page announced at 2 bits", patch8(w, "header 1", 5, 0x81),
                offset(w, "stretchblt 0")))
    # Record split limits.
    w = wide_bitblt([416, 96])
    out.append(("BitBlt record over the split limit", w, offset(w, "bitblt 0")))
    w = wide_stretch([207, 208, 97], 1)
    out.append(("1-bit StretchBlt record over the split limit", w, offset(w, "stretchblt 207")))
    w = wide_stretch([51, 52], 24)
    out.append(("24-bit StretchBlt record over the split limit", w, offset(w, "stretchblt 51")))
    w = wide_stretch([35], 24, True)
    out.append(("24-bit StretchBlt data over the split limit", w, offset(w, "stretchblt 0")))
    return out


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "job.prn")
        for name, pieces, want in cases():
            with open(path, "wb") as f:
                f.write(join(pieces))
            code, _, err = jobs.decode(path)
            if want is None:
                ok = code == 0
                what = "exit %d, %s" % (code, err.strip() or "no message")
            else:
                ok = code == 2 and ("framing break at offset %d:" % want) in err
                what = "exit %d, %s (want exit 2 at offset %d)" % (code, err.strip() or "no message", want)
            print("%s %s: %s" % ("ok  " if ok else "FAIL", name, what))
            failures += not ok
    print("%d failure(s)" % failures if failures else "all framing cases hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

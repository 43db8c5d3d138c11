#!/usr/bin/env python3
"""Writes event recordings of synthetic pages with known pixels, for the
event-source double to replay into keshoutput, with the pages a decoder must
read back from the job.

Usage: make_recording.py DIR

DIR/events.txt is the index, one event a line:
  job-start
  document-start NUMBER NAME
  page-start CODE WIDTH HEIGHT DPI TAGBITS PAD
  band FIRST LINES STRIDE PIXELS-FILE [TAG-STRIDE TAG-FILE]
  page-end
  document-end
  job-end
Band files hold the band's planes one after the other, as the renderer lays
them out (sub-byte samples in little-endian 32-bit words, first pixel in the
word's top bits). DIR/expected-page<N>-<PLANE>.pgm are the page planes the
decoder must write (255 paper, 0 full ink), PLANE C, M, Y or K (a grey page is
its K plane).
"""

import os
import sys

PAGES = [
    # code, width, height, band lines
    (24, 45, 7, 3),
    (64, 70, 5, 2),
    (62, 33, 4, 4),
]


def ink(page, plane, x, y, bits):
    top = (1 << bits) - 1
    return (x * 5 + y * 3 + plane * 7 + page * 11 + (x // 4) * y) % (top + 1)


def renderer_row(samples, bits, stride):
    be = bytearray(stride)
    for x, s in enumerate(samples):
        bit = x * bits
        be[bit // 8] |= s << (8 - bits - bit % 8)
    if bits == 8:
        return bytes(be)
    out = bytearray(stride)
    for i in range(0, stride, 4):
        out[i:i + 4] = be[i:i + 4][::-1]
    return bytes(out)


def pgm(path, width, height, values):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height))
        f.write(bytes(values))


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    lines = ["job-start", "document-start 1 Recorded"]
    for n, (code, width, height, band) in enumerate(PAGES, start=1):
        bits = {21: 8, 22: 4, 23: 2, 24: 1, 61: 8, 62: 4, 63: 2, 64: 1}[code]
        planes = 4 if code < 60 else 1
        stride = (width * bits + 31) // 32 * 4
        lines.append("page-start %d %d %d 600 0 0" % (code, width, height))
        for first in range(0, height, band):
            count = min(band, height - first)
            data = b""
            for p in range(planes):
                for y in range(first, first + count):
                    data += renderer_row([ink(n, p, x, y, bits) for x in range(width)], bits, stride)
            name = "page%d-band%d.raw" % (n, first)
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
            lines.append("band %d %d %d %s" % (first, count, stride, name))
        lines.append("page-end")
        top = (1 << bits) - 1
        for p in range(planes):
            plane = "CMYK"[p] if planes == 4 else "K"
            values = [255 - ink(n, p, x, y, bits) * 255 // top for y in range(height) for x in range(width)]
            pgm(os.path.join(out, "expected-page%d-%s.pgm" % (n, plane)), width, height, values)
    lines += ["document-end", "job-end"]
    with open(os.path.join(out, "events.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

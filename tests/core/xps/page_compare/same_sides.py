#!/usr/bin/env python3
"""Draws a two-page package with xps-job and checks that the two sides are
the same picture, pixel for pixel (make_visual_grid_page.py writes such a
package: a tiled visual brush on page 1, its content drawn directly on
page 2).

Usage: same_sides.py XPS_JOB PACKAGE WORKDIR [--format F] [--dpi R]
Exit status 0 when the sides agree, 1 otherwise (the differing pixels are
counted and the first ones listed).
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xps_page_score import pnm_header  # noqa: E402  (the comparisons' PNM header reader)


def read_pnm(path):
    """(magic, width, height, maxval or None, sample bytes) of a P4 or P5 file."""
    with open(path, "rb") as f:
        data = f.read()
    magic, fields, pos = pnm_header(data)
    return magic, fields[0], fields[1], fields[2] if magic != b"P4" else None, data[pos:]


def pixel(image, x, y):
    magic, w, _, _, samples = image
    if magic == b"P4":
        stride = (w + 7) // 8
        return (samples[y * stride + x // 8] >> (7 - x % 8)) & 1
    return samples[y * w + x]


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    xps_job, package, work = argv[1:4]
    fmt, dpi = "0", "600"
    rest = argv[4:]
    while rest:
        if rest[0] == "--format" and len(rest) > 1:
            fmt = rest[1]
        elif rest[0] == "--dpi" and len(rest) > 1:
            dpi = rest[1]
        else:
            sys.stderr.write(__doc__)
            return 2
        rest = rest[2:]
    os.makedirs(work, exist_ok=True)
    prefix = os.path.join(work, "side")
    for name in os.listdir(work):
        if name.startswith("side"):
            os.unlink(os.path.join(work, name))
    with open(package, "rb") as f:
        run = subprocess.run([xps_job, "-s", "-r", dpi, "-f", fmt, "-d", prefix], stdin=f, capture_output=True,
                             text=True)
    if run.returncode != 0 or "result 0" not in run.stdout:
        print("xps-job failed:\n" + run.stdout[-2000:] + run.stderr[-2000:])
        return 1
    sides = []
    for n in (1, 2):
        found = [p for p in (prefix + "%d.pbm" % n, prefix + "%d.pgm" % n) if os.path.exists(p)]
        if not found:
            print("side %d was not written" % n)
            return 1
        sides.append(read_pnm(found[0]))
    a, b = sides
    if a[:4] != b[:4]:
        print("the sides differ in format or size: %s against %s" % (a[:4], b[:4]))
        return 1
    ink = sum(1 for v in a[4] if v != (0 if a[0] == b"P4" else 255))
    if ink == 0:
        print("side 1 is blank")
        return 1
    if a[4] == b[4]:
        print("the sides agree pixel for pixel (%s, %d x %d)" % (a[0].decode(), a[1], a[2]))
        return 0
    w, h = a[1], a[2]
    differ = [(x, y) for y in range(h) for x in range(w) if pixel(a, x, y) != pixel(b, x, y)]
    print("the sides differ at %d pixels; first: %s" % (len(differ), ", ".join(
        "(%d,%d) %d/%d" % (x, y, pixel(a, x, y), pixel(b, x, y)) for x, y in differ[:12])))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

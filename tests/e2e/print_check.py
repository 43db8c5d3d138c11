#!/usr/bin/python3
"""The print step as a test: kesh_print.py prints a package with one of the
test printer's tickets, and the job must come out whole: exit status 0, the
job file, the expected number of pages and one preview per page of the
printed page's size.

Usage: print_check.py BUILD_DIR XPS TICKET PAGES OUT_DIR

TICKET is cmyk (600 dpi), mono or rgb (300 dpi). The previews are 150 dpi
PNGs of the whole Letter sheet, 1275 x 1650 pixels. Exit status 0 when all
holds, 1 otherwise.
"""

import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PRINT = os.path.join(ROOT, "tools", "print", "kesh_print.py")
# The 150 dpi preview of a Letter sheet (8.5 x 11 inches).
PREVIEW = (1275, 1650)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError("%s is no PNG" % path)
    return struct.unpack(">II", head[16:24])


def main(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    build, xps, ticket, pages, out = argv[1], argv[2], argv[3], int(argv[4]), argv[5]
    name = "job"
    r = subprocess.run(["/usr/bin/python3", PRINT, "--build", build, "--xps", xps, "--ticket", ticket,
                        "--out", out, "--name", name, "--fixed-time"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    report = r.stdout.decode("utf-8", "replace")
    sys.stdout.write(report)
    sys.stderr.write(r.stderr.decode("utf-8", "replace"))
    failures = []
    if r.returncode != 0:
        failures.append("kesh_print.py exit %d" % r.returncode)
    job = os.path.join(out, name + ".prn")
    if not os.path.isfile(job) or os.path.getsize(job) == 0:
        failures.append("no job file %s" % job)
    m = re.search(r"^pages:\s+(\d+)", report, re.M)
    if not m or int(m.group(1)) != pages:
        failures.append("pages: %s printed, %d expected" % (m.group(1) if m else "none", pages))
    preview_dir = os.path.join(out, name + "-pages")
    if r.returncode == 0:
        pngs = sorted(n for n in os.listdir(preview_dir) if n.endswith(".png"))
        expected = ["page-%03d.png" % i for i in range(1, pages + 1)]
        if pngs != expected:
            failures.append("previews %s, expected %s" % (pngs, expected))
        for n in pngs:
            size = png_size(os.path.join(preview_dir, n))
            if size != PREVIEW:
                failures.append("%s is %d x %d, expected %d x %d" % ((n,) + size + PREVIEW))
    for f in failures:
        print("FAILED: %s" % f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

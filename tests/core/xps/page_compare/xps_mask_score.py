#!/usr/bin/env python3
"""Scores this system's pictures of pages with opacity masks against two
independent renderers, mutool (anti-aliased, grey) and xpstopng (libgxps on
cairo), by the grey levels themselves.

Both pictures are cropped to their common size; pixels near an edge of
either picture (where the grey level changes by more than EDGE levels
within a pixel's 3 x 3 neighbourhood, dilated by 2 pixels) are left out, so
that anti-aliasing and sub-pixel placement do not count; over the rest the
mean and the peak absolute difference must stay within the floors given
for that reference. Failing pages write the pictures and the difference.
A reference given "off" instead of floors is not run: xpstopng draws a
RadialGradientBrush as circles of RadiusY whatever RadiusX is, so it is
no reference for elliptical gradients.

Usage:
  xps_mask_score.py XPS_JOB PACKAGE WORKDIR [--dpi R] [--mutool MEAN,PEAK|off] [--xpstopng MEAN,PEAK|off]
Exit status: 0 every page passes, 1 a page fails, 77 a tool, numpy or the
package is missing (the test is skipped).
"""
import glob
import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xps_page_score import SKIP, dilate, missing, np, read_pnm, write_pgm  # noqa: E402

EDGE = 6


def read_png_grey(path):
    """The first channel of an 8-bit, non-interlaced grey, RGB or RGBA PNG,
    flattened onto white when it has alpha."""
    data = open(path, "rb").read()
    pos, idat, header = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    w, h, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    if depth != 8 or interlace:
        raise ValueError("unsupported PNG " + path)
    raw = zlib.decompress(idat)
    stride = w * channels
    out = np.zeros((h, stride), dtype=np.int32)
    prev = np.zeros(stride, dtype=np.int32)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=y * (stride + 1) + 1).astype(np.int32)
        cur = np.zeros(stride, dtype=np.int32)
        if f == 0:
            cur = line
        elif f == 2:
            cur = (line + prev) & 255
        else:
            for i in range(stride):
                a = cur[i - channels] if i >= channels else 0
                b = prev[i]
                c = prev[i - channels] if i >= channels else 0
                if f == 1:
                    p = a
                elif f == 3:
                    p = (a + b) >> 1
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else b if pb <= pc else c
                cur[i] = (line[i] + p) & 255
        out[y] = cur
        prev = cur
    pixels = out.reshape(h, w, channels).astype(np.float64)
    grey = pixels[:, :, 0]
    if colour in (4, 6):
        alpha = pixels[:, :, channels - 1] / 255.0
        grey = grey * alpha + 255.0 * (1 - alpha)
    return grey


def edges(a):
    """Pixels whose 3 x 3 neighbourhood spans more than EDGE levels."""
    lo, hi = a.copy(), a.copy()
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            s = np.roll(np.roll(a, dy, 0), dx, 1)
            lo, hi = np.minimum(lo, s), np.maximum(hi, s)
    return (hi - lo) > EDGE


def compare(ours, theirs, floors, prefix):
    """(passed, mean, peak, pixels compared)."""
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])
    a, b = ours[:h, :w].astype(np.float64), theirs[:h, :w].astype(np.float64)
    keep = ~dilate(edges(a) | edges(b), 2)
    keep[:2, :] = keep[-2:, :] = False
    keep[:, :2] = keep[:, -2:] = False
    diff = np.abs(a - b)
    kept = diff[keep]
    mean = float(kept.mean()) if kept.size else 0.0
    peak = float(kept.max()) if kept.size else 0.0
    passed = mean <= floors[0] and peak <= floors[1]
    if not passed:
        write_pgm(prefix + "-ours.pgm", a)
        write_pgm(prefix + "-theirs.pgm", b)
        write_pgm(prefix + "-diff.pgm", 255 - np.where(keep, diff, 0))
    return passed, mean, peak, int(keep.sum())


def main(argv):
    rest = argv[1:]
    dpi, floors = 100, {"mutool": (2.0, 12.0), "xpstopng": (2.0, 12.0)}
    for opt in ("--dpi", "--mutool", "--xpstopng"):
        if opt in rest:
            i = rest.index(opt)
            value = rest[i + 1]
            del rest[i:i + 2]
            if opt == "--dpi":
                dpi = int(value)
            elif value == "off":
                del floors[opt[2:]]
            else:
                floors[opt[2:]] = tuple(float(v) for v in value.split(","))
    if len(rest) != 3:
        sys.stderr.write(__doc__)
        return 2
    if np is None or not floors or any(not shutil.which(tool) for tool in floors):
        return missing("numpy (python3-numpy), mutool (mupdf-tools) or xpstopng (libgxps-utils) not found",
                       "KESH_REQUIRE_TOOLS")
    xps_job, package, workdir = rest
    for need in (xps_job, package):
        if not os.path.exists(need):
            return missing("%s not found" % need, "KESH_REQUIRE_CORPUS")
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    prefix = os.path.join(workdir, "ours")
    with open(package, "rb") as f:
        run = subprocess.run([xps_job, "-s", "-m", "letter", "-f", "0x1C7", "-r", str(dpi), "-d", prefix], stdin=f,
                             capture_output=True, text=True)
    print(run.stdout.strip())
    ours = sorted(glob.glob(prefix + "*.p[bg]m"), key=lambda p: int(os.path.basename(p)[4:-4]))
    refs = {}
    if "mutool" in floors:
        subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-A", "8", "-c", "gray", "-o",
                        os.path.join(workdir, "mutool%d.pgm"), package], check=True, capture_output=True)
        refs["mutool"] = sorted(glob.glob(os.path.join(workdir, "mutool*.pgm")))
    if "xpstopng" in floors:
        subprocess.run(["xpstopng", "-r", str(dpi), package, os.path.join(workdir, "xpstopng")], check=True,
                       capture_output=True)
        refs["xpstopng"] = sorted(glob.glob(os.path.join(workdir, "xpstopng-*.png")))
    if not ours or any(len(v) != len(ours) for v in refs.values()):
        print("FAIL: %d pages from this system, %s from the references" %
              (len(ours), {k: len(v) for k, v in refs.items()}))
        return 1
    ok = True
    for n, mine in enumerate(ours, 1):
        a = read_pnm(mine)
        for name, pages in refs.items():
            b = read_pnm(pages[n - 1]) if name == "mutool" else read_png_grey(pages[n - 1])
            passed, mean, peak, count = compare(a, b, floors[name], os.path.join(workdir, "page%d-%s" % (n, name)))
            print("page %d against %s: mean %.2f (floor %.1f), peak %.0f (floor %.0f) over %d pixels %s" %
                  (n, name, mean, floors[name][0], peak, floors[name][1], count, "ok" if passed else "FAIL"))
            ok = ok and passed
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

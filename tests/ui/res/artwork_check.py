#!/usr/bin/env python3
"""Checks keshpanel's bitmaps: the committed files are what ui/res/artwork.py
draws, every BITMAP of keshpanel's resource script has the size and depth its
use needs, and each image/mask pair draws transparently (black image pixels
wherever the mask is white, a mask of pure black and white only).

Run from the repository root: tests/ui/res/artwork_check.py
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

RES = "ui/res"
SCRIPT = "ui/keshpanel/keshpanel.rc"

# id -> (width, height, bits per pixel)
EXPECTED = {
    1910: (74, 65, 24), 1911: (74, 65, 24), 1912: (74, 65, 24), 1913: (74, 65, 24),
    1914: (134, 65, 24), 1915: (134, 65, 24), 1916: (134, 65, 24), 1917: (134, 65, 24),
    1918: (256, 110, 24), 1919: (256, 110, 24),
    1920: (72, 14, 24), 1921: (72, 14, 24), 3117: (72, 14, 24), 3118: (72, 14, 24),
    3363: (72, 14, 24), 3364: (72, 14, 24),
    3592: (16, 16, 24), 3593: (16, 16, 24), 3594: (16, 16, 24), 3595: (16, 16, 24),
    2301: (10, 10, 8), 2302: (10, 10, 8),
    2182: (20, 20, 24), 2183: (20, 20, 24), 2184: (20, 20, 24), 2185: (20, 20, 24),
    2186: (20, 20, 24), 2187: (20, 20, 24),
}
# (image, mask) pairs laid with the mask first (AND), then the image (OR).
PAIRS = [(1910, 1911), (1912, 1913), (1914, 1915), (1916, 1917), (1918, 1919), (1920, 1921),
         (3118, 3117), (3364, 3363), (3592, 3593), (3594, 3595), (2182, 2183),
         (2184, 2185), (2186, 2187)]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def read_bmp(path):
    data = open(path, "rb").read()
    magic, size, _, _, offset = struct.unpack_from("<2sIHHI", data, 0)
    (hsize, width, height, planes, bits, compression, _, _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", data, 14)
    colours = (used or (1 << bits)) if bits <= 8 else 0
    check(magic == b"BM" and size == len(data), path + ": not a whole .bmp file")
    check(hsize == 40 and planes == 1 and compression == 0, path + ": not a 40-byte BI_RGB header")
    check(offset == 54 + 4 * colours, path + ": pixels do not follow the header and colour table")
    table = [struct.unpack_from("<BBBB", data, 54 + 4 * i) for i in range(colours)]
    stride = (width * bits + 31) // 32 * 4
    rows = []
    for y in range(abs(height)):
        row = data[offset + stride * (abs(height) - 1 - y if height > 0 else y):][:stride]
        if bits == 24:
            rows.append([(row[3 * x + 2], row[3 * x + 1], row[3 * x]) for x in range(width)])
        else:
            rows.append([(table[row[x]][2], table[row[x]][1], table[row[x]][0]) for x in range(width)])
    return width, abs(height), bits, rows


def main():
    # 1. The committed files are the generator's output, byte for byte.
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(RES, "artwork.py"), tmp], check=True)
        made = sorted(os.listdir(tmp))
        committed = sorted(f for f in os.listdir(RES) if f.endswith(".bmp"))
        check(made == committed, "generated files %s differ from committed %s" % (made, committed))
        for name in made:
            check(open(os.path.join(tmp, name), "rb").read() == open(os.path.join(RES, name), "rb").read(),
                  name + " differs from what artwork.py draws")
    # 2. The script's bitmaps, their sizes and depths.
    script = open(SCRIPT, encoding="utf-8").read()
    ids = {int(i): os.path.normpath(os.path.join(os.path.dirname(SCRIPT), f))
           for i, f in re.findall(r'^(\d+)\s+BITMAP\s+"([^"]+)"', script, re.M)}
    check(sorted(ids) == sorted(EXPECTED), "bitmap ids %s" % sorted(ids))
    images = {}
    for i, path in ids.items():
        width, height, bits, rows = read_bmp(path)
        images[i] = rows
        check((width, height, bits) == EXPECTED.get(i), "%d: %dx%d, %d bits" % (i, width, height, bits))
    # 3. Transparent pairs.
    for image, mask in PAIRS:
        inside = 0
        for y, (irow, mrow) in enumerate(zip(images[image], images[mask])):
            for x, (ipx, mpx) in enumerate(zip(irow, mrow)):
                check(mpx in ((0, 0, 0), (255, 255, 255)), "%d: mask pixel %d,%d is %s" % (mask, x, y, mpx))
                if mpx == (255, 255, 255):
                    check(ipx == (0, 0, 0), "%d: image pixel %d,%d under a white mask is %s" % (image, x, y, ipx))
                else:
                    inside += 1
        check(inside > 0, "%d: the mask %d hides nothing" % (image, mask))
    # The constrained mark: outside the mark 2302 is black and 2301 white, so
    # OR then AND leave the background as it was.
    under, mark = images[2302], images[2301]
    for y in range(10):
        for x in range(10):
            u, m = under[y][x], mark[y][x]
            check(u in ((0, 0, 0), (255, 255, 255)), "2302 pixel %d,%d is %s" % (x, y, u))
            if u == (0, 0, 0):
                check(m == (255, 255, 255), "2301 pixel %d,%d outside the mark is %s" % (x, y, m))
    check(any((255, 255, 255) == under[y][x] for y in range(10) for x in range(10)), "2302 is empty")
    for f in failures[:20]:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

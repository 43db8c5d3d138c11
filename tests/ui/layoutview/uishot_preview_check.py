"""The layout preview through the shipped settings layer: uishot's dialog 1190
on the fixture printer (its default paper measured by the printer's device
context) shows the A4 portrait sheet and its paper name where the drawing
rules put them. The PNG is decoded here with zlib."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

UISHOT, PRINTERS = sys.argv[1], sys.argv[2]
PRINTER = os.path.join(PRINTERS, "kesh-xps")


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


class UishotPreview(unittest.TestCase):
    def test_a4_sheet_and_name(self):
        with tempfile.TemporaryDirectory() as work:
            png, dump = os.path.join(work, "preview.png"), os.path.join(work, "preview.txt")
            r = subprocess.run([UISHOT, "--printer", PRINTER, "--dialog", "1190", "--out", png, "--dump", dump],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("1100 static visible=1", open(dump, encoding="utf-8").read())
            width, height, px = read_png(png)
        self.assertEqual((width, height), (284, 264))
        # A4 at 600 dpi maps to 75 x 97 preview pixels centred on (105, 100).
        left, top, right, bottom = 68, 52, 143, 149
        for y in range(top + 1, bottom):
            self.assertEqual(px[y][left], (192, 192, 192), y)
            self.assertEqual(px[y][right], (136, 136, 136), y)
        for y in range(top + 6, bottom):
            self.assertEqual(px[y][right + 1], (168, 176, 210), y)
            self.assertEqual(px[y][right + 2], (203, 209, 233), y)
        self.assertEqual(px[20][20], (217, 224, 255))
        # The paper's display name, centred at the bottom in colour 16.
        ink = [(x, y) for y in range(224, 264) for x in range(width) if px[y][x] == (0, 128, 192)]
        self.assertTrue(ink)
        xs = [x for x, _ in ink]
        self.assertLess(abs((min(xs) + max(xs)) // 2 - 142), 4)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

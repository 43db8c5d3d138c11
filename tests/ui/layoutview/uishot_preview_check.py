"""The layout preview through the shipped settings layer: uishot's dialog 1190
on the fixture printer (its default paper measured by the printer's device
context) shows the A4 portrait sheet and its paper name where the drawing
rules put them. The PNG is decoded here with zlib."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from uishot_png import read_png  # noqa: E402

UISHOT, PRINTERS = sys.argv[1], sys.argv[2]
PRINTER = os.path.join(PRINTERS, "kesh-xps")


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
        # A4 at 600 dpi maps to 75 x 97 preview pixels centred across the
        # control and in the band above the paper's name: (142, 112).
        left, top, right, bottom = 142 - 37, 112 - 48, 142 - 37 + 75, 112 - 48 + 97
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

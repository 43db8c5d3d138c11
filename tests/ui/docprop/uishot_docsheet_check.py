"""The whole document sheet as a new user meets it: uishot --sheet document on
the fixture printer with every advanced setting opens each page (a picture and
a dump each, the template the dump names), lists the Advanced tree with its
selections and the mark on the forbidden slip-sheet tray, applies a tree
choice and closes; an unknown sheet is refused."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

UISHOT, PRINTERS = sys.argv[1], sys.argv[2]
PRINTER = os.path.join(PRINTERS, "kesh-xps-advanced")
PAGES = ["01-101", "02-103", "03-105", "04-102", "05-3002"]


def png_size(path):
    data = open(path, "rb").read(24)
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", data[16:24])


class UishotDocumentSheet(unittest.TestCase):
    def test_tour(self):
        with tempfile.TemporaryDirectory() as out:
            r = subprocess.run([UISHOT, "--printer", PRINTER, "--sheet", "document", "--do",
                                "page 1; tree 5 2; apply; page 0", "--out", out], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr[-2000:])
            for page in PAGES:
                width, height = png_size(os.path.join(out, page + ".png"))
                self.assertGreater(width, 300)
                self.assertGreater(height, 200)
                first = open(os.path.join(out, page + ".txt"), encoding="utf-8").readline()
                self.assertTrue(first.startswith("dialog " + page.split("-")[1]), first)
                self.assertIn(page + ".png", r.stdout)
            tree = open(os.path.join(out, "tree.txt"), encoding="utf-8").read().splitlines()
            self.assertTrue(tree[0].startswith('tree "kesh-xps-advanced"') and tree[0].endswith("items 7"), tree[0])
            items = [line.split('"')[1] for line in tree if line.startswith("item ")]
            # The display names of the string library, as a user reads them.
            self.assertEqual(items, ["Slip Sheet", "Tray for Slip Sheet", "Do Not Print Blank Pages",
                                     "Mixed Original Orientations Print Setting", "Page Output Order", "Printing Mode",
                                     "Emulate After Print"])
            self.assertIn('    "Bypass Tray"  warning', tree)
            self.assertIn('item 5 "Printing Mode" sel=0', tree)
            after = open(os.path.join(out, "tree-after.txt"), encoding="utf-8").read().splitlines()
            self.assertIn('item 5 "Printing Mode" sel=2', after)
            self.assertIn('  * "High Quality"', after)
            self.assertTrue(open(os.path.join(out, "after.txt"), encoding="utf-8").readline().startswith("dialog 101"))

    def test_unknown_sheet(self):
        with tempfile.TemporaryDirectory() as out:
            r = subprocess.run([UISHOT, "--printer", PRINTER, "--sheet", "nosuch", "--out", out],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 2)
            self.assertIn("no sheet nosuch", r.stderr)
            r = subprocess.run([UISHOT, "--printer", PRINTER, "--sheet", "document", "--do", "tree 9 0",
                                "--out", out], capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("tree has no item 9", r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

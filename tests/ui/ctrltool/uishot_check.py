"""uishot as the README runs it: the fixture dialog with actions, its dump and
PNG; a missing page, a bad action and a bad command line fail."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

UISHOT, PRINTERS = sys.argv[1], sys.argv[2]
PRINTER = os.path.join(PRINTERS, "kesh-xps")


def run(*args):
    return subprocess.run([UISHOT, *args], capture_output=True, text=True)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
    return struct.unpack(">II", head[16:24])


class Uishot(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.png = os.path.join(self.work.name, "fixture.png")
        self.dump = os.path.join(self.work.name, "fixture.txt")

    def tearDown(self):
        self.work.cleanup()

    def test_fixture_dialog_with_actions(self):
        r = run("--printer", PRINTER, "--dialog", "200",
                "--do", "type 1010 Hello; click 1004; pick 1015 Labels; spin 1018 2",
                "--out", self.png, "--dump", self.dump)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(png_size(self.png), (400, 300))  # 200 x 150 dialog units
        lines = {line.split(" ")[0]: line for line in open(self.dump, encoding="utf-8").read().splitlines()}
        self.assertTrue(lines["dialog"].startswith('dialog 200 "Fixture"'))
        self.assertIn('text="Hello"', lines["1010"])
        self.assertIn("checked=0", lines["1004"])  # the fixture checks it, the click unchecks it
        self.assertIn('text="Labels"', lines["1015"])
        self.assertIn("pos=7", lines["1018"])
        self.assertIn('text="******"', lines["1013"])
        self.assertNotIn("secret", open(self.dump, encoding="utf-8").read())

    def test_page_and_list(self):
        r = run("--printer", PRINTER, "--page", "210", "--do", "type 4001 abc", "--out", self.png)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(png_size(self.png), (380, 264))
        listing = run("--list").stdout
        self.assertIn("--dialog 200", listing)
        self.assertIn("--page 210", listing)

    def test_failures(self):
        cases = [
            (["--page", "9"], 2, "no page 9 is registered"),
            (["--dialog", "200", "--do", "click 1020"], 1, "hidden"),
            (["--dialog", "200", "--do", "jump 3"], 1, "cannot do"),
            (["--page", "210", "--dialog", "200"], 2, "one of --page, --dialog and --sheet"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                r = run("--printer", PRINTER, *args, "--out", self.png)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, r.stderr)
        r = run("--printer", os.path.join(self.work.name, "none"), "--dialog", "200", "--out", self.png)
        self.assertEqual(r.returncode, 2)
        short = os.path.join(self.work.name, "short.dm")
        with open(short, "wb") as f:
            f.write(b"\0" * 100)
        r = run("--printer", PRINTER, "--devmode", short, "--dialog", "200", "--out", self.png)
        self.assertEqual(r.returncode, 2)
        self.assertIn("not a DEVMODE", r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

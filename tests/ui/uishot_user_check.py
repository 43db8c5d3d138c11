#!/usr/bin/env python3
"""The property pages as a user meets them: uishot plays a user's actions on a
fixture printer, and each case checks what the page shows after them, in
uishot's dump and, where position matters, in its picture.

    uishot_user_check.py UISHOT PRINTERS
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uishot_png import read_png  # noqa: E402

UISHOT, PRINTERS = sys.argv[1], sys.argv[2]
GPD_PRINTERS = ["kesh-xps", "kesh-xps-advanced", "kesh-kmws", "kesh-pcl", "kesh-xps-full"]
PREVIEW_BACKDROP = (217, 224, 255)
SHEET_EDGE = (192, 192, 192)  # the sheet's top and left edges
PAPER_NAME = (0, 128, 192)
STAPLE = (239, 18, 18)


def run(printer, kind, ident, actions="", extra=()):
    """(exit status, stderr, dump text, picture) of one uishot run."""
    with tempfile.TemporaryDirectory() as work:
        png, dump = os.path.join(work, "shot.png"), os.path.join(work, "shot.txt")
        args = [UISHOT, "--printer", os.path.join(PRINTERS, printer), "--" + kind, str(ident), "--out", png,
                "--dump", dump] + list(extra)
        if actions:
            args += ["--do", actions]
        r = subprocess.run(args, capture_output=True, text=True, env=dict(os.environ, KESH_UI_LANGUAGE="1033"))
        text = ""
        if os.path.exists(dump):
            with open(dump, encoding="utf-8", newline="") as f:  # a text's "\r" stays in its line
                text = f.read()
        picture = read_png(png) if os.path.exists(png) else None
        return r.returncode, r.stderr, text, picture


def control(dump, ident):
    """The dump line of control `ident`, parsed: its fields and its entries."""
    m = re.search(r"^%d (\S+) (.*)$" % ident, dump, re.M)
    assert m, "no control %d in the dump" % ident
    line = m.group(2)
    fields = dict(re.findall(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)', line))
    fields = {k: v[1:-1] if v.startswith('"') else v for k, v in fields.items()}
    entries = re.findall(r'"((?:[^"\\]|\\.)*)"', line.split("entries=", 1)[1].split(" sel=")[0]) \
        if "entries=" in line else []
    return fields, entries


def rect(fields):
    return [int(v) for v in fields["rect"].split(",")]


def sheet_box(picture, frame):
    """The bounding box of the sheet's light edge colour inside the preview frame."""
    width, height, px = picture
    left, top, right, bottom = frame
    xs, ys = [], []
    for y in range(top, bottom):
        row = px[y]
        for x in range(left + 2, right):
            if row[x] == SHEET_EDGE:
                xs.append(x)
                ys.append(y)
    assert xs, "no sheet in the preview"
    return min(xs), min(ys), max(xs), max(ys)


class PreviewFollowsThePaperPage(unittest.TestCase):
    """The layout preview reads the orientation and paper size from the
    DEVMODE, which the core driver keeps in step with the page's lists; the
    sheet lies centred in its frame (a fixed centre of 105, 100 suits only a
    smaller frame than the pages' 284 x 264 pixels)."""

    def test_a5_landscape(self):
        cases = [  # actions, paper name, landscape
            ("", "A4", False),
            ("pick 1218 Landscape; pick 1203 A5", "A5", True),
            ("pick 1203 A5; pick 1218 Landscape; apply; paint", "A5", True),
            ("pick 1203 Letter", "Letter", False),
        ]
        for printer in ["kesh-xps", "kesh-pcl"]:
            for actions, name, landscape in cases:
                with self.subTest(printer=printer, actions=actions):
                    status, err, dump, picture = run(printer, "page", 101, actions)
                    self.assertEqual(status, 0, err)
                    self.assertEqual(control(dump, 1203)[0]["text"], name)
                    frame = rect(control(dump, 1100)[0])
                    left, top, right, bottom = sheet_box(picture, frame)
                    wide, tall = right - left, bottom - top
                    self.assertEqual(wide > tall, landscape, (left, top, right, bottom))
                    # Centred across the frame and in the band above the name (85 % of its height).
                    centre_x = frame[0] + (frame[2] - frame[0]) // 2
                    centre_y = frame[1] + (frame[3] - frame[1]) * 85 // 100 // 2
                    self.assertLessEqual(abs((left + right + 3) // 2 - centre_x), 3, (left, right, centre_x))
                    self.assertLessEqual(abs((top + bottom + 3) // 2 - centre_y), 3, (top, bottom, centre_y))
                    # The paper's name in colour 16, centred under the sheet.
                    width, height, px = picture
                    ink = [x for y in range(bottom + 1, frame[3]) for x in range(frame[0], frame[2])
                           if px[y][x] == PAPER_NAME]
                    self.assertTrue(ink)
                    self.assertLessEqual(abs((min(ink) + max(ink)) // 2 - centre_x), 4)


class DisplayNames(unittest.TestCase):
    """Paper and tray names from the core driver's resource libraries (the
    option table's display names, the printer-description reader's paper
    names), not keywords; no load failure."""

    def test_names_not_keywords(self):
        for printer in GPD_PRINTERS:
            with self.subTest(printer=printer):
                status, err, dump, _ = run(printer, "page", 101, "pick 1203 Envelope #10")
                self.assertEqual(status, 0, err)
                self.assertNotIn("LoadLibrary:", err)
                fields, papers = control(dump, 1203)
                self.assertEqual(fields["text"], "Envelope #10")
                for shown in ("Letter", "Envelope #10", "Japanese Postcard", "B4 (JIS)"):
                    self.assertIn(shown, papers)
                for keyword in ("LETTER", "ENV_10", "JAPANESE_POSTCARD"):
                    self.assertNotIn(keyword, papers)
                self.assertIn("Tray 1", control(dump, 1205)[1])


class CustomSizeInRange(unittest.TestCase):
    """Custom size dialog 111: its values lie within its own limits; a
    printer holding no custom size (item 307) starts from the smallest size
    the limits allow, not from 0."""

    def test_values_inside_the_limits(self):
        cases = [  # actions, width, length (tenths of a mm, or hundredths of an inch)
            ("", (1000, 3200), (1480, 12000)),
            ("click 1706", (393, 1259), (582, 4724)),
        ]
        for actions, (wlow, whigh), (llow, lhigh) in cases:
            with self.subTest(actions=actions):
                status, err, dump, _ = run("kesh-xps", "dialog", 111, actions)
                self.assertEqual(status, 0, err)
                width, length = int(control(dump, 1702)[0]["text"]), int(control(dump, 1704)[0]["text"])
                self.assertTrue(wlow <= width <= whigh, width)
                self.assertTrue(llow <= length <= lhigh, length)
                spin_w, spin_l = control(dump, 1927)[0], control(dump, 1928)[0]
                self.assertEqual(int(spin_w["pos"]), width)
                self.assertEqual(int(spin_l["pos"]), length)
                self.assertIn("to 320.0 mm" if not actions else "to 12.59 inch", control(dump, 1709)[0]["text"])


class FinisherAndStapling(unittest.TestCase):
    """Stapling on the Finishing page: with the finisher installed the staple
    is taken and drawn on the preview; without it the constrained choice
    shows the conflict message, which names the finisher, and reverts."""

    def test_staple(self):
        status, err, dump, picture = run("kesh-xps-full", "page", 103, "pick 1503 Top Left")
        self.assertEqual(status, 0, err)
        self.assertEqual(control(dump, 1503)[0]["text"], "Top Left")
        self.assertNotIn("message ", dump)
        frame = rect(control(dump, 1100)[0])
        width, height, px = picture
        red = [(x, y) for y in range(frame[1], frame[3]) for x in range(frame[0], frame[2]) if px[y][x] == STAPLE]
        self.assertTrue(red, "no staple mark on the preview")
        left, top, right, bottom = sheet_box(picture, frame)
        self.assertTrue(all(x < (left + right) // 2 and y < (top + bottom) // 2 for x, y in red))  # top left

        status, err, dump, _ = run("kesh-xps", "page", 103, "pick 1503 Top Left")
        self.assertEqual(control(dump, 1503)[0]["text"], "Off")
        self.assertRegex(dump, r'(?m)^message "[^"]+" ".+"$')


class OneSheetOneSize(unittest.TestCase):
    """The document sheet's pages are of one size (the Paper/Quality page's
    380 x 264 units; the Job/Log page is laid out to match), and the Job/Log
    page's labels hold their texts."""

    def test_pages_and_password_label(self):
        sizes = {}
        for page in (101, 102, 103, 105, 3002):
            status, err, dump, picture = run("kesh-xps-full", "page", page)
            self.assertEqual(status, 0, err)
            sizes[page] = picture[:2]
        self.assertEqual(set(sizes.values()), {(760, 528)}, sizes)
        with tempfile.TemporaryDirectory() as work:
            fit = os.path.join(work, "fit.txt")
            status, err, dump, _ = run("kesh-xps-full", "page", 3002, extra=["--fit", fit])
            with open(fit, encoding="utf-8", newline="") as f:
                lines = f.read()
        self.assertRegex(lines, r'(?m)^3024 static visible=1 fits=1 .* text="Password\(P\): \(4 digits\)"$')
        self.assertNotRegex(lines, r"(?m)^\d+ \S+ visible=1 fits=0")


class WatermarkThroughTheSettingsDouble(unittest.TestCase):
    """The shipped item table has no watermark items, so the Effects page
    hides its watermark group; over the settings double (--settings-double)
    the group shows, and a chosen watermark is drawn on the preview's sheet."""

    def test_watermark_group(self):
        status, err, dump, _ = run("kesh-xps", "page", 102)
        self.assertEqual(control(dump, 1309)[0]["visible"], "0")
        status, err, dump, plain = run("kesh-xps", "page", 102, extra=["--settings-double"])
        self.assertEqual(status, 0, err)
        self.assertEqual(control(dump, 1309)[0]["visible"], "1")
        self.assertEqual(control(dump, 1312)[0]["text"], "None")
        status, err, dump, marked = run("kesh-xps", "page", 102, "pick 1312 Confidential", ["--settings-double"])
        self.assertEqual(status, 0, err)
        self.assertEqual(control(dump, 1312)[0]["text"], "Confidential")
        left, top, right, bottom = sheet_box(marked, rect(control(dump, 1100)[0]))
        changed = sum(plain[2][y][x] != marked[2][y][x] for y in range(top, bottom) for x in range(left, right))
        self.assertGreater(changed, 20)
        # The watermark editor shows its lists and fields over the double.
        status, err, dump, _ = run("kesh-xps", "dialog", 2000, extra=["--settings-double"])
        self.assertEqual(status, 0, err)
        shown = re.findall(r"(?m)^\d+ (?:combo|edit) visible=1", dump)
        self.assertGreaterEqual(len(shown), 5)


class SupplyInformation(unittest.TestCase):
    """Supply Information: the button shows where the model has the supply
    view (SupportSupplyView, item 162); a port that is no network port, or a
    device that does not answer, gets the SNMP handler's message box and no
    dialog."""

    def test_button_and_messages(self):
        status, err, dump, _ = run("kesh-xps-full", "page", 101)
        self.assertEqual(control(dump, 1952)[0]["visible"], "1")
        status, err, dump, _ = run("kesh-xps", "page", 101)
        self.assertEqual(control(dump, 1952)[0]["visible"], "0")
        cases = [  # printer, message
            ("kesh-xps", "Communication Failed: Device is not set as a network printer."),
            ("kesh-xps-full", "Communication Failed: Device is not available to use."),
        ]
        for printer, text in cases:
            with self.subTest(printer=printer):
                status, err, dump, _ = run(printer, "dialog", 3520)
                self.assertNotEqual(status, 0)
                self.assertIn('message "Error" "%s"' % text, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

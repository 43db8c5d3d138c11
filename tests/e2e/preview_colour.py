#!/usr/bin/python3
"""The previews of make print in true colour: the sample printed with the
CMYK ticket (kesh_print.py, which draws the previews through the printer's
CMYK profile) against mutool's rendering of the sample at 150 dpi in sRGB.

Both pictures are averaged over 4 x 4 pixels (so that halftone texture does
not count) and go to CIELAB by the sRGB formulas (D65, numpy here: no colour
library shared with the previews). A page passes when the mean CIE76
difference over its inked area (cells where either side is not paper white)
is at most 6; page 3's ramps hold the patches, the full red, green, blue,
cyan, magenta and yellow cells and the grey cells at 25, 50 and 75 %, each of
which must be within 10 of mutool's.

mutool's page is first taken through the printer's CMYK profile and back
(LittleCMS, relative colorimetric): the reference is mutool's page as this
printer can print it, since no CMYK toner reaches the saturated sRGB
primaries and a true preview shows what the paper will show.

The negative control: the same job's previews made by simple inversion of
the planes (the decoder without --profile) must fail.

Usage: preview_colour.py BUILD_DIR SAMPLE.xps WORK_DIR
Exit status 0 when the previews pass and the control fails, 1 otherwise.
"""

import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image, ImageCms

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PRINT = os.path.join(ROOT, "tools", "print", "kesh_print.py")
DECODER = os.path.join(ROOT, "tools", "kmws", "kmws_decode.py")
PYTHON = "/usr/bin/python3"
MUTOOL = "mutool"
PROFILE = os.path.join("resources", "keshcolordata", "data", "profile-110.icc")
DPI = 150
CELL = 4
MEAN_LIMIT = 6.0
PATCH_LIMIT = 10.0
WHITE_LIMIT = 3.0  # a cell this close to paper white is not inked

# Page 3's ramps (tools/sample/make_sample.py): rows of 16 cells of 45 x 28
# units (1/96 inch) from x = 48; row k at y = 98 + 46 k. Full colours are
# cell 0 of their row; the grey row's cells 4, 8 and 12 are 27, 53 and 80 %.
RAMP_ROWS = ("grey", "red", "green", "blue", "cyan", "magenta", "yellow")
PATCHES = [(name, RAMP_ROWS.index(name), 0) for name in RAMP_ROWS[1:]] + \
          [("grey %d" % i, 0, i) for i in (4, 8, 12)]


def srgb_to_lab(rgb):
    """(..., 3) sRGB values 0..255 to CIELAB (D65)."""
    c = rgb / 255.0
    lin = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    m = np.array([[0.4124564, 0.3575761, 0.1804375],
                  [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = lin @ m.T / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > (6 / 29) ** 3, np.cbrt(xyz), xyz / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], axis=-1)


def cells(path):
    """A picture averaged over CELL x CELL pixels, in CIELAB."""
    with Image.open(path) as im:
        a = np.asarray(im.convert("RGB"), dtype=np.float64)
    h, w = a.shape[0] // CELL * CELL, a.shape[1] // CELL * CELL
    a = a[:h, :w].reshape(h // CELL, CELL, w // CELL, CELL, 3).mean(axis=(1, 3))
    return srgb_to_lab(a)


def patch_box(row, index):
    """A patch's cells (inset by one cell on each side), as slices."""
    s = DPI / 96.0 / CELL
    x0, y0 = 48 + index * 45, 98 + row * 46
    return (slice(int(np.ceil(y0 * s)) + 1, int((y0 + 28) * s) - 1),
            slice(int(np.ceil(x0 * s)) + 1, int((x0 + 45) * s) - 1))


def judge(ours_dir, theirs_dir, pages, label):
    """Prints the page and patch differences; answers the failures."""
    failures = []
    white = srgb_to_lab(np.array([255.0, 255.0, 255.0]))
    for page in range(1, pages + 1):
        name = "page-%03d.png" % page
        ours, theirs = cells(os.path.join(ours_dir, name)), cells(os.path.join(theirs_dir, name))
        if ours.shape != theirs.shape:
            failures.append("%s %s: %s cells, mutool's %s" % (label, name, ours.shape[:2], theirs.shape[:2]))
            continue
        de = np.linalg.norm(ours - theirs, axis=-1)
        inked = (np.linalg.norm(ours - white, axis=-1) > WHITE_LIMIT) | \
                (np.linalg.norm(theirs - white, axis=-1) > WHITE_LIMIT)
        mean = float(de[inked].mean()) if inked.any() else 0.0
        print("%s %s: mean dE76 %.2f over %d inked cells (limit %.0f)" % (label, name, mean, int(inked.sum()),
                                                                          MEAN_LIMIT))
        if mean > MEAN_LIMIT:
            failures.append("%s %s: mean dE76 %.2f > %.0f" % (label, name, mean, MEAN_LIMIT))
        if page != 3:
            continue
        for patch, row, index in PATCHES:
            box = patch_box(row, index)
            a, b = ours[box].reshape(-1, 3).mean(axis=0), theirs[box].reshape(-1, 3).mean(axis=0)
            d = float(np.linalg.norm(a - b))
            print("  %-8s ours L*a*b* %5.1f %6.1f %6.1f  mutool %5.1f %6.1f %6.1f  dE76 %5.2f" %
                  ((patch,) + tuple(a) + tuple(b) + (d,)))
            if d > PATCH_LIMIT:
                failures.append("%s page 3 %s patch: dE76 %.2f > %.0f" % (label, patch, d, PATCH_LIMIT))
    return failures


def run(command):
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise RuntimeError("%s failed (exit %d):\n%s" % (command[0], r.returncode,
                                                       r.stdout.decode("utf-8", "replace")[-3000:]))
    return r.stdout.decode("utf-8", "replace")


def as_printed(folder, profile):
    """mutool's sRGB pages through the printer's CMYK profile and back."""
    srgb = ImageCms.createProfile("sRGB")
    device = ImageCms.getOpenProfile(profile)
    there = ImageCms.buildTransform(srgb, device, "RGB", "CMYK", renderingIntent=1)
    back = ImageCms.buildTransform(device, srgb, "CMYK", "RGB", renderingIntent=1)
    for name in sorted(os.listdir(folder)):
        if name.endswith(".png"):
            path = os.path.join(folder, name)
            with Image.open(path) as im:
                rgb = im.convert("RGB")
            ImageCms.applyTransform(ImageCms.applyTransform(rgb, there), back).save(path)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    build, sample, work = argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        print(run([PYTHON, PRINT, "--build", build, "--xps", sample, "--ticket", "cmyk", "--out", work,
                   "--name", "sample", "--fixed-time"]), end="")
        inverted = os.path.join(work, "inverted")
        run([PYTHON, DECODER, "listing", os.path.join(work, "sample.prn"), "--png", inverted])
        theirs = os.path.join(work, "mutool")
        os.makedirs(theirs)
        run([MUTOOL, "draw", "-q", "-r", str(DPI), "-c", "rgb", "-o", os.path.join(theirs, "page-%03d.png"), sample])
        as_printed(theirs, os.path.join(build, PROFILE))
    except RuntimeError as e:
        print("FAIL %s" % e)
        return 1
    pages = len([n for n in os.listdir(theirs) if n.endswith(".png")])
    ours = os.path.join(work, "sample-pages")
    if sorted(os.listdir(ours)) != sorted(os.listdir(theirs)):
        print("FAIL previews %s, mutool's pages %s" % (sorted(os.listdir(ours)), sorted(os.listdir(theirs))))
        return 1
    failures = judge(ours, theirs, pages, "previews")
    control = judge(inverted, theirs, pages, "inversion")
    if not control:
        failures.append("the previews made by simple inversion pass too: the test cannot tell colours apart")
    else:
        print("the inversion previews fail as they must (%d failure(s))" % len(control))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

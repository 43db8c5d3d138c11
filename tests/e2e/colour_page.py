#!/usr/bin/python3
"""Colour on paper: prints the colour test page (tools/sample/make_colour_page.py)
through the whole pipeline, decodes the job with the independent decoder and
measures the solid patches on the decoded planes.

Usage: colour_page.py BUILD_DIR PAGE.xps cmyk [--quality Draft|Normal|High]
       colour_page.py BUILD_DIR PAGE.xps mono|rgb

With the CMYK ticket, each patch's ink is the mean of its planes over the
middle of the patch (a 1-bit plane's share of ink bits, a 2- or 4-bit
plane's mean level), read back to Lab through the device profiles' shared
forward table (LittleCMS, through Pillow):
  * in-gamut patches of L* 45 or more come within dE2000 3 of their sRGB
    value (darker ones are listed: the forward table's 8-bit XYZ, steps of
    0.0078, cannot hold them that closely); out-of-gamut ones (the
    primaries and secondaries, greys darker than the device's black) keep
    their hue within 5 degrees;
  * red has M and Y of at least 85 %, blue C at least 85 % and M at least
    70 %, cyan C at least 90 %;
  the hue and ink of the primaries are asserted on the #RRGGBB and sc#
  fills, and the two fills of every colour print the same ink (within one
  percent, the halftone's share at another place on the page); the image
  forms are listed beside them (images print through the photographs'
  profile of the ticket, so their ink differs by design);
  * total ink is at most 280 % on every patch and, over 32 x 32 pixel cells,
    everywhere on the page (a halftone cell's share, up to one
    percent over);
  * the black text and the neutral grey fills (the "Black" grey
    reproduction of the ticket) carry no cyan, magenta or yellow at all.
With the monochrome and RGB tickets (300 dpi) each patch's device value is
its mean over the middle of the patch (paper 255): on the monochrome
ticket the grey ramp prints its own values within 3 levels (#808080 as 128
within 2), and on both the fill, sc# and image forms of every colour (the
mid grey; on the RGB ticket the primaries, skin tone and steel blue too)
give the same value within 1 level.
Every patch is listed with its ink and its colour difference. Exit status 0
passed, 1 failed, 77 skipped (numpy or Pillow missing).
"""
import argparse
import ctypes
import ctypes.util
import math
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PYTHON = "/usr/bin/python3"
SKIP = 77
PRINT = os.path.join(ROOT, "tools", "print", "kesh_print.py")
DECODER = os.path.join(ROOT, "tools", "kmws", "kmws_decode.py")
sys.path.insert(0, os.path.join(ROOT, "tools", "sample"))
sys.path.insert(0, HERE)

try:
    import numpy as np
    from PIL import Image  # noqa: F401  (the page script draws with it)
except ImportError:
    np = None

DPI = 600
MARGIN = 100  # the decoded page starts this many pixels into the sheet
UNIT = DPI / 96.0
INK_LIMIT = 2.8
DARK_L = 45.0  # in-gamut patches darker than this are listed, not asserted
QUALITY_BITS = {"Draft": 1, "Normal": 2, "High": 4}

# sRGB (D65) to XYZ adapted to D50 (Bradford), as LittleCMS's built-in sRGB.
SRGB_D50 = ((0.4360747, 0.3850649, 0.1430804), (0.2225045, 0.7168786, 0.0606169),
            (0.0139322, 0.0971045, 0.7141733))
D50 = (0.9642, 1.0, 0.8249)


def srgb_lab(rgb):
    lin = [(v / 255.0) / 12.92 if v / 255.0 <= 0.04045 else ((v / 255.0 + 0.055) / 1.055) ** 2.4 for v in rgb]
    xyz = [sum(SRGB_D50[r][c] * lin[c] for c in range(3)) for r in range(3)]

    def f(t):
        return t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116
    fx, fy, fz = (f(xyz[i] / D50[i]) for i in range(3))
    return (116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz))


def de2000(lab1, lab2):
    L1, a1, b1 = lab1
    L2, a2, b2 = lab2
    c1, c2 = math.hypot(a1, b1), math.hypot(a2, b2)
    cm = (c1 + c2) / 2
    g = 0.5 * (1 - math.sqrt(cm ** 7 / (cm ** 7 + 25 ** 7)))
    a1p, a2p = (1 + g) * a1, (1 + g) * a2
    c1p, c2p = math.hypot(a1p, b1), math.hypot(a2p, b2)
    h1p = math.degrees(math.atan2(b1, a1p)) % 360 if c1p else 0.0
    h2p = math.degrees(math.atan2(b2, a2p)) % 360 if c2p else 0.0
    dL, dC = L2 - L1, c2p - c1p
    dh = h2p - h1p
    if c1p * c2p == 0:
        dh = 0
    elif dh > 180:
        dh -= 360
    elif dh < -180:
        dh += 360
    dH = 2 * math.sqrt(c1p * c2p) * math.sin(math.radians(dh / 2))
    Lm, cmp_ = (L1 + L2) / 2, (c1p + c2p) / 2
    if c1p * c2p == 0:
        hm = h1p + h2p
    elif abs(h1p - h2p) <= 180:
        hm = (h1p + h2p) / 2
    else:
        hm = (h1p + h2p + 360) / 2 if h1p + h2p < 360 else (h1p + h2p - 360) / 2
    t = (1 - 0.17 * math.cos(math.radians(hm - 30)) + 0.24 * math.cos(math.radians(2 * hm))
         + 0.32 * math.cos(math.radians(3 * hm + 6)) - 0.20 * math.cos(math.radians(4 * hm - 63)))
    sl = 1 + 0.015 * (Lm - 50) ** 2 / math.sqrt(20 + (Lm - 50) ** 2)
    sc = 1 + 0.045 * cmp_
    sh = 1 + 0.015 * cmp_ * t
    rt = (-2 * math.sqrt(cmp_ ** 7 / (cmp_ ** 7 + 25 ** 7))
          * math.sin(math.radians(60 * math.exp(-(((hm - 275) / 25) ** 2)))))
    return math.sqrt((dL / sl) ** 2 + (dC / sc) ** 2 + (dH / sh) ** 2 + rt * (dC / sc) * (dH / sh))


def hue_difference(lab1, lab2):
    d = math.degrees(math.atan2(lab2[2], lab2[1]) - math.atan2(lab1[2], lab1[1]))
    return (d + 180) % 360 - 180


def read_planes(images):
    """{plane: (H, W) float ink share 0..1} of page 1."""
    from compare_pages import read_pnm
    planes = {}
    for name in "CMYK":
        for ext in (".pbm", ".pgm"):
            path = os.path.join(images, "page1-%s%s" % (name, ext))
            if os.path.exists(path):
                p = read_pnm(path).astype(np.float64)
                planes[name] = p if ext == ".pbm" else 1.0 - p / 255.0
    return planes


def box_pixels(box, inset=0.25):
    x, y, w, h = box
    x0, y0 = (x + inset * w) * UNIT - MARGIN, (y + inset * h) * UNIT - MARGIN
    x1, y1 = (x + (1 - inset) * w) * UNIT - MARGIN, (y + (1 - inset) * h) * UNIT - MARGIN
    return int(round(y0)), int(round(y1)), int(round(x0)), int(round(x1))


def forward_lab(profile, inks):
    """Lab of ink shares [(c, m, y, k)] through the profile's forward table
    (relative colorimetric), in double precision through LittleCMS."""
    lcms = ctypes.CDLL(ctypes.util.find_library("lcms2") or "liblcms2.so.2")
    lcms.cmsOpenProfileFromFile.restype = ctypes.c_void_p
    lcms.cmsCreateLab4Profile.restype = ctypes.c_void_p
    lcms.cmsCreateTransform.restype = ctypes.c_void_p
    lcms.cmsCreateTransform.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32,
                                        ctypes.c_uint32, ctypes.c_uint32]
    lcms.cmsDoTransform.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]
    lcms.cmsDeleteTransform.argtypes = [ctypes.c_void_p]
    lcms.cmsCloseProfile.argtypes = [ctypes.c_void_p]
    lcms.cmsCreateLab4Profile.argtypes = [ctypes.c_void_p]
    cmyk_dbl = (1 << 22) | (6 << 16) | (4 << 3)  # TYPE_CMYK_DBL: 0..100
    lab_dbl = (1 << 22) | (10 << 16) | (3 << 3)  # TYPE_Lab_DBL
    device = lcms.cmsOpenProfileFromFile(profile.encode(), b"r")
    lab = lcms.cmsCreateLab4Profile(None)
    t = lcms.cmsCreateTransform(device, cmyk_dbl, lab, lab_dbl, 1, 0x0100)  # cmsFLAGS_NOOPTIMIZE
    src = (ctypes.c_double * (4 * len(inks)))(*[100.0 * v for ink in inks for v in ink])
    dst = (ctypes.c_double * (3 * len(inks)))()
    lcms.cmsDoTransform(t, src, dst, len(inks))
    lcms.cmsDeleteTransform(t)
    lcms.cmsCloseProfile(lab)
    lcms.cmsCloseProfile(device)
    return [tuple(dst[3 * i:3 * i + 3]) for i in range(len(inks))]


def contone(ticket, images, page):
    """The monochrome and RGB tickets' checks (300 dpi pages)."""
    from compare_pages import read_pnm
    unit, margin = 300 / 96.0, 50
    stem = os.path.join(images, "page1-")
    if ticket == "mono":
        for ext in ("K.pbm", "K.pgm", "gray.pgm"):
            if os.path.exists(stem + ext):
                p = read_pnm(stem + ext).astype(np.float64)
                level = 255.0 * (1.0 - p) if ext == "K.pbm" else (255.0 - 255.0 * (1.0 - p / 255.0))
                break
        else:
            print("FAIL: no grey plane in %s" % images)
            return 1
        level = level[..., None]
    else:
        if not os.path.exists(stem + "RGB.ppm"):
            print("FAIL: no page1-RGB.ppm in %s" % images)
            return 1
        level = read_pnm(stem + "RGB.ppm").astype(np.float64)
    failures = []
    values = {}
    for name, kind, rgb, (x, y, w, h) in page.PATCHES:
        y0, y1, x0, x1 = (int(round(v)) for v in ((y + 0.25 * h) * unit - margin, (y + 0.75 * h) * unit - margin,
                                                  (x + 0.25 * w) * unit - margin, (x + 0.75 * w) * unit - margin))
        v = tuple(float(level[y0:y1, x0:x1, c].mean()) for c in range(level.shape[2]))
        values[(name, kind)] = v
        print("%-8s %-5s %3d,%3d,%3d -> %s" % ((name, kind) + rgb + (" ".join("%6.1f" % c for c in v),)))
        if ticket == "mono" and name.startswith("grey") and kind == "fill" and name != "grey":
            tolerance = 2 if rgb[0] == 128 else 3
            if abs(v[0] - rgb[0]) > tolerance:
                failures.append("%s prints %.1f, want %d within %d" % (name, v[0], rgb[0], tolerance))
    names = ["grey"] if ticket == "mono" else ["grey"] + [n for n, _ in page.PRIMARIES] + ["skin", "steel"]
    for name in names:
        forms = [values[(name, k)] for k in ("fill", "sc", "image")]
        spread = max(max(f[c] for f in forms) - min(f[c] for f in forms) for c in range(len(forms[0])))
        print("%s in its three forms: spread %.1f levels" % (name, spread))
        if spread > 1:
            failures.append("%s: the fill, sc# and image forms differ by %.1f levels" % (name, spread))
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


def main(argv):
    p = argparse.ArgumentParser(usage=__doc__)
    p.add_argument("build")
    p.add_argument("page")
    p.add_argument("ticket", choices=("cmyk", "mono", "rgb"))
    p.add_argument("--quality", choices=sorted(QUALITY_BITS), default="Draft")
    a = p.parse_args(argv[1:])
    if np is None:
        print("skipped: python3-numpy or python3-pil missing")
        return SKIP
    import make_colour_page as page

    build = os.path.abspath(a.build)
    work = os.path.join(build, "tests", "e2e", "colour_page_%s_%s" % (a.ticket, a.quality.lower()))
    if a.ticket != "cmyk":
        work = os.path.join(build, "tests", "e2e", "colour_page_%s" % a.ticket)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(ROOT, "tools", "printer", "tickets", a.ticket + ".xml")) as f:
        text = f.read()
    if a.ticket != "cmyk":
        a.quality = re.search(r'name="psk:PageOutputQuality">\s*<psf:Option name="psk:(\w+)', text).group(1)
    text, n = re.subn(r'(<psf:Feature name="psk:PageOutputQuality">\s*<psf:Option name="psk:)\w+',
                      r"\g<1>" + a.quality, text)
    if n != 1:
        print("FAIL: the %s ticket has no PageOutputQuality to set" % a.ticket)
        return 1
    ticket = os.path.join(work, "ticket.xml")
    with open(ticket, "w") as f:
        f.write(text)
    r = subprocess.run([PYTHON, PRINT, "--build", build, "--xps", os.path.abspath(a.page), "--ticket", ticket,
                        "--out", work, "--name", "job", "--no-previews"], capture_output=True, text=True,
                       timeout=1500, env=dict(os.environ, KESH_TIME_SCALE=os.environ.get("KESH_TIME_SCALE", "0")))
    if r.returncode:
        print("FAIL: printing ended with %d:\n%s" % (r.returncode, (r.stdout + r.stderr)[-4000:]))
        return 1
    images = os.path.join(work, "pages")
    r = subprocess.run([PYTHON, DECODER, "listing", os.path.join(work, "job.prn"), "--images", images],
                       capture_output=True, text=True, timeout=1500)
    if r.returncode:
        print("FAIL: the decoder stopped (exit %d): %s" % (r.returncode, r.stderr.strip()[-2000:]))
        return 1
    if a.ticket != "cmyk":
        return contone(a.ticket, images, page)
    planes = read_planes(images)
    if set(planes) != set("CMYK"):
        print("FAIL: page 1 has planes %s, not C, M, Y and K" % sorted(planes))
        return 1
    profile = os.path.join(build, "resources", "keshcolordata", "data", "profile-110.icc")
    failures = []

    inks = []
    for name, kind, rgb, box in page.PATCHES:
        y0, y1, x0, x1 = box_pixels(box)
        inks.append(tuple(float(planes[c][y0:y1, x0:x1].mean()) for c in "CMYK"))
    labs = forward_lab(profile, inks)
    black_l = next(lab[0] for (name, kind, _, _), lab in zip(page.PATCHES, labs) if name == "grey0")
    worst_in, worst_hue = 0.0, 0.0
    for (name, kind, rgb, box), ink, lab in zip(page.PATCHES, inks, labs):
        want = srgb_lab(rgb)
        de = de2000(want, lab)
        grey = rgb[0] == rgb[1] == rgb[2]
        outside = (name in dict(page.PRIMARIES)) or (grey and want[0] < black_l + 1)
        total = sum(ink)
        dh = hue_difference(want, lab) if not grey else 0.0
        print("%-8s %-5s %3d,%3d,%3d  C%5.1f M%5.1f Y%5.1f K%5.1f ink %5.1f  Lab %5.1f %6.1f %6.1f -> %5.1f %6.1f "
              "%6.1f  dE00 %5.2f%s" % ((name, kind) + rgb + tuple(100 * v for v in ink) + (100 * total,) + want
                                      + tuple(lab) + (de, "  out of gamut, dh %+.1f" % dh if outside else "")))
        asserted = kind in ("fill", "sc", "photo") or name not in dict(page.PRIMARIES)
        if outside:
            worst_hue = max(worst_hue, abs(dh))
            if asserted and not grey and abs(dh) > 5:
                failures.append("%s %s: hue %+.1f degrees off" % (name, kind, dh))
        elif want[0] >= DARK_L:
            worst_in = max(worst_in, de)
            if de > 3:
                failures.append("%s %s: dE2000 %.2f" % (name, kind, de))
        if total > INK_LIMIT + 0.01:
            failures.append("%s %s: total ink %.1f %%" % (name, kind, 100 * total))
        c, m, y, k = ink
        if not asserted:
            continue
        if name == "red" and (m < 0.85 or y < 0.85):
            failures.append("red %s: M %.0f %% Y %.0f %%, want both 85 %% or more" % (kind, 100 * m, 100 * y))
        if name == "blue" and (c < 0.85 or m < 0.70):
            failures.append("blue %s: C %.0f %% M %.0f %%, want 85 %% and 70 %% or more" % (kind, 100 * c, 100 * m))
        if name == "cyan" and c < 0.90:
            failures.append("cyan %s: C %.0f %%, want 90 %% or more" % (kind, 100 * c))
        if grey and kind == "fill" and max(c, m, y) > 0:
            failures.append("%s fill: C %.2f M %.2f Y %.2f %%, want black alone" % (name, 100 * c, 100 * m, 100 * y))

    # The #RRGGBB and sc# fills of one colour print the same ink.
    ink_of = {(name, kind): ink for (name, kind, _, _), ink in zip(page.PATCHES, inks)}
    for name, kind in ink_of:
        if kind != "fill" or (name, "sc") not in ink_of:
            continue
        off = max(abs(a - b) for a, b in zip(ink_of[(name, "fill")], ink_of[(name, "sc")]))
        if off > 0.01:
            failures.append("%s: the #RRGGBB and sc# fills differ by %.1f %% ink" % (name, 100 * off))

    # Black text: every pixel of the text rows.
    text_top = 40 + 3 * page.STEP + 84 + 110 - 30
    text_bottom = text_top + 200
    t0, t1 = int(text_top * UNIT - MARGIN), int(text_bottom * UNIT - MARGIN)
    colour_in_text = {c: int((planes[c][t0:t1] > 0).sum()) for c in "CMY"}
    black_in_text = int((planes["K"][t0:t1] > 0).sum())
    print("text rows: K pixels %d, C/M/Y pixels %s" % (black_in_text, colour_in_text))
    if black_in_text == 0:
        failures.append("no black in the text rows")
    if any(colour_in_text.values()):
        failures.append("black text carries colour: %s" % colour_in_text)

    # Total ink everywhere, over 32 x 32 cells.
    h, w = planes["K"].shape
    h, w = h // 32 * 32, w // 32 * 32
    total = sum(planes[c][:h, :w].reshape(h // 32, 32, w // 32, 32).mean(axis=(1, 3)) for c in "CMYK")
    print("most ink over a 32 x 32 cell: %.1f %%" % (100 * total.max()))
    if total.max() > INK_LIMIT + 0.01:
        failures.append("total ink reaches %.1f %% on a cell" % (100 * total.max()))
    print("worst dE2000 in gamut (L* %.0f or more) %.2f, worst hue difference out of gamut %.1f degrees"
          % (DARK_L, worst_in, worst_hue))
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

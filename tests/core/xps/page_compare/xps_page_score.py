#!/usr/bin/env python3
"""Scores this system's page renderings against mutool's.

Both pictures are cropped to their common size, reduced to 75 dpi by block
averaging, given the same Gaussian blur (sigma 1 pixel) so that screen residue
does not count, and this system's picture is mapped through the
non-decreasing tone curve fitted to mutool's (per grey level, the mean of
mutool's pixels there). A page passes with a PSNR of at least 30 dB overall
and at least 20 dB in every one-inch tile; a failing page writes both reduced
pictures and their difference.

Usage:
  xps_page_score.py render XPS_JOB PACKAGE WORKDIR [--dpi R] [--derive OPTS] [--media M] [--format F]
      derives a copy (xps_derive.py with the comma-separated OPTS, e.g.
      grey,opaque,drop-glyphs), renders it with xps-job (on media M, letter
      unless given, so that pages of that size are drawn unscaled; into bands
      of colour format F, 1-bit grey unless given, e.g. 0x1C7 for 8-bit grey)
      and mutool, scores every page.
  xps_page_score.py edges XPS_JOB PACKAGE WORKDIR [--dpi R] [--media M]
      for black-on-white pages: renders the package with xps-job and mutool,
      thresholds both at 50% and fails where they differ more than 2 pixels
      from an edge of mutool's picture.
  xps_page_score.py cells XPS_JOB PACKAGE WORKDIR [--dpi R] [--derive OPTS] [--format F]
                   [--reference OTHER] [--expect-fail]
      for grey pages of smooth shades and screened areas (gradients, images):
      renders as "render" does, mutool anti-aliased; both pictures are
      reduced to 75 dpi, blurred (sigma 1 pixel) and averaged over cells of
      4 x 4 of those pixels (about 1/19 inch); the page passes when no cell
      differs from mutool's by more than 20 of 255 levels. No tone curve is
      fitted: the grey levels themselves must agree. --reference has mutool
      draw another package (a negative control scored against a correct
      page); --expect-fail turns the verdict round.
  xps_page_score.py self PACKAGE WORKDIR [--dpi R] [--derive OPTS]
      scores mutool's aliased picture against its anti-aliased one (the
      scorer's own check).
Exit status: 0 every page passes, 1 a page fails, 77 a tool, numpy or the
package is missing (the test is skipped).
"""
import glob
import math
import os
import shutil
import subprocess
import sys

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))

try:
    import numpy as np
except ImportError:  # the comparison needs numpy
    np = None


def missing(text, var):
    """SKIP naming what is missing, or a failure when the variable (KESH_REQUIRE_TOOLS,
    KESH_REQUIRE_CORPUS) is 1."""
    if os.environ.get(var) == "1":
        print("FAILED: %s, and %s=1" % (text, var))
        return 1
    print("skipped: " + text)
    return SKIP


def pnm_header(data):
    """(magic, [width, height(, maxval)], offset of the samples) of a PNM file's bytes."""
    fields, pos = [], 2
    magic = data[:2]
    want = 2 if magic == b"P4" else 3
    while len(fields) < want:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    return magic, fields, pos + 1


def read_pnm(path):
    """A PBM (P4) or PGM (P5) as a float array, 255 = white."""
    with open(path, "rb") as f:
        data = f.read()
    magic, fields, pos = pnm_header(data)
    w, h = fields[0], fields[1]
    if magic == b"P4":
        row = (w + 7) // 8
        bits = np.unpackbits(np.frombuffer(data, np.uint8, row * h, pos).reshape(h, row), axis=1)[:, :w]
        return (1.0 - bits.astype(np.float64)) * 255.0
    if magic == b"P5":
        maxval = fields[2]
        a = np.frombuffer(data, np.uint8 if maxval < 256 else ">u2", w * h, pos).reshape(h, w)
        return a.astype(np.float64) * (255.0 / maxval)
    raise ValueError("not a PBM or PGM: " + path)


def write_pgm(path, a):
    a = np.clip(np.rint(a), 0, 255).astype(np.uint8)
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (a.shape[1], a.shape[0]))
        f.write(a.tobytes())


def reduce(a, factor):
    h, w = (a.shape[0] // factor) * factor, (a.shape[1] // factor) * factor
    return a[:h, :w].reshape(h // factor, factor, w // factor, factor).mean(axis=(1, 3))


def blur(a, sigma=1.0):
    r = int(math.ceil(3 * sigma))
    x = np.arange(-r, r + 1)
    k = np.exp(-x * x / (2 * sigma * sigma))
    k /= k.sum()
    p = np.pad(a, r, mode="reflect")
    p = np.apply_along_axis(lambda v: np.convolve(v, k, mode="valid"), 0, p)
    return np.apply_along_axis(lambda v: np.convolve(v, k, mode="valid"), 1, p)


def tone_map(ours, theirs):
    """Ours through the non-decreasing curve fitted to theirs per grey level."""
    levels = np.clip(np.rint(ours), 0, 255).astype(np.int64)
    counts = np.bincount(levels.ravel(), minlength=256).astype(np.float64)
    sums = np.bincount(levels.ravel(), weights=theirs.ravel(), minlength=256)
    used = np.nonzero(counts)[0]
    # Pool adjacent violators over the used levels, weighted by their counts.
    blocks = []  # [mean, weight, first index, last index]
    for i in used:
        blocks.append([sums[i] / counts[i], counts[i], i, i])
        while len(blocks) > 1 and blocks[-2][0] > blocks[-1][0]:
            m2, w2, a2, _ = blocks.pop(-2)
            m1, w1, _, b1 = blocks.pop()
            blocks.append([(m1 * w1 + m2 * w2) / (w1 + w2), w1 + w2, a2, b1])
    curve = np.zeros(256)
    for mean, _, first, last in blocks:
        curve[first:last + 1] = mean
    curve = np.interp(np.arange(256), used, curve[used]) if len(used) else np.arange(256.0)
    return curve[levels]


def psnr(a, b):
    mse = float(np.mean((a - b) ** 2))
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def score(ours_path, theirs_path, dpi, failed_prefix=None):
    """(passed, overall dB, worst tile dB)."""
    ours, theirs = read_pnm(ours_path), read_pnm(theirs_path)
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])
    factor = max(1, int(round(dpi / 75.0)))
    a = blur(reduce(ours[:h, :w], factor))
    b = blur(reduce(theirs[:h, :w], factor))
    a = tone_map(a, b)
    overall = psnr(a, b)
    worst = float("inf")
    for y in range(0, a.shape[0], 75):
        for x in range(0, a.shape[1], 75):
            worst = min(worst, psnr(a[y:y + 75, x:x + 75], b[y:y + 75, x:x + 75]))
    passed = overall >= 30.0 and worst >= 20.0
    if not passed and failed_prefix:
        write_pgm(failed_prefix + "-ours.pgm", a)
        write_pgm(failed_prefix + "-mutool.pgm", b)
        write_pgm(failed_prefix + "-diff.pgm", 255 - np.abs(a - b))
    return passed, overall, worst


CELL = 4              # 75-dpi pixels a side
CELL_TOLERANCE = 20.0  # levels of 255, the same for every page


def cell_score(ours_path, theirs_path, dpi, failed_prefix=None):
    """(passed, worst cell difference, its cell (x, y) in 75-dpi pixels, mean
    cell difference)."""
    ours, theirs = read_pnm(ours_path), read_pnm(theirs_path)
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])
    factor = max(1, int(round(dpi / 75.0)))
    a = blur(reduce(ours[:h, :w], factor))
    b = blur(reduce(theirs[:h, :w], factor))
    ca, cb = reduce(a, CELL), reduce(b, CELL)
    diff = np.abs(ca - cb)
    worst = float(diff.max()) if diff.size else 0.0
    y, x = np.unravel_index(int(np.argmax(diff)), diff.shape) if diff.size else (0, 0)
    passed = worst <= CELL_TOLERANCE
    if not passed and failed_prefix:
        write_pgm(failed_prefix + "-ours.pgm", a)
        write_pgm(failed_prefix + "-mutool.pgm", b)
        write_pgm(failed_prefix + "-celldiff.pgm", 255 - np.kron(diff, np.ones((CELL, CELL))))
    return passed, worst, (int(x) * CELL, int(y) * CELL), float(diff.mean()) if diff.size else 0.0


def dilate(mask, r):
    out = mask.copy()
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            if dy or dx:
                shifted = np.zeros_like(mask)
                ys = slice(max(dy, 0), mask.shape[0] + min(dy, 0))
                xs = slice(max(dx, 0), mask.shape[1] + min(dx, 0))
                yd = slice(max(-dy, 0), mask.shape[0] + min(-dy, 0))
                xd = slice(max(-dx, 0), mask.shape[1] + min(-dx, 0))
                shifted[ys, xs] = mask[yd, xd]
                out |= shifted
    return out


def edge_score(ours_path, theirs_path, failed_prefix=None):
    """(passed, pixels differing away from edges, ink of ours, ink of theirs)."""
    ours, theirs = read_pnm(ours_path), read_pnm(theirs_path)
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])
    a, b = ours[:h, :w] < 127.5, theirs[:h, :w] < 127.5
    near_edge = dilate(b, 2) & dilate(~b, 2)
    bad = (a != b) & ~near_edge
    n = int(bad.sum())
    if n and failed_prefix:
        write_pgm(failed_prefix + "-away.pgm", np.where(bad, 0, np.where(b, 160, 255)))
    return n == 0, n, int(a.sum()), int(b.sum())


def mutool(package, outdir, dpi, aa, tag):
    pattern = os.path.join(outdir, tag + "%d.pgm")
    subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-A", str(aa), "-c", "gray", "-o", pattern, package],
                   check=True, capture_output=True)
    return sorted(glob.glob(os.path.join(outdir, tag + "*.pgm")), key=lambda p: int(p[len(outdir) + 1 + len(tag):-4]))


def derived_copy(package, workdir, derive):
    if not derive:
        return package
    copy = os.path.join(workdir, "derived.xps")
    args = ["--" + o for o in derive.split(",") if o]
    subprocess.run([sys.executable, os.path.join(HERE, "xps_derive.py"), package, copy] + args, check=True)
    return copy


def main(argv):
    if len(argv) < 4 or argv[1] not in ("render", "edges", "cells", "self"):
        sys.stderr.write(__doc__)
        return 2
    mode = argv[1]
    rest = argv[2:]
    dpi, derive, media, fmt, reference = 600, "", "letter", "0", None
    expect_fail = "--expect-fail" in rest
    if expect_fail:
        rest.remove("--expect-fail")
    for opt in ("--dpi", "--derive", "--media", "--format", "--reference"):
        if opt in rest:
            i = rest.index(opt)
            value = rest[i + 1]
            del rest[i:i + 2]
            if opt == "--dpi":
                dpi = int(value)
            elif opt == "--media":
                media = value
            elif opt == "--format":
                fmt = value
            elif opt == "--reference":
                reference = value
            else:
                derive = value
    if np is None or not shutil.which("mutool"):
        return missing("numpy (python3-numpy) or mutool (mupdf-tools) not found", "KESH_REQUIRE_TOOLS")
    xps_job = rest.pop(0) if mode != "self" else None
    package, workdir = rest[0], rest[1]
    for need in [package, xps_job, reference]:
        if need and not os.path.exists(need):
            return missing("%s not found" % need, "KESH_REQUIRE_CORPUS")
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    copy = derived_copy(package, workdir, derive)
    drawn = copy
    if reference:
        os.makedirs(os.path.join(workdir, "reference"))
        drawn = derived_copy(reference, os.path.join(workdir, "reference"), derive)
    theirs = mutool(drawn, workdir, dpi, 8 if mode == "cells" else 0, "mutool")
    if mode == "self":
        ours = mutool(copy, workdir, dpi, 8, "mutool-aa")
    else:
        prefix = os.path.join(workdir, "ours")
        with open(copy, "rb") as f:
            run = subprocess.run([xps_job, "-s", "-m", media, "-f", fmt, "-r", str(dpi), "-d", prefix], stdin=f, capture_output=True, text=True)
        print(run.stdout.strip())
        ours = sorted(glob.glob(prefix + "*.p[bg]m"), key=lambda p: int(os.path.basename(p)[4:-4]))
    if not theirs or len(ours) < len(theirs):
        print("FAIL: %d pages from this system, %d from mutool" % (len(ours), len(theirs)))
        return 1
    ok = True
    if mode == "edges":
        for n, (a, b) in enumerate(zip(ours, theirs), 1):
            passed, away, ink_a, ink_b = edge_score(a, b, os.path.join(workdir, "page%d" % n))
            print("page %d: %d pixels differ away from edges (ink %d, mutool %d) %s" %
                  (n, away, ink_a, ink_b, "ok" if passed else "FAIL"))
            ok = ok and passed
        return 0 if ok else 1
    if mode == "cells":
        for n, (a, b) in enumerate(zip(ours, theirs), 1):
            passed, worst, at, mean = cell_score(a, b, dpi, os.path.join(workdir, "page%d" % n))
            print("page %d: worst cell %.1f levels at %d,%d (75 dpi), mean %.2f %s" %
                  (n, worst, at[0], at[1], mean, "ok" if passed else "FAIL"))
            ok = ok and passed
        if expect_fail:
            print("negative control: %s" % ("failed, as it must" if not ok else "PASSED, but must fail"))
            return 1 if ok else 0
        return 0 if ok else 1
    for n, (a, b) in enumerate(zip(ours, theirs), 1):
        passed, overall, worst = score(a, b, dpi, os.path.join(workdir, "page%d" % n))
        print("page %d: %.1f dB, worst tile %.1f dB %s" % (n, overall, worst, "ok" if passed else "FAIL"))
        ok = ok and passed
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

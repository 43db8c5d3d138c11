#!/usr/bin/python3
"""Compares the pages of a decoded printer job with mutool's rendering of the
same XPS pages, at the level of ink coverage.

Usage:
  compare_pages.py PACKAGE IMAGES --dpi 600|300 --out DIR
                   [--profile ICC] [--pages N,N,...] [--reference OTHER.xps]
                   [--exclude PAGE:X0,Y0,X1,Y1]... [--exclude-images PAGE,...]
                   [--exclude-text PAGE,...]
                   [--expect-fail] [--structure-only]
  compare_pages.py control drop-glyphs|move-image PACKAGE OUT.xps [PAGE]
      writes a negative control: PAGE (1 unless given) of PACKAGE without
      its longest Glyphs line, or with its first image-filled Path moved 4
      units to the right.

IMAGES is the decoder's --images folder: page<N>-<C|M|Y|K>.pbm (1 = ink) or
.pgm (0 = full ink) planes, or page<N>-RGB.ppm (also the earlier decoder's
page<N>-rgb.ppm and page<N>-gray.pgm). The decoded page is the
imageable area, 100 pixels in from the page's corner at 600 dpi (50 at 300),
and as wide as the page's rows (a multiple of 32 pixels): 4928 x 6400
(2464 x 3200) for an 816 x 1056 FixedPage.

Both sides become darkness maps of cells of 16 x 16 device pixels (8 x 8 at
300 dpi). Ours: the mean of each plane in the cell (the ink share of 1-bit
planes; of deeper planes the mean level over the top level, a 2-bit plane's
mean level / 3, a 4-bit plane's / 15); CMYK cells go to sRGB through ICC (the CMYK output profile, relative
colorimetric, LittleCMS through Pillow), a lone K plane is its own darkness,
RGB pixels go through luma. Darkness is 1 - luma / 255 with luma =
0.299 R + 0.587 G + 0.114 B. mutool's: `mutool draw -r DPI -c rgb` of the
same area, the same luma averaged per cell; against a CMYK page its pixels
first go to device values through the same profile's reverse table and are
averaged per cell there, then come back through the forward table. (The
profile's densities add with the device values, so a cell half covered by
solid black is far darker through the forward table than half black: the
average has to be taken in device values on both sides, or every text edge
counts as a fault.) Both maps get one Gaussian blur
of sigma 1 cell; a page passes when |d| <= 0.08 in all but at most 0.1 % of
its cells and the mean |d| <= 0.02.

The local check takes finer cells, 4 x 4 device pixels (2 x 2 at 300 dpi;
8 x 8 for 1-bit pages at 300 dpi, whose halftone screen is coarser),
unblurred, so that a fault confined to a few pixels in each tile, row or
band does not vanish in the averages: each of our cells must lie within the
range of mutool's cells around it (3 x 3) widened by 0.2, and each of
mutool's within the range of ours, so that only along an edge, where that
range is wide, may a cell differ much (a one-cell shift of an edge passes; a
flat area, a missing or added line does not). A page fails the local check
when more than 0.2 % of its cells miss their range. Excluded boxes (FixedPage units; images:
the boxes of the Paths an ImageBrush fills; text: the boxes of the lines of
mutool's structured text, 2 units wider all round) count in neither map.

--pages maps our pages to mutool's (e.g. 3,2,1 for a job printed in reverse
order); --reference has mutool draw another package (the negative controls
are printed altered and compared with the original); --expect-fail succeeds
when some page fails; --structure-only checks the page count and sizes
alone. Every compared page writes DIR/page-NNN-diff.png: our map,
mutool's map and the difference (red: ours darker, blue: ours lighter, full
at 0.16).

Exit status 0 every page passes (with --expect-fail: some page fails), 1
otherwise, 2 for bad usage, 77 when mutool, numpy or Pillow is missing.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77
try:
    import numpy as np
    from PIL import Image, ImageCms
except ImportError as e:  # Debian's python3-numpy and python3-pil
    np = None
    IMPORT_ERROR = str(e)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "xps", "page_compare"))
from xps_page_score import pnm_header  # noqa: E402  (one PNM header reader for both comparisons)

UNITS_PER_INCH = 96
LUMA = (0.299, 0.587, 0.114)
TOLERANCE = 0.08      # |d| per cell
OUTLIER_SHARE = 0.001  # share of cells allowed over TOLERANCE
MEAN_LIMIT = 0.02      # mean |d|
MAP_FULL = 0.16        # |d| drawn at full strength in the difference map
LOCAL_SLACK = 0.2         # how far a fine cell may lie outside the other side's range around it
LOCAL_SHARE = 0.002    # share of fine cells allowed outside their range


def geometry(dpi):
    """(margin in pixels, cell size in pixels) at this resolution."""
    if dpi == 600:
        return 100, 16
    if dpi == 300:
        return 50, 8
    raise ValueError("dpi must be 600 or 300")


def fine_cell(dpi, one_bit):
    """The local check's cell size in pixels: 1/150 inch, but a 1-bit page at
    300 dpi by the coarse cells, since its halftone screen is coarser than
    that."""
    return 8 if dpi == 300 and one_bit else dpi // 150


def neighbourhood_range(a):
    """(min, max) of each cell's 3 x 3 neighbourhood, edges extended."""
    p = np.pad(a, 1, mode="edge")
    h, w = a.shape
    views = [p[dy:dy + h, dx:dx + w] for dy in range(3) for dx in range(3)]
    return np.minimum.reduce(views), np.maximum.reduce(views)


def local_misses(mine, theirs, mask):
    """Cells (a boolean map) where one side leaves the other's range around it."""
    lo, hi = neighbourhood_range(theirs)
    miss = (mine < lo - LOCAL_SLACK) | (mine > hi + LOCAL_SLACK)
    lo, hi = neighbourhood_range(mine)
    miss |= (theirs < lo - LOCAL_SLACK) | (theirs > hi + LOCAL_SLACK)
    return miss & ~mask


def read_pnm(path):
    """A P4, P5 or P6 file as a uint8 array: P4 1 = ink, P5 (H, W), P6 (H, W, 3)."""
    with open(path, "rb") as f:
        data = f.read()
    magic, fields, pos = pnm_header(data)
    w, h = fields[0], fields[1]
    if magic == b"P4":
        stride = (w + 7) // 8
        bits = np.frombuffer(data, np.uint8, stride * h, pos).reshape(h, stride)
        return np.unpackbits(bits, axis=1)[:, :w]
    if fields[2] != 255:
        raise ValueError("%s: only 8-bit samples are read" % path)
    if magic == b"P5":
        return np.frombuffer(data, np.uint8, w * h, pos).reshape(h, w)
    if magic == b"P6":
        return np.frombuffer(data, np.uint8, w * h * 3, pos).reshape(h, w, 3)
    raise ValueError("%s: not a PBM, PGM or PPM file" % path)


def cell_means(a, cell):
    """Mean of a (H, W[, C]) array over cell x cell blocks, as float64."""
    h, w = a.shape[0] // cell, a.shape[1] // cell
    a = a[:h * cell, :w * cell]
    rest = a.shape[2:]
    if not np.issubdtype(a.dtype, np.integer) or cell * cell * 255 >= 2 ** 32:
        return a.reshape((h, cell, w, cell) + rest).mean(axis=(1, 3), dtype=np.float64)
    # Integer sums, rows first (a whole-row add), then along each row: the
    # same float64 means as mean() (every sum is exact either way), in a
    # fraction of the time.
    rows = a.reshape((h, cell, w * cell) + rest).sum(axis=1, dtype=np.uint32)
    sums = rows.reshape((h, w, cell) + rest).sum(axis=2, dtype=np.uint32)
    return sums / float(cell * cell)


def luma_darkness(rgb):
    """Darkness of (..., 3) sRGB values in 0..255."""
    return 1.0 - (rgb[..., 0] * LUMA[0] + rgb[..., 1] * LUMA[1] + rgb[..., 2] * LUMA[2]) / 255.0


def cmyk_darkness(cmyk, profile):
    """Darkness of (H, W, 4) ink shares: to sRGB through the profile's forward table."""
    data = np.clip(np.rint(cmyk * 255.0), 0, 255).astype(np.uint8)
    image = Image.frombytes("CMYK", (data.shape[1], data.shape[0]), data.tobytes())
    transform = ImageCms.buildTransform(ImageCms.getOpenProfile(profile), ImageCms.createProfile("sRGB"),
                                        "CMYK", "RGB", renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC)
    rgb = np.asarray(ImageCms.applyTransform(image, transform), dtype=np.float64)
    return luma_darkness(rgb)


def plane_shares(images, page, cell):
    """({plane name: map of each cell's ink share, 0..1}, pixel size) of the
    decoded C, M, Y and K planes of a page (an empty dict when it has none).
    A PBM bit is ink, so a 1-bit cell's share is its ink bits' share; a PGM
    sample is 255 less the ink (2-bit level s is 255 - 85 s, 4-bit level s
    255 - 17 s), so a cell's share is its mean level over the top level."""
    stem = os.path.join(images, "page%d-" % page)
    planes, size = {}, None
    for name in "CMYK":
        for ext in (".pbm", ".pgm"):
            if os.path.exists(stem + name + ext):
                p = read_pnm(stem + name + ext)
                planes[name] = cell_means(p, cell) if ext == ".pbm" else 1.0 - cell_means(p, cell) / 255.0
                size = p.shape[1::-1]
    return planes, size


def our_page(images, page, cell, profile):
    """(darkness map, pixel size, kind) of one decoded page, or a failure text."""
    stem = os.path.join(images, "page%d-" % page)
    for name in ("RGB.ppm", "rgb.ppm"):
        if os.path.exists(stem + name):
            rgb = read_pnm(stem + name)
            return luma_darkness(cell_means(rgb, cell)), rgb.shape[1::-1], "RGB"
    if os.path.exists(stem + "gray.pgm"):  # a grey page of the earlier decoder: 255 = paper
        p = read_pnm(stem + "gray.pgm")
        return 1.0 - cell_means(p, cell) / 255.0, p.shape[1::-1], "K"
    planes, size = plane_shares(images, page, cell)
    if set(planes) == set("CMYK"):
        if not profile:
            return "page %d is CMYK: --profile is needed" % page
        return cmyk_darkness(np.stack([planes[n] for n in "CMYK"], axis=-1), profile), size, "CMYK"
    if set(planes) == {"K"}:
        return planes["K"], size, "K"
    return "page %d: no page<N>-RGB.ppm or C, M, Y, K planes in %s (found %s)" % (page, images, sorted(planes))


def mutool_pages(package):
    """mutool's page count of a package, or None."""
    with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as f:
        f.write("print(new Document(scriptArgs[0]).countPages())\n")
    try:
        r = subprocess.run(["mutool", "run", f.name, package], capture_output=True, text=True)
        return int(r.stdout.split()[0]) if r.returncode == 0 and r.stdout.split() else None
    finally:
        os.unlink(f.name)


def mutool_page(package, page, dpi, margin, size, cells, work, profile=None):
    """mutool's darkness maps, one per cell size, of the same area as our page
    (size = our width, height); with a CMYK profile its pixels go to device
    values through the profile's reverse table, are averaged per cell there
    and come back through its forward table, as our cells do."""
    out = os.path.join(work, "mutool-%d.ppm" % page)
    r = subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-c", "rgb", "-F", "pnm", "-o", out, package,
                        str(page)], capture_output=True, text=True)
    if r.returncode != 0 or not os.path.exists(out):
        return "mutool draw failed on page %d: %s" % (page, r.stderr.strip()[-500:])
    rgb = read_pnm(out)
    os.unlink(out)
    w, h = size
    area = rgb[margin:margin + h, margin:margin + w]
    if area.shape[:2] != (h, w):
        # A page narrower than our rows plus margin: the missing columns are paper.
        full = np.full((h, w, 3), 255, np.uint8)
        full[:area.shape[0], :area.shape[1]] = area
        area = full
    if not profile:
        return [luma_darkness(cell_means(area, cell)) for cell in cells]
    transform = ImageCms.buildTransform(ImageCms.createProfile("sRGB"), ImageCms.getOpenProfile(profile),
                                        "RGB", "CMYK", renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC)
    cmyk = np.asarray(ImageCms.applyTransform(Image.fromarray(np.ascontiguousarray(area), "RGB"), transform))
    return [cmyk_darkness(cell_means(cmyk, cell) / 255.0, profile) for cell in cells]


def blur(a, sigma=1.0):
    """Separable Gaussian blur of a 2-D map, edges extended."""
    radius = int(math.ceil(4 * sigma))
    x = np.arange(-radius, radius + 1, dtype=np.float64)
    k = np.exp(-x * x / (2 * sigma * sigma))
    k /= k.sum()
    p = np.pad(a, radius, mode="edge")
    rows = sum(k[i] * p[:, i:i + a.shape[1]] for i in range(len(k)))
    return sum(k[i] * rows[i:i + a.shape[0], :] for i in range(len(k)))


def exclusion_mask(shape, boxes, margin, cell, dpi):
    """Cells touched by any of the boxes (FixedPage units)."""
    mask = np.zeros(shape, bool)
    s = dpi / UNITS_PER_INCH
    for x0, y0, x1, y1 in boxes:
        c0 = max(0, int(math.floor((x0 * s - margin) / cell)))
        c1 = min(shape[1], int(math.ceil((x1 * s - margin) / cell)))
        r0 = max(0, int(math.floor((y0 * s - margin) / cell)))
        r1 = min(shape[0], int(math.ceil((y1 * s - margin) / cell)))
        if c0 < c1 and r0 < r1:
            mask[r0:r1, c0:c1] = True
    return mask


def difference_map(path, ours, theirs, d, mask):
    """Our map, mutool's and the difference side by side, two pixels per cell."""
    grey = lambda m: np.clip(255.0 * (1.0 - m), 0, 255)
    h, w = d.shape
    panel = np.full((h, w * 3 + 8, 3), 128.0)
    panel[:, :w] = grey(ours)[..., None]
    panel[:, w + 4:2 * w + 4] = grey(theirs)[..., None]
    strength = np.clip(np.abs(d) / MAP_FULL, 0, 1) * 255.0
    diff = np.full((h, w, 3), 255.0)
    darker, lighter = d > 0, d < 0
    diff[darker, 1] -= strength[darker]
    diff[darker, 2] -= strength[darker]
    diff[lighter, 0] -= strength[lighter]
    diff[lighter, 1] -= strength[lighter]
    diff[mask] = (200, 200, 120)
    panel[:, 2 * w + 8:] = diff
    img = Image.fromarray(np.rint(panel).astype(np.uint8), "RGB")
    img.resize((img.width * 2, img.height * 2), Image.NEAREST).save(path)


# ---------------------------------------------------------------- markup

NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
TAG = re.compile(r"<(/?)([A-Za-z_][\w.:-]*)((?:\s[^<>]*?)?)(/?)>", re.S)
ATTR = re.compile(r'([\w.:-]+)\s*=\s*("[^"]*"|\'[^\']*\')')


def path_box(data):
    """Bounding box of an abbreviated path geometry's points and control
    points (a superset of the painted area; arcs add their radii)."""
    xs, ys = [], []
    x = y = 0.0
    tokens = re.findall(r"[A-Za-z]|" + NUMBER.pattern, data)
    cmd, i = "M", 0
    take = {"M": 2, "L": 2, "H": 1, "V": 1, "C": 6, "Q": 4, "S": 4, "A": 7}
    while i < len(tokens):
        t = tokens[i]
        if t.isalpha():
            cmd = t
            i += 1
            if cmd in "Zz":
                continue
            if cmd in "Ff":
                i += 1
                continue
        n = take.get(cmd.upper())
        if n is None or i + n > len(tokens):
            break
        v = [float(a) for a in tokens[i:i + n]]
        i += n
        rel = cmd.islower()
        up = cmd.upper()
        if up == "H":
            x = v[0] + (x if rel else 0)
        elif up == "V":
            y = v[0] + (y if rel else 0)
        elif up == "A":
            nx, ny = v[5] + (x if rel else 0), v[6] + (y if rel else 0)
            r = max(abs(v[0]), abs(v[1]))
            xs += [x - r, x + r, nx - r, nx + r]
            ys += [y - r, y + r, ny - r, ny + r]
            x, y = nx, ny
        else:
            pts = [(v[j] + (x if rel else 0), v[j + 1] + (y if rel else 0)) for j in range(0, n, 2)]
            for px, py in pts:
                xs.append(px)
                ys.append(py)
            x, y = pts[-1]
            if up == "M":
                cmd = "l" if rel else "L"
        xs.append(x)
        ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def matrix(text):
    v = [float(a) for a in NUMBER.findall(text or "")]
    return v if len(v) == 6 else [1, 0, 0, 1, 0, 0]


def compose(inner, outer):
    """inner then outer, as XPS matrices m11, m12, m21, m22, dx, dy."""
    a, b, c, d, e, f = inner
    A, B, C, D, E, F = outer
    return [a * A + b * C, a * B + b * D, c * A + d * C, c * B + d * D, e * A + f * C + E, e * B + f * D + F]


def transform_box(box, m):
    x0, y0, x1, y1 = box
    pts = [(x * m[0] + y * m[2] + m[4], x * m[1] + y * m[3] + m[5]) for x, y in
           ((x0, y0), (x1, y0), (x0, y1), (x1, y1))]
    return (min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts), max(p[1] for p in pts))


def page_parts(package):
    """The FixedPage part names of a package, in document order."""
    with zipfile.ZipFile(package) as z:
        names = {n.lower(): n for n in z.namelist()}
        read = lambda n: z.read(names[n.lstrip("/").lower()]).decode("utf-8-sig", "replace")
        seq = next(n for n in names.values() if n.lower().endswith(".fdseq"))
        pages = []
        for ref in re.findall(r'<DocumentReference[^>]*Source="([^"]+)"', read(seq)):
            doc = ref if ref.startswith("/") else "/" + os.path.join(os.path.dirname(seq), ref)
            for src in re.findall(r'<PageContent[^>]*Source="([^"]+)"', read(doc)):
                pages.append(os.path.normpath(src if src.startswith("/") else
                                              os.path.join(os.path.dirname(doc), src)).lstrip("/"))
        return pages, {p: read(p) for p in pages}


def image_boxes(markup):
    """Boxes (FixedPage units) of the Paths filled with an ImageBrush, with
    their own and their Canvases' RenderTransforms."""
    boxes, stack = [], [[1, 0, 0, 1, 0, 0]]
    path = None  # (box, matrix, depth) of the open Path
    for m in TAG.finditer(markup):
        close, name, attrs, selfclose = m.group(1), m.group(2).split(":")[-1], m.group(3), m.group(4)
        a = {k: v[1:-1] for k, v in ATTR.findall(attrs or "")}
        if name == "Canvas":
            if close:
                stack.pop()
            elif not selfclose:
                stack.append(compose(matrix(a.get("RenderTransform")), stack[-1]))
        elif name == "Path":
            if close:
                path = None
            elif "Data" in a and path_box(a["Data"]):
                box = transform_box(path_box(a["Data"]), compose(matrix(a.get("RenderTransform")), stack[-1]))
                path = None if selfclose else box
        elif name == "ImageBrush" and not close and path:
            boxes.append(path)
            path = None
    return boxes


def text_boxes(package, page, work):
    """Boxes (FixedPage units) of the text lines of a page as mutool's
    structured text lays them out, 2 units wider all round so that every
    glyph's ink falls inside; None when mutool cannot give them."""
    out = os.path.join(work, "text-%d.xml" % page)
    r = subprocess.run(["mutool", "draw", "-q", "-F", "stext", "-o", out, package, str(page)],
                       capture_output=True, text=True)
    if r.returncode != 0 or not os.path.exists(out):
        return None
    with open(out, encoding="utf-8", errors="replace") as f:
        text = f.read()
    os.unlink(out)
    s = UNITS_PER_INCH / 72.0
    return [(x0 * s - 2, y0 * s - 2, x1 * s + 2, y1 * s + 2)
            for x0, y0, x1, y1 in ((float(v) for v in m.group(1).split())
                                   for m in re.finditer(r'<line bbox="([^"]+)"', text))]


def control(kind, package, out, page=1):
    """Writes a negative control copy (see the usage)."""
    parts, markup = page_parts(package)
    name = parts[page - 1]
    text = markup[name]
    if kind == "drop-glyphs":
        lines = list(re.finditer(r"<Glyphs\b[^>]*?UnicodeString=\"([^\"]*)\"[^>]*/>", text, re.S))
        victim = max(lines, key=lambda g: len(g.group(1)))
        text = text[:victim.start()] + text[victim.end():]
        what = "dropped the Glyphs line \"%s\"" % victim.group(1)
    elif kind == "move-image":
        m = re.search(r"<Path\b[^>]*>\s*<Path\.Fill>\s*<ImageBrush", text)
        tag = m.group(0)
        t = re.search(r'RenderTransform="([^"]*)"', tag)
        v = matrix(t.group(1)) if t else [1, 0, 0, 1, 0, 0]
        v[4] += 4
        new = ('RenderTransform="%s"' % ",".join("%g" % n for n in v))
        tag = tag.replace(t.group(0), new) if t else tag.replace("<Path", "<Path " + new, 1)
        text = text[:m.start()] + tag + text[m.end():]
        what = "moved the image Path 4 units right"
    else:
        raise ValueError(kind)
    with zipfile.ZipFile(package) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as o:
        for info in z.infolist():
            data = z.read(info.filename)
            if info.filename.lstrip("/").lower() == name.lower():
                data = ("\ufeff" + text).encode("utf-8")
            o.writestr(info, data)
    return what


# ---------------------------------------------------------------- comparison

def compare(args):
    margin, cell = geometry(args.dpi)
    expected = (int(math.ceil((816 * args.dpi // UNITS_PER_INCH - 2 * margin) / 32.0)) * 32,
                1056 * args.dpi // UNITS_PER_INCH - 2 * margin)
    reference = args.reference or args.package
    count = mutool_pages(reference)
    ours = sorted(int(m.group(1)) for m in (re.match(r"page(\d+)-", n) for n in os.listdir(args.images)) if m)
    ours = sorted(set(ours))
    pages = [int(p) for p in args.pages.split(",")] if args.pages else list(range(1, (count or 0) + 1))
    failures = []
    if count is None:
        print("FAIL: mutool cannot count the pages of %s" % reference)
        return 1
    if ours != list(range(1, len(pages) + 1)):
        failures.append("the job has pages %s, expected %d (mutool's count %d%s)"
                        % (ours, len(pages), count, ", pages %s" % args.pages if args.pages else ""))
    exclude = {}
    for spec in args.exclude:
        page, box = spec.split(":")
        exclude.setdefault(int(page), []).append(tuple(float(v) for v in box.split(",")))
    if args.exclude_images:
        parts, markup = page_parts(reference)
        for page in (int(p) for p in args.exclude_images.split(",")):
            exclude.setdefault(page, []).extend(image_boxes(markup[parts[page - 1]]))
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kesh-compare-")
    for page in (int(p) for p in args.exclude_text.split(",")) if args.exclude_text else ():
        boxes = text_boxes(reference, page, work)
        if boxes is None:
            failures.append("mutool cannot give the text lines of page %d" % page)
        else:
            exclude.setdefault(page, []).extend(boxes)
    verdicts = []
    try:
        for index, their in enumerate(pages, 1):
            if index not in ours:
                continue
            got = our_page(args.images, index, cell, args.profile)
            if isinstance(got, str):
                failures.append(got)
                continue
            mine, size, kind = got
            if tuple(size) != expected:
                failures.append("page %d is %d x %d pixels, expected %d x %d" % ((index,) + tuple(size) + expected))
                continue
            if args.structure_only:
                print("page %d: %s %d x %d" % (index, kind, size[0], size[1]))
                continue
            one_bit = os.path.exists(os.path.join(args.images, "page%d-K.pbm" % index))
            fine = fine_cell(args.dpi, one_bit)
            maps = mutool_page(reference, their, args.dpi, margin, size, (cell, fine), work,
                               args.profile if kind == "CMYK" else None)
            if isinstance(maps, str):
                failures.append(maps)
                continue
            theirs, theirs_fine = maps
            mine_fine = our_page(args.images, index, fine, args.profile)[0]
            fine_mask = exclusion_mask(mine_fine.shape, exclude.get(their, []), margin, fine, args.dpi)
            misses = local_misses(mine_fine, theirs_fine, fine_mask)
            missed = int(misses.sum())
            fine_share = missed / max(1, int((~fine_mask).sum()))
            local_ok = fine_share <= LOCAL_SHARE
            mask = exclusion_mask(mine.shape, exclude.get(their, []), margin, cell, args.dpi)
            mine, theirs = np.where(mask, 0.0, mine), np.where(mask, 0.0, theirs)
            bm, bt = blur(mine), blur(theirs)
            d = bm - bt
            ad = np.abs(d)[~mask]
            over = int((ad > TOLERANCE).sum())
            share = over / ad.size
            mean = float(ad.mean())
            ok = share <= OUTLIER_SHARE and mean <= MEAN_LIMIT and local_ok
            verdicts.append(ok)
            diff = os.path.join(args.out, "page-%03d-diff.png" % index)
            difference_map(diff, bm, bt, d, mask)
            if missed:
                ys, xs = np.nonzero(misses)
                first = ", ".join("(%d,%d)" % (margin + x * fine, margin + y * fine) for x, y in zip(xs[:6], ys[:6]))
            print("page %d (mutool page %d, %s %dx%d): mean |d| %.4f, cells over %.2f: %.3f %% (%d of %d%s), "
                  "max |d| %.3f; local: %.3f %% of %dx%d cells out of range (%d%s) -> %s  [%s]"
                  % (index, their, kind, size[0], size[1], mean, TOLERANCE, 100.0 * share, over, ad.size,
                     ", %d excluded" % mask.sum() if mask.any() else "", float(ad.max()),
                     100.0 * fine_share, fine, fine, missed, ", first at pixels " + first if missed else "",
                     "ok" if ok else "FAIL", diff))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    if failures:
        return 1
    if args.expect_fail:
        if all(verdicts):
            print("FAIL: every page meets the tolerance, but this copy was altered to fail it")
            return 1
        print("the altered page fails the comparison, as it should")
        return 0
    return 0 if all(verdicts) else 1


def main(argv):
    if len(argv) >= 2 and argv[1] == "control":
        if len(argv) not in (5, 6) or argv[2] not in ("drop-glyphs", "move-image"):
            sys.stderr.write(__doc__)
            return 2
        print(control(argv[2], argv[3], argv[4], int(argv[5]) if len(argv) == 6 else 1))
        return 0
    p = argparse.ArgumentParser(usage=__doc__)
    p.add_argument("package")
    p.add_argument("images")
    p.add_argument("--dpi", type=int, choices=(600, 300), required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--profile")
    p.add_argument("--pages")
    p.add_argument("--reference")
    p.add_argument("--exclude", action="append", default=[])
    p.add_argument("--exclude-images")
    p.add_argument("--exclude-text")
    p.add_argument("--expect-fail", action="store_true")
    p.add_argument("--structure-only", action="store_true")
    args = p.parse_args(argv[1:])
    if np is None:
        print("skipped: numpy or Pillow is missing (%s; python3-numpy, python3-pil)" % IMPORT_ERROR)
        return SKIP
    if not shutil.which("mutool"):
        print("skipped: reference tool not found: mutool (mupdf-tools)")
        return SKIP
    return compare(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

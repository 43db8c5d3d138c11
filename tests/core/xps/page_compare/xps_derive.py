#!/usr/bin/env python3
"""Writes a derived copy of an XPS package for page comparisons.

Usage: xps_derive.py IN.xps OUT.xps [--grey] [--opaque]
                     [--drop-glyphs] [--drop-brush-paths]

--grey        every #, sc# and ContextColor colour becomes a neutral grey (the
              sRGB luma of RGB colours); image parts become grey in their own
              format (ImageMagick).
--opaque      transparency goes and nothing else: colours keep their values
              with alpha made 1, images with an alpha channel keep their
              colours and lose the channel (images without one stay byte for
              byte), Opacity and OpacityMask are dropped, and the FixedPage
              gets Opaque="true" in the project's private namespace, declared
              ignorable.
--drop-glyphs       Glyphs elements are dropped.
--drop-brush-paths  Paths painted with image, gradient or visual brushes are
                    dropped.
Exit status 0, or 2 for bad usage.
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

# The FixedPage attribute Opaque lives in the ignorable twin of the driver's
# own namespace (core/xps/markup/xps_namespaces.h: KESH_PRIVATE_IGNORABLE_NAMESPACE).
PRIVATE_NS = "http://schemas.kesh-driver.org/printing/2026/keywordsignorable"
MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006"
MARKUP_EXT = (".fpage", ".dict", ".fdoc", ".fdseq", ".xaml")
IMAGE_EXT = (".png", ".jpg", ".jpeg", ".tif", ".tiff")
OTHER_BRUSHES = ("ImageBrush", "LinearGradientBrush", "RadialGradientBrush", "VisualBrush")

TAG = re.compile(r"<([A-Za-z_][\w.:-]*)(\s[^<>]*?)?(/?)>", re.S)
ATTR = re.compile(r'([\w.:-]+)\s*=\s*("[^"]*"|\'[^\']*\')')


def luma(r, g, b):
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def grey_colour(text, opaque):
    """A colour value as a neutral grey (or only made opaque)."""
    t = text.strip()
    m = re.fullmatch(r"#([0-9A-Fa-f]{2})?([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})", t)
    if m:
        a = "FF" if opaque or m.group(1) is None else m.group(1).upper()
        r, g, b = (int(m.group(i), 16) for i in (2, 3, 4))
        y = max(0, min(255, int(round(luma(r, g, b)))))
        return "#%s%02X%02X%02X" % (a, y, y, y)
    if t.lower().startswith("sc#"):
        vals = [float(v) for v in t[3:].split(",") if v.strip()]
        a, rgb = (vals[0], vals[1:4]) if len(vals) == 4 else (1.0, vals[:3])
        if len(rgb) < 3:
            return text
        a = 1.0 if opaque else a
        y = min(1.0, max(0.0, luma(*rgb)))
        return "sc#%g,%g,%g,%g" % (a, y, y, y)
    if t.startswith("ContextColor"):
        parts = t.split(None, 2)
        vals = [float(v) for v in parts[2].split(",")] if len(parts) == 3 else []
        if not vals:
            return text
        a, comps = (1.0 if opaque else vals[0]), vals[1:]
        if len(comps) >= 4:  # CMYK and more: ink coverage
            k = comps[3]
            y = (1 - min(1.0, comps[0] + k)) * 0.2126 + (1 - min(1.0, comps[1] + k)) * 0.7152 + \
                (1 - min(1.0, comps[2] + k)) * 0.0722
        elif len(comps) == 3:
            y = luma(*comps)
        else:
            y = comps[0]
        y = max(0, min(255, int(round(y * 255))))
        return "#%02X%02X%02X%02X" % (int(round(a * 255)), y, y, y)
    return text


def opaque_colour(text):
    t = text.strip()
    m = re.fullmatch(r"#([0-9A-Fa-f]{2})([0-9A-Fa-f]{6})", t)
    if m:
        return "#FF" + m.group(2).upper()
    if t.lower().startswith("sc#"):
        vals = t[3:].split(",")
        if len(vals) == 4:
            return "sc#1," + ",".join(vals[1:])
    if t.startswith("ContextColor"):
        parts = t.split(None, 2)
        if len(parts) == 3:
            vals = parts[2].split(",")
            return "%s %s 1,%s" % (parts[0], parts[1], ",".join(vals[1:]))
    return text


COLOUR_ATTRS = ("Fill", "Stroke", "Color")
PROPERTY_BRUSH = re.compile(r"<(?:\w+:)?Path\.(?:Fill|Stroke)\s*>\s*<(?:\w+:)?(?:%s)\b" % "|".join(OTHER_BRUSHES))


def rewrite_attrs(name, attrs, opts, keys):
    """New attribute text for one start tag, or None to drop the element."""
    out = []
    local = name.split(":")[-1]
    for an, av in ATTR.findall(attrs or ""):
        q, v = av[0], av[1:-1]
        if opts.get("opaque") and an in ("Opacity", "OpacityMask"):
            continue
        if an in COLOUR_ATTRS and not v.startswith("{"):
            if opts.get("grey"):
                v = grey_colour(v, opts.get("opaque"))
            elif opts.get("opaque"):
                v = opaque_colour(v)
        if opts.get("drop_brush_paths") and local == "Path" and an in ("Fill", "Stroke") and v.startswith("{"):
            key = v.strip("{} ").split()[-1]
            if keys.get(key) in OTHER_BRUSHES:
                return None
        out.append("%s=%s%s%s" % (an, q, v, q))
    if local == "FixedPage" and opts.get("opaque"):
        out.append('xmlns:kp="%s"' % PRIVATE_NS)
        if not any(a.startswith("xmlns:mc=") for a in out):
            out.append('xmlns:mc="%s"' % MC_NS)
        ign = [i for i, a in enumerate(out) if a.startswith("mc:Ignorable=")]
        if ign:
            a = out[ign[0]]
            out[ign[0]] = a[:-1] + ' kp"'
        else:
            out.append('mc:Ignorable="kp"')
        out.append('kp:Opaque="true"')
    return (" " + " ".join(out)) if out else ""


def element_end(text, start, name):
    """The end of the element whose start tag ends at `start` (nesting counted)."""
    depth = 1
    for m in TAG.finditer(text, start):
        pass
    pos = start
    pat = re.compile(r"<(/?)%s(\s[^<>]*?)?(/?)>" % re.escape(name), re.S)
    while depth:
        m = pat.search(text, pos)
        if not m:
            return len(text)
        if m.group(1):
            depth -= 1
        elif not m.group(3):
            depth += 1
        pos = m.end()
    return pos


def rewrite_markup(text, opts, keys):
    out = []
    pos = 0
    for_drop = ["Glyphs"] if opts.get("drop_glyphs") else []
    while True:
        m = TAG.search(text, pos)
        if not m:
            out.append(text[pos:])
            break
        out.append(text[pos:m.start()])
        name, attrs, selfclose = m.group(1), m.group(2), m.group(3)
        local = name.split(":")[-1]
        if name.startswith("?") or name.startswith("!"):
            out.append(m.group(0))
            pos = m.end()
            continue
        drop = local in for_drop
        if opts.get("drop_brush_paths") and local == "Path" and not selfclose:
            # A Path painted through a Path.Fill or Path.Stroke property element.
            end = element_end(text, m.end(), name)
            if PROPERTY_BRUSH.search(text, m.end(), end):
                pos = end
                continue
        new = None if drop else rewrite_attrs(name, attrs, opts, keys)
        # Property elements of dropped opacity masks go with their content.
        if opts.get("opaque") and local.endswith(".OpacityMask"):
            new = None
        if new is None:
            pos = m.end() if selfclose else element_end(text, m.end(), name)
            continue
        out.append("<%s%s%s>" % (name, new, selfclose))
        pos = m.end()
    return "".join(out)


def brush_keys(parts):
    """x:Key -> element name of every keyed resource in the package."""
    keys = {}
    for data in parts.values():
        for m in TAG.finditer(data):
            for an, av in ATTR.findall(m.group(2) or ""):
                if an.endswith(":Key"):
                    keys[av[1:-1]] = m.group(1).split(":")[-1]
    return keys


def has_alpha(path):
    """Whether ImageMagick finds an alpha channel in the image (True when unsure)."""
    r = subprocess.run(["identify", "-format", "%A\\n", path], capture_output=True, text=True)
    return r.returncode != 0 or any(v.strip().lower() not in ("false", "undefined") for v in r.stdout.splitlines())


def convert_image(name, data, opts, workdir):
    args = []
    if opts.get("grey"):
        args += ["-colorspace", "Gray"]
    if opts.get("opaque"):
        args += ["-alpha", "off"]
    if not args:
        return data
    ext = os.path.splitext(name)[1]
    src = os.path.join(workdir, "in" + ext)
    dst = os.path.join(workdir, "out" + ext)
    with open(src, "wb") as f:
        f.write(data)
    if not opts.get("grey") and not has_alpha(src):
        return data
    try:
        subprocess.run(["convert", src] + args + [dst], check=True, capture_output=True)
        with open(dst, "rb") as f:
            return f.read()
    except (OSError, subprocess.CalledProcessError):
        return data


def derive(src, dst, opts):
    with zipfile.ZipFile(src) as z:
        infos = z.infolist()
        raw = {i.filename: z.read(i.filename) for i in infos}
    markup = {n: d.decode("utf-8", "replace") for n, d in raw.items() if n.lower().endswith(MARKUP_EXT)}
    keys = brush_keys(markup)
    with tempfile.TemporaryDirectory() as work, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as out:
        for i in infos:
            data = raw[i.filename]
            low = i.filename.lower()
            if low.endswith(MARKUP_EXT):
                data = rewrite_markup(markup[i.filename], opts, keys).encode("utf-8")
            elif low.endswith(IMAGE_EXT):
                data = convert_image(i.filename, data, opts, work)
            out.writestr(i.filename, data)


def main(argv):
    flags = {"--grey": "grey", "--opaque": "opaque", "--drop-glyphs": "drop_glyphs",
             "--drop-brush-paths": "drop_brush_paths"}
    files = [a for a in argv[1:] if not a.startswith("--")]
    opts = {flags[a]: True for a in argv[1:] if a in flags}
    if len(files) != 2 or any(a.startswith("--") and a not in flags for a in argv[1:]):
        sys.stderr.write(__doc__)
        return 2
    derive(files[0], files[1], opts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

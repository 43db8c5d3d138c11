#!/usr/bin/env python3
"""Checks the content types and relationships that `xps-parse --metadata` prints
against what this script derives on its own with zipfile, xml.etree and
posixpath, for the corpus packages and for rearranged copies of them:
"[Content_Types].xml" last, relationships parts before and after their
sources, and both metadata parts split into interleaved pieces.

Usage: check_metadata.py XPS_PARSE WORK_DIR CORPUS_XPS_DIR
"""
import glob
import os
import posixpath
import re
import subprocess
import sys
import zipfile
import xml.etree.ElementTree as ET

KNOWN_CONTENT_TYPES = [
    "image/png", "image/jpeg", "image/tiff", "image/vnd.ms-photo", "application/xml",
    "application/vnd.ms-opentype", "application/vnd.ms-package.obfuscated-opentype",
    "application/vnd.ms-color.iccprofile", "application/vnd.ms-printing.printticket+xml",
    "application/vnd.ms-package.xps-fixedpage+xml", "application/vnd.ms-package.xps-fixeddocument+xml",
    "application/vnd.ms-package.xps-fixeddocumentsequence+xml",
    "application/vnd.ms-package.xps-resourcedictionary+xml",
    "application/vnd.ms-package.xps-discard-control+xml", "application/vnd.ms-package.xps-storyfragments+xml",
    "application/vnd.ms-package.xps-documentstructure+xml",
    "application/vnd.openxmlformats-package.relationships+xml",
    "application/vnd.openxmlformats-package.core-properties+xml",
]
XPS = "http://schemas.microsoft.com/xps/2005/06/"
OPC = "http://schemas.openxmlformats.org/package/2006/relationships/"
KNOWN_REL_TYPES = [XPS + t for t in ("printticket", "storyfragments", "discard-control", "documentstructure",
                                     "fixedrepresentation", "signature-definitions", "required-resource",
                                     "restricted-font")] + \
    [OPC + t for t in ("metadata/thumbnail", "metadata/core-properties", "digital-signature/origin",
                       "digital-signature/signature", "digital-signature/certificate")]
PIECE = re.compile(r"/\[(\d+)\](\.last)?\.piece$", re.IGNORECASE)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
CT_NS = "{http://schemas.openxmlformats.org/package/2006/content-types}"
REL_NS = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def canonical(text, known):
    for k in known:
        if k.lower() == text.lower():
            return k
    return text


def logical_parts(zf):
    """name -> bytes, pieces joined in number order."""
    pieces, parts = {}, {}
    for info in zf.infolist():
        m = PIECE.search(info.filename)
        if m:
            pieces.setdefault(info.filename[:m.start()], []).append((int(m.group(1)), zf.read(info)))
        else:
            parts[info.filename] = zf.read(info)
    for name, lst in pieces.items():
        parts[name] = b"".join(b for _, b in sorted(lst))
    return parts


def resolve(source, target):
    if SCHEME.match(target):
        return target
    return posixpath.normpath(posixpath.join(posixpath.dirname(source), target)).lstrip("/")


def expected_lines(path):
    with zipfile.ZipFile(path) as zf:
        parts = logical_parts(zf)
    lines = []
    defaults, overrides = [], []
    if "[Content_Types].xml" in parts:
        root = ET.fromstring(parts["[Content_Types].xml"])
        for el in root:
            if el.tag == CT_NS + "Default":
                defaults.append((el.get("Extension"), canonical(el.get("ContentType"), KNOWN_CONTENT_TYPES)))
            elif el.tag == CT_NS + "Override":
                overrides.append((el.get("PartName").lstrip("/"), canonical(el.get("ContentType"), KNOWN_CONTENT_TYPES)))
    for name in parts:
        found = "-"
        for key, ct in overrides:
            if key.lower() == name.lower():
                found = ct
                break
        else:
            for ext, ct in defaults:
                if len(ext) < len(name) and name.lower().endswith("." + ext.lower()):
                    found = ct
                    break
        lines.append("ct %s\t%s" % (name, found))
    for name, data in parts.items():
        folder, base = posixpath.split(name)
        if posixpath.basename(folder) != "_rels" or not base.endswith(".rels"):
            continue
        source = posixpath.join(posixpath.dirname(folder), base[:-5])
        if source and source not in parts:
            continue
        for el in ET.fromstring(data):
            if el.tag != REL_NS + "Relationship":
                continue
            lines.append("rel %s\t%s\t%s\t%s" % (source, canonical(el.get("Type"), KNOWN_REL_TYPES),
                                                 resolve(source, el.get("Target")), el.get("Id")))
    return sorted(lines)


def rewrite(src, dst, order, split):
    """Copies a package with its entries reordered and the metadata parts in pieces."""
    with zipfile.ZipFile(src) as zf:
        entries = [(i.filename, zf.read(i)) for i in zf.infolist()]
    entries = order(entries)
    with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in entries:
            if split and (name == "[Content_Types].xml" or name.endswith(".rels")):
                cut = [0, len(data) // 3, 2 * len(data) // 3, len(data)]
                for k in range(3):
                    suffix = ".last.piece" if k == 2 else ".piece"
                    out.writestr("%s/[%d]%s" % (name, k, suffix), data[cut[k]:cut[k + 1]])
            else:
                out.writestr(name, data)


def ct_last(entries):
    return [e for e in entries if e[0] != "[Content_Types].xml"] + \
        [e for e in entries if e[0] == "[Content_Types].xml"]


def rels_first(entries):
    return sorted(entries, key=lambda e: 0 if e[0].endswith(".rels") else 1)


def rels_last(entries):
    return sorted(entries, key=lambda e: 1 if e[0].endswith(".rels") else 0)


def main():
    tool, work, corpus = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    packages = sorted(glob.glob(os.path.join(corpus, "*.xps")))
    if not packages:
        print("no corpus packages found")
        return 1
    cases = []
    for p in packages:
        cases.append(p)
        stem = os.path.join(work, os.path.basename(p)[:-4])
        for tag, order, split in (("ctlast", ct_last, False), ("relsfirst", rels_first, False),
                                  ("relslast", rels_last, False), ("pieces", ct_last, True),
                                  ("piecesfirst", rels_first, True)):
            dst = "%s-%s.xps" % (stem, tag)
            rewrite(p, dst, order, split)
            cases.append(dst)
    failures = 0
    for path in cases:
        out = subprocess.run([tool, "--metadata", path], capture_output=True, text=True, timeout=300)
        got = sorted(l for l in out.stdout.splitlines() if l.startswith(("ct ", "rel ")))
        want = expected_lines(path)
        if out.returncode != 0 or "result 0" not in out.stdout.splitlines() or got != want:
            failures += 1
            print("MISMATCH %s (exit %d)" % (path, out.returncode))
            for l in sorted(set(want) - set(got)):
                print("  missing  " + l)
            for l in sorted(set(got) - set(want)):
                print("  extra    " + l)
            for l in out.stdout.splitlines():
                if l.startswith(("result", "message")):
                    print("  " + l)
        else:
            print("ok %s (%d lines)" % (path, len(got)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

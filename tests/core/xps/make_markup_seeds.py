#!/usr/bin/env python3
"""Writes the markup fuzz target's seeds: every markup part of the corpus
packages, behind a root byte (0 FixedPage, 1 Relationships, 2 Types,
3 PrintTicket, 4 DiscardControl) and a split byte; then runs COMMAND, if
given, and exits with its status.
Usage: make_markup_seeds.py OUTDIR CORPUS_DIR [-- COMMAND ARG...]"""
import glob
import os
import subprocess
import sys
import zipfile


def root_of(name):
    low = name.lower()
    if name == "[Content_Types].xml":
        return 2
    if low.endswith(".fpage"):
        return 0
    if low.endswith(".rels"):
        return 1
    if low.endswith(".xml"):
        return 3
    return None


def main():
    out, corpus = sys.argv[1], sys.argv[2]
    command = sys.argv[4:] if len(sys.argv) > 3 and sys.argv[3] == "--" else []
    os.makedirs(out, exist_ok=True)
    count = 0
    for package in sorted(glob.glob(os.path.join(corpus, "xps", "*.xps"))) + \
            sorted(glob.glob(os.path.join(corpus, "violations", "MarkupCompatibility-*.xps"))):
        try:
            zf = zipfile.ZipFile(package)
        except zipfile.BadZipFile:
            continue
        for info in zf.infolist():
            root = root_of(info.filename)
            if root is None:
                continue
            try:
                data = zf.read(info)
            except Exception:
                continue
            name = "%s-%s" % (os.path.basename(package)[:-4], info.filename.replace("/", "_"))
            with open(os.path.join(out, name), "wb") as f:
                f.write(bytes([root, 128]) + data)
            count += 1
    with open(os.path.join(out, "discardcontrol"), "wb") as f:
        f.write(bytes([4, 100]) + b'<DiscardControl xmlns="http://schemas.microsoft.com/xps/2005/06/discard-control">'
                b'<Discard SentinelPage="/p/1.fpage" Target="/a.png"/></DiscardControl>')
    print("%d seeds" % (count + 1))
    if count == 0:
        print("no markup parts found in %s" % corpus)
        return 1
    return subprocess.call(command) if command else 0


if __name__ == "__main__":
    sys.exit(main())

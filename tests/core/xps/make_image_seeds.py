#!/usr/bin/env python3
"""Seeds for the image-decoder fuzz targets, one folder per decoder: every
fixture of the manifest, and the images inside the corpus packages when the
corpus is there (read from the packages in place; the seeds go to the work
folder only). Each seed is the part behind a zero byte, which the targets
read as "whole part in one chunk, size known".
Usage: make_image_seeds.py OUTDIR FIXTURE_DIR|- [CORPUS_XPS_DIR] [--replay PROGRAM_DIR]
("-": no fixtures. --replay: then replays each decoder's seeds with
PROGRAM_DIR/xps_image_<decoder>_fuzz_replay and fails when one fails.)"""
import os
import subprocess
import sys
import zipfile

KINDS = {".tif": "tiff", ".tiff": "tiff", ".png": "png", ".jpg": "jpeg", ".jpeg": "jpeg", ".wdp": "wmp",
         ".hdp": "wmp", ".jxr": "wmp"}


def kind_of(name, data):
    """The decoder of a part, by its first bytes, else by its extension."""
    if data[:3] == b"II\xbc":
        return "wmp"
    if data[:4] in (b"II*\0", b"MM\0*"):
        return "tiff"
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return "png"
    if data[:2] == b"\xff\xd8":
        return "jpeg"
    return KINDS.get(os.path.splitext(name)[1].lower())


def main():
    args = sys.argv[1:]
    replay = None
    if "--replay" in args:
        at = args.index("--replay")
        replay = args[at + 1]
        del args[at:at + 2]
    out, fixtures = args[0], args[1]
    corpus = args[2] if len(args) > 2 else None
    counts = {}

    def seed(kind, name, data):
        folder = os.path.join(out, kind)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name.replace("/", "_")), "wb") as f:
            f.write(b"\0" + data)
        counts[kind] = counts.get(kind, 0) + 1

    if fixtures != "-":
        with open(os.path.join(fixtures, "manifest.txt")) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 2:
                    with open(os.path.join(fixtures, fields[1]), "rb") as g:
                        seed(fields[0], fields[1], g.read())
    if corpus and os.path.isdir(corpus):
        for package in sorted(os.listdir(corpus)):
            if not package.lower().endswith(".xps"):
                continue
            try:
                with zipfile.ZipFile(os.path.join(corpus, package)) as z:
                    for entry in z.namelist():
                        if os.path.splitext(entry)[1].lower() not in KINDS:
                            continue
                        data = z.read(entry)
                        kind = kind_of(entry, data)
                        if kind:
                            seed(kind, f"corpus_{package}_{entry}", data)
            except (zipfile.BadZipFile, OSError):
                continue
    print("seeds " + " ".join(f"{k}:{v}" for k, v in sorted(counts.items())))
    if replay:
        if not counts:
            print("no images found")
            return 1
        for kind in sorted(counts):
            program = os.path.join(replay, f"xps_image_{kind}_fuzz_replay")
            if subprocess.run([program, os.path.join(out, kind)]).returncode != 0:
                print(f"{kind}: replay failed")
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks xps-parts against Python's zipfile, an independent ZIP reader.

For every package in the folders given (the generated fixtures, *.zip, or
corpus folders, *.xps) that zipfile can open, the entries xps-parts lists (name, declared size, CRC-32 of the
bytes read) must equal zipfile's infolist() (file name, file_size, CRC), with
several host-stream chunk sizes.

Usage: check_listing.py XPS_PARTS DIR...
"""

import glob
import os
import subprocess
import sys
import zipfile

# Fixtures that are broken on purpose or unreadable to zipfile are checked by
# the unit tests instead.
SKIP = {"end_only.zip", "trunc_after_header.zip", "trunc_in_header.zip", "dd_nosig.zip",
        "dd64_highhalf.zip", "trunc_deflate.zip", "empty.zip", "piece_after_part.zip", "piece_dup.zip"}


def listing(tool, path, chunk):
    with open(path, "rb") as f:
        out = subprocess.run([tool, str(chunk)], stdin=f, stdout=subprocess.PIPE, check=True, timeout=300).stdout
    entries, result = [], None
    for line in out.split(b"\n"):
        if line.startswith(b"result "):
            result = int(line[7:])
            break
        if not line:
            continue
        size, nbytes, crc, res, name = line.split(b"\t", 4)
        entries.append((name, int(size), int(crc, 16), int(res)))
    return entries, result


def expected(path):
    try:
        with zipfile.ZipFile(path) as z:
            return [(i.filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437"), i.file_size, i.CRC)
                    for i in z.infolist()]
    except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError):
        return None


def main():
    tool, dirs = sys.argv[1], sys.argv[2:]
    packages = []
    for d in dirs:
        packages += sorted(glob.glob(os.path.join(d, "*.xps")))
        packages += sorted(p for p in glob.glob(os.path.join(d, "*.zip")) if os.path.basename(p) not in SKIP)
    failures, checked = [], 0
    for path in packages:
        want = expected(path)
        if want is None:
            continue
        small = os.path.getsize(path) < 5000 and path.endswith(".zip")
        for chunk in ([1, 3] if small else []) + [7, 0x8000]:
            got, result = listing(tool, path, chunk)
            mine = [(n, s, c if r == 0 else None) for n, s, c, r in got]
            theirs = [(n, s, c) for n, s, c in want]
            # A part that cannot be opened (an unsupported method) is
            # compared by name and size.
            mine_cmp = [(n, s, c) if c is not None else (n, s, theirs[i][2] if i < len(theirs) else None)
                        for i, (n, s, c) in enumerate(mine)]
            checked += 1
            if mine_cmp != theirs or result != 33:
                failures.append("%s (chunk %d): result %s\n  xps-parts: %s\n  zipfile:   %s" %
                                (path, chunk, result, mine, theirs))
    for f in failures:
        print(f)
    print("checked %d listings, %d differ" % (checked, len(failures)))
    return 1 if failures or not checked else 0


if __name__ == "__main__":
    sys.exit(main())

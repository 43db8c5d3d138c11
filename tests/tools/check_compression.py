#!/usr/bin/python3
"""Checks how the package that keshpipe wrote for the next filter compresses
its parts, against the package it read: each entry is either the input's
deflated entry of that name byte for byte (copied, not deflated again) or
deflated at the normal level (the deflate sub-type bits 1 and 2 of the
entry's flags are 0, where the slowest level sets bit 1).

Usage: check_compression.py INPUT.xps SAVED.xps
Prints "copied NAME" or "deflated NAME" per entry and then "ok", or one line
per fault and exits 1."""
import struct
import sys
import zipfile


def raw(path, info):
    """The entry's compressed bytes, as the ZIP holds them."""
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        head = f.read(30)
        if head[:4] != b"PK\x03\x04":
            raise ValueError("%s: no local header for %s" % (path, info.filename))
        name_len, extra_len = struct.unpack("<HH", head[26:30])
        f.seek(info.header_offset + 30 + name_len + extra_len)
        return f.read(info.compress_size)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    source, saved = argv[1], argv[2]
    inputs = {i.filename.lower(): i for i in zipfile.ZipFile(source).infolist()}
    faults, lines = [], []
    for info in zipfile.ZipFile(saved).infolist():
        old = inputs.get(info.filename.lower())
        if (old is not None and old.compress_type == zipfile.ZIP_DEFLATED and old.CRC == info.CRC
                and raw(saved, info) == raw(source, old)):
            lines.append("copied " + info.filename)
        elif info.compress_type != zipfile.ZIP_DEFLATED or info.flag_bits & 6:
            faults.append("%s: method %d, flags 0x%x: neither copied nor deflated at the normal level" %
                          (info.filename, info.compress_type, info.flag_bits))
        else:
            lines.append("deflated " + info.filename)
    for line in faults or lines:
        print(line)
    if faults:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Prints 'name crc' for every entry of a ZIP package, sorted by name. The
fixed-document sequence and fixed documents, which a package writer lists
anew, are given by the CRC of their elements and attributes in order instead
of their bytes."""
import sys
import xml.etree.ElementTree as ET
import zipfile
import zlib


def listing(data):
    out = []
    for e in ET.fromstring(data).iter():
        out.append(e.tag + repr(sorted(e.attrib.items())))
    return '\n'.join(out).encode()


with zipfile.ZipFile(sys.argv[1]) as z:
    for info in sorted(z.infolist(), key=lambda i: i.filename):
        if info.filename.endswith(('.fdseq', '.fdoc')):
            crc = zlib.crc32(listing(z.read(info)))
        else:
            crc = info.CRC
        print('{} {:08x}'.format(info.filename, crc))

#!/usr/bin/env python3
"""Writes the ZIP fixtures of the package-input tests into a folder.

Every fixture is made with Python's zipfile, Info-ZIP's zip or split, plus
byte patching with struct where a fixture must be broken on purpose. Contents
are deterministic (seeded), so tests can rebuild the expected bytes.

Usage: make_fixtures.py OUTPUT_DIR
"""

import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import warnings
import zipfile

LOCAL_SIG = b"PK\x03\x04"
DESC_SIG = b"PK\x07\x08"


def payload(seed, size):
    return random.Random(seed).randbytes(size)


def text(seed, size):
    rnd = random.Random(seed)
    words = [b"Glyphs", b"Path", b"Canvas", b"FixedPage", b"<", b"/>", b" ", b"\n", b"Fill=\"#FF000000\""]
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(words)
    return bytes(out[:size])


class Pipe(io.RawIOBase):
    """A write-only stream that cannot seek or tell, like a pipe."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)

    def seekable(self):
        return False

    def tell(self):
        raise OSError("not seekable")


def write(out, name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def zip_entries(entries, compression=zipfile.ZIP_STORED, comment=b""):
    """entries: list of (name, bytes) or (name, bytes, compression)."""
    buf = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with zipfile.ZipFile(buf, "w", compression) as z:
            for e in entries:
                info = zipfile.ZipInfo(e[0], date_time=(2020, 1, 1, 0, 0, 0))
                info.compress_type = e[2] if len(e) > 2 else compression
                z.writestr(info, e[1])
            z.comment = comment
    return buf.getvalue()


def infozip(files, extra_args, to_pipe):
    """Runs zip over files [(name, bytes)] in a scratch folder."""
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in files:
            path = os.path.join(tmp, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        names = [n for n, _ in files]
        if to_pipe:
            # zip writes data descriptors when its output is a pipe.
            cmd = "zip -q -X -D -nw " + " ".join(extra_args) + " - " + " ".join(
                "'" + n + "'" for n in names) + " | cat"
            return subprocess.run(cmd, shell=True, cwd=tmp, check=True, stdout=subprocess.PIPE).stdout
        target = os.path.join(tmp, "out.zip")
        subprocess.run(["zip", "-q", "-X", "-D"] + extra_args + [target] + names, cwd=tmp, check=True)
        with open(target, "rb") as f:
            return f.read()


def split_pieces(data, count):
    """Cuts data into `count` pieces with split(1)."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["split", "-n", str(count), "-d", "-a", "3", src, os.path.join(tmp, "p")], check=True)
        pieces = []
        for i in range(count):
            with open(os.path.join(tmp, "p%03d" % i), "rb") as f:
                pieces.append(f.read())
        return pieces


def piece_names(base, count, last_suffix=".last.piece"):
    return [base + "/[%d]" % i + (last_suffix if i == count - 1 else ".piece") for i in range(count)]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    ct = (b'<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.org/'
          b'package/2006/content-types"><Default Extension="fpage" ContentType="application/'
          b'vnd.ms-package.xps-fixedpage+xml"/></Types>')
    rels = (b'<?xml version="1.0" encoding="utf-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
            b'package/2006/relationships"><Relationship Target="/FixedDocumentSequence.fdseq" Id="R0" '
            b'Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"/></Relationships>')

    # Stored entries, a directory entry, an empty entry and one spanning blocks.
    write(out, "stored.zip", zip_entries([
        ("[Content_Types].xml", ct),
        ("Documents/1/", b""),
        ("empty.bin", b""),
        ("big.bin", payload(1, 300000)),
        ("text.txt", b"before PK\x07\x08 after PK\x03\x04 end"),
    ]))

    # Deflated with 16-byte descriptors (zip to a pipe); a file that does not
    # compress is stored with a descriptor too.
    write(out, "deflated_dd.zip", infozip([
        ("[Content_Types].xml", ct),
        ("_rels/.rels", rels),
        ("Documents/1/Pages/1.fpage", text(2, 200000)),
        ("rand.bin", payload(3, 70000)),
    ], [], True))

    # A stored entry with a descriptor whose data holds a descriptor signature
    # followed by a size that does not match the bytes before it.
    fake = b"head" + DESC_SIG + struct.pack("<III", 0x12345678, 999, 999) + b"tail" + DESC_SIG + b"PK"
    write(out, "dd_fake_sig.zip", infozip([("fake.bin", fake + payload(4, 50)), ("after.txt", b"after")],
                                          ["-0"], True))

    # Version 45 with 24-byte descriptors: Python over a pipe with force_zip64.
    pipe = Pipe()
    with zipfile.ZipFile(pipe, "w") as z:
        for name, data, method in [("a.xml", ct, zipfile.ZIP_DEFLATED), ("b.bin", payload(5, 40000),
                                                                          zipfile.ZIP_STORED),
                                   ("c.txt", text(6, 5000), zipfile.ZIP_DEFLATED)]:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = method
            with z.open(info, "w", force_zip64=True) as f:
                f.write(data)
    write(out, "zip64_dd.zip", bytes(pipe.data))

    # zip -fz written to a file: sizes only in the ZIP64 extra field.
    write(out, "zipfz.zip", infozip([("one.txt", text(7, 3000)), ("two.bin", payload(8, 1000))], ["-fz"], False))

    # Duplicate and case-variant names.
    write(out, "dupes.zip", zip_entries([("Doc.xml", b"first"), ("doc.xml", b"second"), ("Doc.xml", b"third")]))

    # Method 12 (bzip2).
    write(out, "method12.zip", zip_entries([("b.txt", text(9, 500), zipfile.ZIP_BZIP2), ("c.txt", b"plain")]))

    # Only an end record.
    buf = io.BytesIO()
    zipfile.ZipFile(buf, "w").close()
    write(out, "end_only.zip", buf.getvalue())

    # Truncated after the header and name, and inside the header.
    whole = zip_entries([("t.bin", payload(10, 100))])
    write(out, "trunc_after_header.zip", whole[:30 + 5 + 10])
    write(out, "trunc_in_header.zip", whole[:15])

    # A descriptor without its signature.
    dd = infozip([("n.txt", text(11, 2000)), ("m.txt", b"more")], [], True)
    first_desc = dd.index(DESC_SIG)
    write(out, "dd_nosig.zip", dd[:first_desc] + dd[first_desc + 4:])

    # A 24-byte descriptor whose compressed size has a nonzero high half.
    z64 = bytearray(open(os.path.join(out, "zip64_dd.zip"), "rb").read())
    at = z64.index(DESC_SIG)
    z64[at + 12:at + 16] = struct.pack("<I", 1)
    write(out, "dd64_highhalf.zip", bytes(z64))

    # Truncated deflate data: the header claims half of the compressed bytes,
    # and the rest of the package is cut there.
    full = zip_entries([("d.txt", text(12, 20000))], zipfile.ZIP_DEFLATED)
    csize = struct.unpack_from("<I", full, 18)[0]
    cut = bytearray(full[:30 + 5 + csize // 2])
    struct.pack_into("<I", cut, 18, csize // 2)
    write(out, "trunc_deflate.zip", bytes(cut))

    # Bytes after the end record's comment.
    write(out, "trailing.zip", zip_entries([("x.txt", b"x" * 100)], comment=b"comment!") + b"T" * 100)

    # Interleaved parts: split(1) pieces renamed [n].piece ... [n].last.piece.
    src = payload(13, 90000)
    write(out, "pieces_src.bin", src)
    p3 = split_pieces(src, 3)
    n3 = piece_names("Documents/1/Pages/1.fpage", 3)
    write(out, "interleaved_012.zip", zip_entries(
        [(n3[0], p3[0]), ("other1.txt", b"one"), (n3[1], p3[1]), ("other2.txt", b"two"), (n3[2], p3[2])],
        zipfile.ZIP_DEFLATED))
    write(out, "interleaved_102.zip", zip_entries(
        [(n3[1], p3[1]), ("other1.txt", b"one"), (n3[0], p3[0]), (n3[2], p3[2])], zipfile.ZIP_DEFLATED))
    p20 = split_pieces(src, 20)
    n20 = piece_names("big/part.bin", 20)
    write(out, "interleaved_20.zip", zip_entries(list(zip(n20, p20)), zipfile.ZIP_STORED))
    pct = split_pieces(ct, 2)
    prels = split_pieces(rels, 3)
    nct = piece_names("[Content_Types].xml", 2)
    nrels = piece_names("_rels/.rels", 3)
    write(out, "interleaved_ct.zip", zip_entries(
        [(nrels[0], prels[0]), (nct[0], pct[0]), (nrels[1], prels[1]), (nct[1], pct[1]), (nrels[2], prels[2])],
        zipfile.ZIP_DEFLATED))
    write(out, "ct_src.xml", ct)
    write(out, "rels_src.xml", rels)
    write(out, "piece_after_part.zip", zip_entries([("ab", b"ordinary"), ("ab/[3].piece", b"piece")]))
    write(out, "piece_no_last.zip", zip_entries([("p/[0].piece", b"zero"), ("p/[1].piece", b"one")]))
    write(out, "piece_bignum.zip", zip_entries([
        ("x/[99999999999].piece", b"not a piece"),
        ("y/[1048575].last.piece", b"highest"),
        ("z/[1048576].piece", b"too high"),
    ]))
    write(out, "piece_dup.zip", zip_entries([("d/[0].piece", b"first"), ("d/[0].piece", b"again"),
                                             ("d/[1].last.piece", b"-end")]))
    write(out, "piece_case.zip", zip_entries([("m/[0].PIECE", b"upper"), ("m/[1].Last.piece", b"-last")]))

    # An empty input.
    write(out, "empty.zip", b"")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Makes the image-decoder fixtures and their independent references.

Images come from ImageMagick (convert), the libtiff tools (tiffcp), cjpeg and
JxrEncApp, or are written byte by byte here where a case needs exact tags.
The reference rows come from ImageMagick's raw output (gray:/rgb:/cmyk: at
depth 8, alpha extracted on its own), djpeg -pnm and JxrDecApp.

Writes OUTDIR/manifest.txt, one case a line:
    decoder file width height components alpha colour-ref alpha-ref|-
where the refs are files of the rows the decoder must deliver (1-bit images:
packed rows, 1 = black). Cases whose tool is missing are left out and the tool
is named in OUTDIR/missing.txt. The HD Photo formats JxrEncApp will not write
come from the make_wmp_fixtures program named by KESH_WMP_GENERATOR (jxrlib's
encoder). w_big.wdp, larger than the decoder's 1,003,520-byte re-reading
window, and its reference are made too but are not in the manifest.
Usage: make_image_fixtures.py OUTDIR [WIDTHxHEIGHT]   (the size of the generated
pictures, 45x31 unless given; the benchmark makes larger ones)"""
import os
import random
import shutil
import struct
import subprocess
import sys

OUT = sys.argv[1]
W, H = (int(v) for v in (sys.argv[2] if len(sys.argv) > 2 else "45x31").split("x"))
os.makedirs(OUT, exist_ok=True)
manifest = []
missing = set()


def path(name):
    return os.path.join(OUT, name)


def have(tool):
    if shutil.which(tool):
        return True
    missing.add(tool)
    return False


def run(*args, **kw):
    subprocess.run(list(args), check=True, stdout=kw.get("stdout", subprocess.DEVNULL), stderr=subprocess.DEVNULL)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


def im_raw(src, fmt, name, depth=8, extra=()):
    """ImageMagick's raw samples of an image."""
    run("convert", path(src), *extra, "-depth", str(depth), "-endian", "MSB", f"{fmt}:{path(name)}")
    return read(name)


def high_bytes(data):
    return data[0::2]


def pack_bits(grey, width, height):
    """8-bit grey rows to packed rows, 1 = black."""
    out = bytearray()
    for y in range(height):
        row = grey[y * width:(y + 1) * width]
        for x in range(0, width, 8):
            byte = 0
            for i in range(8):
                if x + i < width and row[x + i] < 128:
                    byte |= 0x80 >> i
            out.append(byte)
    return bytes(out)


def add(decoder, name, width, height, comps, alpha, colour, alpha_ref=None):
    write(name + ".ref", colour)
    aref = "-"
    if alpha_ref is not None:
        write(name + ".aref", alpha_ref)
        aref = name + ".aref"
    manifest.append(f"{decoder} {name} {width} {height} {comps} {1 if alpha else 0} {name}.ref {aref}")


rng = random.Random(20261217)


def noise(n):
    return bytes(rng.randrange(256) for _ in range(n))


def smooth(width, height, comps, seed):
    """A picture with gradients and a few edges: compresses like a photograph."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            for c in range(comps):
                v = (x * (3 + c) + y * (5 - c) + seed * 17 + ((x // 7 + y // 5) % 3) * 40) & 255
                out.append(v)
    return bytes(out)


# ---------------------------------------------------------------- TIFF by hand

def tiff(width, height, spp, bits, photometric, data, extra=None, colormap=None, compression=1,
         planar=1, res=None, unit=None, icc=None, big=False, sampleformat=None):
    """A one-strip TIFF with exactly the tags asked for."""
    e = ">" if big else "<"
    entries = []  # (tag, type, values)

    def tag(t, typ, values):
        entries.append((t, typ, values))
    tag(256, 4, [width])
    tag(257, 4, [height])
    tag(258, 3, [bits] * spp)
    tag(259, 3, [compression])
    tag(262, 3, [photometric])
    tag(273, 4, [0])  # patched below
    tag(277, 3, [spp])
    tag(278, 4, [height])
    tag(279, 4, [len(data)])
    if res:
        tag(282, 5, [(res[0], 1)])
        tag(283, 5, [(res[1], 1)])
    tag(284, 3, [planar])
    if unit:
        tag(296, 3, [unit])
    if colormap:
        tag(320, 3, colormap)
    if extra:
        tag(338, 3, extra)
    if sampleformat:
        tag(339, 3, [sampleformat] * spp)
    if icc:
        tag(34675, 7, list(icc))
    entries.sort()
    size = {3: 2, 4: 4, 5: 8, 7: 1}
    header = (b"MM\x00\x2a" if big else b"II\x2a\x00") + struct.pack(e + "I", 8)
    ifd_size = 2 + 12 * len(entries) + 4
    blob_at = 8 + ifd_size
    blobs = bytearray()
    ifd = bytearray(struct.pack(e + "H", len(entries)))
    strip_entry = None
    for t, typ, values in entries:
        packed = bytearray()
        for v in values:
            if typ == 3:
                packed += struct.pack(e + "H", v)
            elif typ == 4:
                packed += struct.pack(e + "I", v)
            elif typ == 5:
                packed += struct.pack(e + "II", *v)
            else:
                packed += bytes([v])
        if t == 273:
            strip_entry = len(ifd)
        ifd += struct.pack(e + "HHI", t, typ, len(values))
        if len(packed) <= 4:
            ifd += bytes(packed) + bytes(4 - len(packed))
        else:
            if len(blobs) % 2:
                blobs.append(0)
            ifd += struct.pack(e + "I", blob_at + len(blobs))
            blobs += packed
    ifd += struct.pack(e + "I", 0)
    if len(blobs) % 2:
        blobs.append(0)
    data_at = blob_at + len(blobs)
    ifd[strip_entry + 8:strip_entry + 12] = struct.pack(e + "I", data_at)
    return header + bytes(ifd) + bytes(blobs) + data


def make_tiff():
    if not have("convert"):
        return
    w, h = W, H
    rgb = smooth(w, h, 3, 1)
    grey = smooth(w, h, 1, 2)
    cmyk = smooth(w, h, 4, 3)
    a = smooth(w, h, 1, 4)
    write("src.rgb", rgb)
    write("src.gray", grey)
    write("src.cmyk", cmyk)
    rgba = bytes(b for i in range(w * h) for b in rgb[3 * i:3 * i + 3] + a[i:i + 1])
    write("src.rgba", rgba)
    size = f"{w}x{h}"

    def conv(src_fmt, src, name, *opts, depth=8):
        run("convert", "-size", size, "-depth", str(depth), f"{src_fmt}:{path(src)}", *opts, path(name))

    for name, opts in (("t_rgb8.tif", ("-compress", "none")), ("t_rgb8_lzw.tif", ("-compress", "LZW")),
                       ("t_rgb8_zip.tif", ("-compress", "Zip")), ("t_rgb8_planar.tif", ("-interlace", "Plane"))):
        conv("rgb", "src.rgb", name, *opts)
        add("tiff", name, w, h, 3, False, im_raw(name, "rgb", name + ".im"))
    conv("gray", "src.gray", "t_gray8.tif", "-compress", "none")
    add("tiff", "t_gray8.tif", w, h, 1, False, im_raw("t_gray8.tif", "gray", "t_gray8.im"))
    conv("cmyk", "src.cmyk", "t_cmyk8.tif", "-compress", "LZW")
    add("tiff", "t_cmyk8.tif", w, h, 4, False, im_raw("t_cmyk8.tif", "cmyk", "t_cmyk8.im"))
    conv("rgba", "src.rgba", "t_rgba8.tif", "-define", "tiff:alpha=unassociated")
    add("tiff", "t_rgba8.tif", w, h, 3, True, im_raw("t_rgba8.tif", "rgb", "t_rgba8.im"),
        im_raw("t_rgba8.tif", "gray", "t_rgba8.ima", extra=("-alpha", "extract")))
    conv("rgba", "src.rgba", "t_rgba8_planar.tif", "-define", "tiff:alpha=unassociated", "-interlace", "Plane")
    add("tiff", "t_rgba8_planar.tif", w, h, 3, True, im_raw("t_rgba8_planar.tif", "rgb", "t_rgba8p.im"),
        im_raw("t_rgba8_planar.tif", "gray", "t_rgba8p.ima", extra=("-alpha", "extract")))
    # 16-bit sources: the high byte of ImageMagick's 16-bit output.
    conv("rgb", "src.rgb", "t_rgb16.tif", "-depth", "16", "-evaluate", "multiply", "0.93")
    add("tiff", "t_rgb16.tif", w, h, 3, False, high_bytes(im_raw("t_rgb16.tif", "rgb", "t_rgb16.im", depth=16)))
    conv("gray", "src.gray", "t_gray16.tif", "-depth", "16", "-evaluate", "multiply", "0.77")
    add("tiff", "t_gray16.tif", w, h, 1, False, high_bytes(im_raw("t_gray16.tif", "gray", "t_gray16.im", depth=16)))
    conv("rgba", "src.rgba", "t_rgba16.tif", "-define", "tiff:alpha=unassociated", "-depth", "16",
         "-evaluate", "multiply", "0.9")
    add("tiff", "t_rgba16.tif", w, h, 3, True, high_bytes(im_raw("t_rgba16.tif", "rgb", "t_rgba16.im", depth=16)),
        high_bytes(im_raw("t_rgba16.tif", "gray", "t_rgba16.ima", depth=16, extra=("-alpha", "extract"))))
    # Low depths and bilevel.
    for bits in (2, 4):
        name = f"t_gray{bits}.tif"
        conv("gray", "src.gray", name, "-depth", str(bits))
        add("tiff", name, w, h, 1, False, im_raw(name, "gray", name + ".im"))
    for name, comp in (("t_bw_g4.tif", "Group4"), ("t_bw_g3.tif", "Fax")):
        conv("gray", "src.gray", name, "-threshold", "50%", "-type", "Bilevel", "-compress", comp)
        add("tiff", name, w, h, 1, False, pack_bits(im_raw(name, "gray", name + ".im"), w, h))
    if have("tiffcp"):
        run("tiffcp", "-c", "none", path("t_bw_g4.tif"), path("t_bw_none.tif"))
        add("tiff", "t_bw_none.tif", w, h, 1, False, pack_bits(im_raw("t_bw_none.tif", "gray", "t_bw_none.im"), w, h))
    # Palette images.
    conv("rgb", "src.rgb", "t_pal8.tif", "-colors", "200", "-type", "Palette", "-compress", "none")
    # Colour maps hold 16-bit entries: their high bytes.
    add("tiff", "t_pal8.tif", w, h, 3, False, high_bytes(im_raw("t_pal8.tif", "rgb", "t_pal8.im", depth=16)))
    conv("rgb", "src.rgb", "t_pal4.tif", "-colors", "16", "-type", "Palette", "-depth", "4")
    add("tiff", "t_pal4.tif", w, h, 3, False, high_bytes(im_raw("t_pal4.tif", "rgb", "t_pal4.im", depth=16)))
    # WhiteIsZero grey is delivered with 0 = black.
    write("t_gray8_wiz.tif", tiff(w, h, 1, 8, 0, grey))
    add("tiff", "t_gray8_wiz.tif", w, h, 1, False, im_raw("t_gray8_wiz.tif", "gray", "t_gray8_wiz.im"))
    # An embedded profile and a resolution.
    icc = "/usr/share/color/icc/colord/sRGB.icc"
    if os.path.exists(icc):
        conv("rgb", "src.rgb", "t_icc.tif", "-profile", icc, "-density", "300", "-units", "PixelsPerInch")
        with open(icc, "rb") as f:
            write("t_icc.icc", f.read())

    # Cases whose tags are written here.
    write("t_gray2_row.tif", tiff(4, 1, 1, 2, 1, bytes([0b00011011])))
    entries = [0] * 256
    pal = [(i * 37 & 255, i * 91 & 255, 255 - i) for i in range(256)]
    idx = bytes((x * 7 + y * 3) & 255 for y in range(5) for x in range(9))
    map8 = [p[0] for p in pal] + [p[1] for p in pal] + [p[2] for p in pal]
    map16 = [v * 257 for v in map8]
    write("t_map8.tif", tiff(9, 5, 1, 8, 3, idx, colormap=map8))
    write("t_map16.tif", tiff(9, 5, 1, 8, 3, idx, colormap=map16, big=True))
    write("t_map.ref", bytes(c for i in idx for c in pal[i]))
    del entries
    px = noise(6 * 3 * 4)
    write("t_rgba_unassoc.tif", tiff(6, 3, 4, 8, 2, px, extra=[2], res=(150, 150), unit=2))
    write("t_rgba_unassoc.ref", bytes(b for i in range(18) for b in px[4 * i:4 * i + 3]))
    write("t_rgba_unassoc.aref", bytes(px[4 * i + 3] for i in range(18)))
    write("t_cm_res.tif", tiff(4, 1, 1, 8, 1, bytes(4), res=(118, 118), unit=3))
    # Modified Huffman (Compression 2), one 8-pixel row: white 3, black 5.
    # Codes: white run 3 = 1000, black run 5 = 0011; row padded to a byte.
    mh = bytes([0b10000011])
    write("t_bw_rle.tif", tiff(8, 1, 1, 1, 1, mh, compression=2))
    if have("tiffcp"):
        run("tiffcp", "-c", "g4", path("t_bw_rle.tif"), path("t_bw_rle_g4.tif"))
    write("t_bad_magic.tif", b"II\x2b\x00" + bytes(40))
    write("t_1bit_rgb.tif", tiff(8, 1, 3, 1, 2, bytes(3)))
    # 3 x 2^31 bytes a row: more than one allocation may hold.
    write("t_huge_row.tif", tiff(0x80000000, 1, 3, 16, 2, bytes(64)))


make_tiff()


# ---------------------------------------------------------------- PNG

def png(width, height, depth, colour, raw_rows, extra=b"", interlace=0, bad_crc=False):
    """A PNG from unfiltered rows, chunks in order; CRCs spoilt when asked."""
    import zlib

    def chunk(kind, data):
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
        if bad_crc:
            crc ^= 0x5A5A5A5A
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    data = b"".join(b"\x00" + r for r in raw_rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    for kind, body in extra:
        out += chunk(kind, body)
    return out + chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b"")


def make_png():
    if not have("convert"):
        return
    w, h = W, H
    size = f"{w}x{h}"

    def conv(src_fmt, src, name, *opts, depth=8):
        run("convert", "-size", size, "-depth", str(depth), f"{src_fmt}:{path(src)}", *opts, path(name))

    for name, fmt, src, comps, opts in (
            ("p_rgb8.png", "rgb", "src.rgb", 3, ()),
            ("p_gray8.png", "gray", "src.gray", 1, ()),
            ("p_rgb8_interlaced.png", "rgb", "src.rgb", 3, ("-interlace", "PNG")),
            ("p_pal8.png", "rgb", "src.rgb", 3, ("-colors", "100", "-define", "png:color-type=3"))):
        conv(fmt, src, name, *opts)
        add("png", name, w, h, comps, False, im_raw(name, fmt, name + ".im"))
    for name, opts in (("p_rgba8.png", ()), ("p_rgba8_interlaced.png", ("-interlace", "PNG"))):
        conv("rgba", "src.rgba", name, *opts)
        add("png", name, w, h, 3, True, im_raw(name, "rgb", name + ".im"),
            im_raw(name, "gray", name + ".ima", extra=("-alpha", "extract")))
    conv("rgba", "src.rgba", "p_ga8.png", "-colorspace", "Gray", "-define", "png:color-type=4")
    add("png", "p_ga8.png", w, h, 1, True, im_raw("p_ga8.png", "gray", "p_ga8.im"),
        im_raw("p_ga8.png", "gray", "p_ga8.ima", extra=("-alpha", "extract")))
    conv("rgb", "src.rgb", "p_rgb16.png", "-depth", "16", "-evaluate", "multiply", "0.93")
    add("png", "p_rgb16.png", w, h, 3, False, high_bytes(im_raw("p_rgb16.png", "rgb", "p_rgb16.im", depth=16)))
    conv("rgba", "src.rgba", "p_rgba16.png", "-depth", "16", "-evaluate", "multiply", "0.9")
    add("png", "p_rgba16.png", w, h, 3, True, high_bytes(im_raw("p_rgba16.png", "rgb", "p_rgba16.im", depth=16)),
        high_bytes(im_raw("p_rgba16.png", "gray", "p_rgba16.ima", depth=16, extra=("-alpha", "extract"))))
    for bits in (1, 2, 4):
        name = f"p_gray{bits}.png"
        conv("gray", "src.gray", name, "-depth", str(bits), "-define", "png:color-type=0",
             "-define", f"png:bit-depth={bits}")
        add("png", name, w, h, 1, False, im_raw(name, "gray", name + ".im"))
    # Palette with transparent entries, and grey with a tRNS key.
    grey = read("src.gray")
    pal = bytes(v for i in range(16) for v in (i * 16, 255 - i * 16, (i * 40) & 255))
    trns = bytes(i * 17 for i in range(16))
    idx = [bytes((x + y) % 16 for x in range(w)) for y in range(h)]
    write("p_pal_trns.png", png(w, h, 8, 3, idx, extra=[(b"PLTE", pal), (b"tRNS", trns)]))
    add("png", "p_pal_trns.png", w, h, 3, True, b"".join(pal[3 * i:3 * i + 3] for r in idx for i in r),
        bytes(trns[i] for r in idx for i in r))
    rows = [grey[y * w:(y + 1) * w] for y in range(h)]
    key = grey[5]
    write("p_gray_key.png", png(w, h, 8, 0, rows, extra=[(b"tRNS", struct.pack(">H", key))]))
    add("png", "p_gray_key.png", w, h, 1, True, grey, bytes(0 if v == key else 255 for v in grey))
    # Cases of the table.
    write("p_gray2_row.png", png(4, 1, 2, 0, [bytes([0b00011011])]))
    write("p_bad_crc.png", png(w, h, 8, 0, rows, bad_crc=True))
    write("p_bad_crc.ref", grey)
    write("p_bad_type.png", png(4, 1, 8, 5, [bytes(4)]))


make_png()


# ---------------------------------------------------------------- JPEG

def pnm_pixels(data):
    """The samples of a binary PGM/PPM."""
    fields, at = [], 2
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    return data[at + 1:]


def segments(jpeg):
    """SOI, then (marker, whole segment bytes) up to SOS, then the rest."""
    out, at = [], 2
    while True:
        marker = jpeg[at + 1]
        if marker == 0xDA:
            return jpeg[:2], out, jpeg[at:]
        length = struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        out.append((marker, jpeg[at:at + 2 + length]))
        at += 2 + length


def rebuild(jpeg, keep=lambda m: True, insert=()):
    soi, segs, rest = segments(jpeg)
    body = b"".join(seg for m, seg in segs if keep(m))
    return soi + b"".join(insert) + body + rest


def app(n, payload):
    return bytes([0xFF, 0xE0 + n]) + struct.pack(">H", len(payload) + 2) + payload


def exif(big, xres, unit):
    e = ">" if big else "<"
    entries = [(282, 5, 1, 0), (283, 5, 1, 0), (296, 3, 1, unit)]
    ifd_at = 8
    values_at = ifd_at + 2 + 12 * len(entries) + 4
    out = (b"MM" if big else b"II") + struct.pack(e + "HI", 42, ifd_at)
    ifd = struct.pack(e + "H", len(entries))
    for i, (tag, typ, count, value) in enumerate(entries):
        if typ == 5:
            ifd += struct.pack(e + "HHII", tag, typ, count, values_at + 8 * i)
        else:
            ifd += struct.pack(e + "HHI", tag, typ, count) + struct.pack(e + "H", value) + b"\0\0"
    ifd += struct.pack(e + "I", 0)
    values = struct.pack(e + "II", xres, 1) * 2
    return app(1, b"Exif\0\0" + out + ifd + values)


def make_jpeg():
    if not (have("cjpeg") and have("djpeg")):
        return
    w, h = W, H
    rgb, grey = read("src.rgb"), read("src.gray")
    write("src.ppm", f"P6 {w} {h} 255\n".encode() + rgb)
    write("src.pgm", f"P5 {w} {h} 255\n".encode() + grey)
    for name, src, opts, comps in (("j_rgb.jpg", "src.ppm", (), 3), ("j_gray.jpg", "src.pgm", (), 1),
                                   ("j_rgb_prog.jpg", "src.ppm", ("-progressive",), 3),
                                   ("j_rgb_restart.jpg", "src.ppm", ("-restart", "1", "-sample", "2x2"), 3),
                                   ("j_rgb_444.jpg", "src.ppm", ("-sample", "1x1", "-quality", "95"), 3)):
        with open(path(name), "wb") as f:
            subprocess.run(["cjpeg", *opts, path(src)], check=True, stdout=f)
        ref = subprocess.run(["djpeg", "-pnm", path(name)], check=True, stdout=subprocess.PIPE).stdout
        add("jpeg", name, w, h, comps, False, pnm_pixels(ref))
    if have("convert"):
        run("convert", "-size", f"{w}x{h}", "-depth", "8", f"cmyk:{path('src.cmyk')}", path("j_cmyk_adobe.jpg"))
        add("jpeg", "j_cmyk_adobe.jpg", w, h, 4, False, im_raw("j_cmyk_adobe.jpg", "cmyk", "j_cmyk_adobe.im"))
        # The same coded samples as CMYK (Adobe transform 0) with and without
        # the Adobe marker: one must come out as the other's complement.
        soi, segs, rest = segments(read("j_cmyk_adobe.jpg"))
        plain = [seg for m, seg in segs if m != 0xEE]
        adobe = [bytearray(seg) for m, seg in segs if m == 0xEE][0]
        adobe[-1] = 0
        write("j_cmyk_adobe0.jpg", soi + bytes(adobe) + b"".join(plain) + rest)
        write("j_cmyk_plain.jpg", soi + b"".join(plain) + rest)
    base = read("j_rgb.jpg")
    # An ICC profile in three APP2 markers, stored out of order; one missing.
    profile = bytes(range(256)) * 7 + b"profile-end"
    parts = [profile[:600], profile[600:1500], profile[1500:]]
    markers = [app(2, b"ICC_PROFILE\0" + bytes([i + 1, 3]) + p) for i, p in enumerate(parts)]
    write("j_icc.icc", profile)
    write("j_icc3.jpg", rebuild(base, insert=(markers[1], markers[2], markers[0])))
    write("j_icc_missing.jpg", rebuild(base, insert=(markers[2], markers[0])))
    # Exif resolution without JFIF, and JFIF with a bad density unit.
    no_jfif = rebuild(base, keep=lambda m: m != 0xE0)
    write("j_exif_300in.jpg", rebuild(no_jfif, insert=(exif(True, 300, 2),)))
    write("j_exif_118cm.jpg", rebuild(no_jfif, insert=(exif(False, 118, 3),)))
    write("j_exif_unit1.jpg", rebuild(no_jfif, insert=(exif(True, 300, 1),)))
    soi, segs, rest = segments(base)
    jfif = bytearray(segs[0][1])
    jfif[11] = 3  # density unit
    write("j_jfif_unit3.jpg", soi + bytes(jfif) + b"".join(seg for m, seg in segs[1:]) + rest)
    write("j_truncated.jpg", base[:len(base) * 3 // 5])
    # A progressive image whose frame header claims 65000 x 20000 pixels: its
    # coefficients would need gigabytes before the first row.
    prog = bytearray(read("j_rgb_prog.jpg"))
    sof = prog.find(b"\xff\xc2")
    prog[sof + 5:sof + 9] = struct.pack(">HH", 20000, 65000)
    write("j_prog_huge.jpg", bytes(prog))
    # A rational of 2^29 entries: 8 x count is 2^32, outside the block.
    tiff_hdr = b"MM" + struct.pack(">HI", 42, 8)
    wrap = tiff_hdr + struct.pack(">H", 1) + struct.pack(">HHII", 282, 5, 0x20000000, 26) + struct.pack(">I", 0)
    write("j_exif_wrap.jpg", rebuild(no_jfif, insert=(app(1, b"Exif\0\0" + wrap + struct.pack(">II", 300, 1)),)))
    # A directory whose next directory is itself, then an Exif sub-directory
    # pointing back at it.
    loop = tiff_hdr + struct.pack(">H", 2) + struct.pack(">HHIHH", 296, 3, 1, 2, 0) + \
        struct.pack(">HHII", 34665, 4, 1, 8) + struct.pack(">I", 8)
    write("j_exif_loop.jpg", rebuild(no_jfif, insert=(app(1, b"Exif\0\0" + loop),)))
    write("j_xmp.jpg", rebuild(base, insert=(app(1, b"http://ns.adobe.com/xap/1.0/\0<x/>"),)))


make_jpeg()


# ---------------------------------------------------------------- HD Photo

def tiff_samples(data):
    """Samples of an uncompressed TIFF: (bits, samples per pixel, format, bytes, little-endian)."""
    little = data[:2] == b"II"
    e = "<" if little else ">"
    at = struct.unpack(e + "I", data[4:8])[0]
    n = struct.unpack(e + "H", data[at:at + 2])[0]
    tags = {}
    for i in range(n):
        t, typ, count, value = struct.unpack(e + "HHII", data[at + 2 + 12 * i:at + 14 + 12 * i])
        size = {3: 2, 4: 4}.get(typ, 1)
        if typ == 3 and count == 1:
            value = struct.unpack(e + "H", data[at + 10 + 12 * i:at + 12 + 12 * i])[0]
        if size * count > 4:
            fmt = e + ("H" if typ == 3 else "I") * count
            tags[t] = list(struct.unpack(fmt, data[value:value + size * count]))
        else:
            tags[t] = [value] if count == 1 else None
    offsets, counts = tags[273], tags[279]
    body = b"".join(data[o:o + c] for o, c in zip(offsets, counts))
    bits = tags[258][0]
    return bits, tags.get(277, [1])[0], tags.get(339, [1])[0], body, e


def unit(v):
    if not v > 0:
        return 0
    return 255 if v >= 1 else int(v * 255)


def wmp_reference(jxr, fmt, comps, alpha, stride=None):
    """JxrDecApp's samples in the format itself, narrowed as the decoder must
    (stride: samples a pixel, when not the TIFF's count)."""
    out = path(jxr + ".dec.tif")
    run("JxrDecApp", "-i", path(jxr), "-o", out, "-c", str(fmt))
    bits, spp, sf, body, e = tiff_samples(read(jxr + ".dec.tif"))
    spp = stride or spp
    count = len(body) * 8 // bits
    if bits == 8:
        v = list(body)
    elif sf == 3:
        v = [unit(x) for x in struct.unpack(e + ("e" if bits == 16 else "f") * count, body)]
    elif sf == 2:
        raw = struct.unpack(e + ("h" if bits == 16 else "i") * count, body)
        v = [unit(x / (8192.0 if bits == 16 else 16777216.0)) for x in raw]
    else:
        v = [x >> 8 for x in struct.unpack(e + "H" * count, body)]
    colour, alphas = bytearray(), bytearray()
    for i in range(0, len(v) - spp + 1, spp):
        colour += bytes(v[i:i + comps])
        if alpha:
            alphas.append(v[i + spp - 1])
    return bytes(colour), bytes(alphas) if alpha else None


def make_wmp():
    if not (have("JxrEncApp") and have("JxrDecApp")):
        return
    w, h = W, H
    rgb, grey = read("src.rgb"), read("src.gray")
    write("w_grey.pgm", f"P5\n{w} {h}\n255\n".encode() + grey)
    write("w_rgb.ppm", f"P6\n{w} {h}\n255\n".encode() + rgb)
    write("w_rgb16.ppm", f"P6\n{w} {h}\n65535\n".encode() + bytes(b for v in rgb for b in (v, (v * 7) & 255)))
    write("w_grey16.pgm", f"P5\n{w} {h}\n65535\n".encode() + bytes(b for v in grey for b in (v, (v * 5) & 255)))
    rng = random.Random(7)

    def vals(n):
        return [rng.uniform(-0.2, 1.3) for _ in range(n)]

    def pack(fmt, values):
        return b"".join(struct.pack("<" + fmt, v) for v in values)
    n = w * h
    tiffs = {
        4: (tiff(w, h, 1, 16, 1, pack("h", [int(v * 8192) for v in vals(n)]), sampleformat=2), 1, False),
        5: (tiff(w, h, 1, 16, 1, pack("e", vals(n)), sampleformat=3), 1, False),
        7: (tiff(w, h, 1, 32, 1, pack("i", [int(v * (1 << 24)) for v in vals(n)]), sampleformat=2), 1, False),
        8: (tiff(w, h, 1, 32, 1, pack("f", vals(n)), sampleformat=3), 1, False),
        11: (tiff(w, h, 3, 16, 2, pack("h", [int(v * 8192) for v in vals(3 * n)]), sampleformat=2), 3, False),
        12: (tiff(w, h, 3, 16, 2, pack("e", vals(3 * n)), sampleformat=3), 3, False),
        14: (tiff(w, h, 3, 32, 2, pack("i", [int(v * (1 << 24)) for v in vals(3 * n)]), sampleformat=2), 3, False),
        22: (tiff(w, h, 4, 8, 2, noise(4 * n), extra=[2]), 3, True),
        23: (tiff(w, h, 4, 16, 2, noise(8 * n), extra=[2]), 3, True),
        25: (tiff(w, h, 4, 16, 2, pack("e", vals(4 * n)), sampleformat=3, extra=[2]), 3, True),
        28: (tiff(w, h, 4, 32, 2, pack("f", vals(4 * n)), sampleformat=3, extra=[2]), 3, True),
        32: (tiff(w, h, 5, 8, 5, noise(5 * n), extra=[2]), 4, True),
    }
    cases = [(2, "w_grey.pgm", 1, False), (3, "w_grey16.pgm", 1, False), (9, "w_rgb.ppm", 3, False),
             (10, "w_rgb16.ppm", 3, False)]
    for fmt, (data, comps, alpha) in tiffs.items():
        write(f"w_in{fmt}.tif", data)
        cases.append((fmt, f"w_in{fmt}.tif", comps, alpha))
    for fmt, src, comps, alpha in cases:
        name = f"w_{fmt}.wdp"
        subprocess.run(["JxrEncApp", "-i", path(src), "-o", path(name), "-c", str(fmt)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(path(name)) or os.path.getsize(path(name)) == 0:
            continue
        colour, alphas = wmp_reference(name, fmt, comps, alpha)
        add("wmp", name, w, h, comps, alpha, colour, alphas)
    # Blue-green-red order, and black and white (1 = black after decoding).
    subprocess.run(["JxrEncApp", "-i", path("w_rgb.ppm"), "-o", path("w_0.wdp"), "-c", "0"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if os.path.exists(path("w_0.wdp")):
        run("JxrDecApp", "-i", path("w_0.wdp"), "-o", path("w_0.pnm"), "-c", "9")
        add("wmp", "w_0.wdp", w, h, 3, False, pnm_pixels(read("w_0.pnm")))
    bw = bytes(rng.randrange(256) for _ in range((w + 7) // 8 * h))
    write("w_in1.tif", tiff(w, h, 1, 1, 0, bw))
    subprocess.run(["JxrEncApp", "-i", path("w_in1.tif"), "-o", path("w_1.wdp"), "-c", "1"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if os.path.exists(path("w_1.wdp")):
        # JxrDecApp writes BlackIsZero rows: the decoder's have 1 = black.
        run("JxrDecApp", "-i", path("w_1.wdp"), "-o", path("w_1.dec.tif"), "-c", "1")
        body = tiff_samples(read("w_1.dec.tif"))[3]
        add("wmp", "w_1.wdp", w, h, 1, False, bytes(255 - b for b in body))


make_wmp()


def rgbe_reference(data):
    """32-bit RGBE samples: each of red, green and blue is mantissa x
    2^(exponent - 128) / 256 in 0..1, times 255; exponent 0 is black."""
    out = bytearray()
    for i in range(0, len(data) - 3, 4):
        e = data[i + 3]
        out += bytes(0 if e == 0 else unit(m * 2.0 ** (e - 128) / 256) for m in data[i:i + 3])
    return bytes(out)


def make_wmp_generated():
    """Formats JxrEncApp will not write, through jxrlib's encoder (lossless for
    integers). References: JxrDecApp's TIFF samples for float RGB and RGBE;
    for the integer formats (5-5-5, 5-6-5, 10-10-10, CMYK), whose samples
    JxrDecApp does not write faithfully (CMYK not at all, the packed RGB
    formats shifted by a row at odd widths), the encoder's input through the
    conversions, once JxrDecApp has shown on a 24-bit RGB part made the same
    way that the encoding is lossless."""
    generator = os.environ.get("KESH_WMP_GENERATOR", "")
    if not generator or not os.path.exists(generator):
        missing.add("make_wmp_fixtures")
        return
    if not have("JxrDecApp"):
        return
    lines = subprocess.run([generator, OUT, str(W), str(H)], capture_output=True, text=True).stdout.split("\n")
    made = {int(line.split()[0]) for line in lines if line.endswith(" ok")}
    lossless = False
    if 9 in made:
        run("JxrDecApp", "-i", path("w_gen9.wdp"), "-o", path("w_gen9.pnm"), "-c", "9")
        lossless = pnm_pixels(read("w_gen9.pnm")) == read("w_gen9.in")
    if 15 in made:
        # Four floats a pixel, the fourth unused, though the TIFF says three samples.
        colour, _ = wmp_reference("w_15.wdp", 15, 3, False, stride=4)
        add("wmp", "w_15.wdp", W, H, 3, False, colour)
    if 16 in made:
        run("JxrDecApp", "-i", path("w_16.wdp"), "-o", path("w_16.dec.tif"), "-c", "16")
        bits, spp, _, body, _ = tiff_samples(read("w_16.dec.tif"))
        if bits == 8 and spp == 4:
            add("wmp", "w_16.wdp", W, H, 3, False, rgbe_reference(body))
    if not lossless:
        missing.add("lossless jxrlib encoding")
        return
    # Red in the high bits; 5-bit fields shifted left by 3, 6-bit by 2, the
    # top 8 bits of 10-bit ones.
    fields = {29: (2, ((10, 5, 3), (5, 5, 3), (0, 5, 3))), 30: (2, ((11, 5, 3), (5, 6, 2), (0, 5, 3))),
              31: (4, ((20, 10, -2), (10, 10, -2), (0, 10, -2)))}
    for fmt, (size, layout) in fields.items():
        if fmt not in made:
            continue
        data = read(f"w_{fmt}.in")
        colour = bytearray()
        for i in range(0, len(data), size):
            v = int.from_bytes(data[i:i + size], "little")
            for at, bits, shift in layout:
                f = (v >> at) & ((1 << bits) - 1)
                colour.append(f << shift if shift >= 0 else f >> -shift)
        add("wmp", f"w_{fmt}.wdp", W, H, 3, False, bytes(colour))
    if 17 in made:
        add("wmp", "w_17.wdp", W, H, 4, False, read("w_17.in"))
    if 18 in made:
        add("wmp", "w_18.wdp", W, H, 4, False, read("w_18.in")[1::2])  # little-endian: the high bytes
    if 33 in made:
        samples = read("w_33.in")[1::2]
        colour = b"".join(samples[i:i + 4] for i in range(0, len(samples), 5))
        add("wmp", "w_33.wdp", W, H, 4, True, colour, samples[4::5])


make_wmp_generated()


def make_wmp_big():
    """A lossless noise picture whose part is larger than the 1,003,520-byte
    window, with JxrDecApp's rows."""
    if not (have("JxrEncApp") and have("JxrDecApp")):
        return
    w, h = 640, 560
    rng = random.Random(11)
    write("w_big.ppm", f"P6\n{w} {h}\n255\n".encode() + bytes(rng.randrange(256) for _ in range(3 * w * h)))
    run("JxrEncApp", "-i", path("w_big.ppm"), "-o", path("w_big.wdp"), "-c", "9")
    run("JxrDecApp", "-i", path("w_big.wdp"), "-o", path("w_big.pnm"), "-c", "9")
    write("w_big.wdp.ref", pnm_pixels(read("w_big.pnm")))


make_wmp_big()

with open(path("manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
with open(path("missing.txt"), "w") as f:
    f.write(" ".join(sorted(missing)))

#!/usr/bin/env python3
"""A whole page through the pipeline host: a generated FixedPage of filled
rectangles, without any print ticket, runs through keshticket and keshraster
to the test output filter at 600 dpi. The ink must cover exactly the
rectangles' pixel ranges, offset by the printable margins (the FixedPage is
the paper when no ticket names a media size), and mutool's own rendering of
the same page, thresholded at half, may differ only along the edges.

Usage: whole_page_test.py KESHPIPE KESHTICKET KESHRASTER TESTOUTPUT CODE [opaque]
("opaque": the page carries the driver's Opaque flag, so it has no transparency)
"""

import os
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "xps"))
from make_job_fixtures import XPS, R_FIXEDREP, content_types, rels  # noqa: E402

DPI = 600
SCALE = DPI / 96          # device pixels per FixedPage unit
MARGIN = 100              # the output filter's default margins, in pixels
PAGE = (192, 288)         # 2 x 3 inches

# Rectangles in FixedPage units. Those on whole pixels (multiples of 0.16)
# have exact pixel ranges; the last has edges inside pixels. One reaches
# past the printable area at the top left corner, one past the bottom right
# (the device's last row and column).
EXACT = [(32, 32, 80, 64), (96.16, 100, 160, 200.32), (8, 8, 40, 30.08), (150.08, 250.08, 200, 290)]
FRACTIONAL = [(100.05, 220.3, 170.7, 235.33)]
TICKET_FILTER = "{9FB8445D-0501-4253-AFE2-65D4176333D9}"
RASTER_FILTER = "{93474517-1F6E-470C-B885-7CD163B64763}"
TEST_FILTER = "{A1B2C3D4-0005-4E5F-8A9B-0C1D2E3F4051}"


OPAQUE = (' xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
          'xmlns:k="http://schemas.kesh-driver.org/printing/2026/keywordsignorable" mc:Ignorable="k" k:Opaque="true"')


def write_package(path, opaque=False):
    body = "".join(f'<Path Data="M {x0},{y0} L {x1},{y0} {x1},{y1} {x0},{y1} Z" Fill="#FF000000"/>'
                   for x0, y0, x1, y1 in EXACT + FRACTIONAL)
    flag = OPAQUE if opaque else ""
    page = f'<FixedPage Width="{PAGE[0]}" Height="{PAGE[1]}" xmlns="{XPS}"{flag} xml:lang="en-US">{body}</FixedPage>'
    files = [("[Content_Types].xml", content_types()),
             ("_rels/.rels", rels([(R_FIXEDREP, "/FixedDocumentSequence.fdseq")])),
             ("FixedDocumentSequence.fdseq", f'<FixedDocumentSequence xmlns="{XPS}"><DocumentReference '
                                             'Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>'),
             ("Documents/1/FixedDocument.fdoc",
              f'<FixedDocument xmlns="{XPS}"><PageContent Source="Pages/1.fpage"/></FixedDocument>'),
             ("Documents/1/Pages/1.fpage", page)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(name, data)


def read_image(path):
    """Width, height and rows of ink flags (1 = ink) of a PBM, PGM or PAM."""
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:2]
    if magic == b"P7":
        end = data.index(b"ENDHDR\n") + 7
        fields = dict(line.split(b" ", 1) for line in data[3:end - 7].split(b"\n") if b" " in line)
        w, h, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
        pixels = data[end:]
        # Ink is dark: the green sample below half.
        dark = bytes(1 if v < 128 else 0 for v in range(256))
        rows = [pixels[y * w * depth + 1:(y + 1) * w * depth:depth].translate(dark) for y in range(h)]
        return w, h, rows
    tokens = data.split(maxsplit=4 if magic == b"P5" else 3)
    w, h = int(tokens[1]), int(tokens[2])
    if magic == b"P5":
        pixels = tokens[4]
        dark = bytes(1 if v < 128 else 0 for v in range(256))
        return w, h, [pixels[y * w:(y + 1) * w].translate(dark) for y in range(h)]
    if magic == b"P4":
        pixels = tokens[3]
        stride = (w + 7) // 8
        rows = []
        for y in range(h):
            bits = bin(int.from_bytes(pixels[y * stride:(y + 1) * stride], "big") | (1 << (8 * stride)))[3:]
            rows.append(bytes(int(b) for b in bits[:w]))
        return w, h, rows
    raise ValueError(f"{path}: unknown image kind {magic!r}")


def pixel_range(a, b, limit):
    """The pixels whose centres lie in [a, b) device units, inside [0, limit)."""
    first = max(0, int(-(-(a - 0.5) // 1)))
    last = min(limit, int(-(-(b - 0.5) // 1)))
    return first, last


def user_ticket(width, height):
    """A per-user ticket naming a media of the given size in micrometres."""
    value = lambda v: f'<psf:Value xsi:type="xsd:integer">{v}</psf:Value>'
    return ('<?xml version="1.0" encoding="UTF-8"?><psf:PrintTicket version="1" '
            'xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" '
            'xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">'
            '<psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:CustomMediaSize">'
            f'<psf:ScoredProperty name="psk:MediaSizeWidth">{value(width)}</psf:ScoredProperty>'
            f'<psf:ScoredProperty name="psk:MediaSizeHeight">{value(height)}</psf:ScoredProperty>'
            '</psf:Option></psf:Feature></psf:PrintTicket>')


def recorded_ink(folder, code, width, height):
    """The page's ink rows from the test output filter's event recording, or a
    failure text: the events in order, the bands' bytes read back."""
    with open(os.path.join(folder, "events.txt")) as f:
        events = f.read().split("\n")[:-1]
    head = ["job-start", "document-start 1 rects", f"page-start {code} {width} {height} 600 0 0"]
    tail = ["page-end", "document-end", "job-end"]
    if events[:3] != head or events[-3:] != tail:
        return f"recording: unexpected events {events[:3]} ... {events[-3:]}"
    rows = []
    for line in events[3:-3]:
        kind, first, lines, stride, name = line.split()[:5]
        first, lines, stride = int(first), int(lines), int(stride)
        if kind != "band" or first != len(rows):
            return f"recording: unexpected event '{line}' after {len(rows)} rows"
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        for y in range(lines):
            row = data[y * stride:(y + 1) * stride]
            if code == "64":
                # 32-bit little-endian words, the first pixel in the top bit.
                words = b"".join(row[i:i + 4][::-1] for i in range(0, len(row), 4))
                bits = bin(int.from_bytes(words, "big") | (1 << (8 * len(words))))[3:]
                rows.append(bytes(int(b) for b in bits[:width]))
            else:
                dark = bytes(1 if v < 128 else 0 for v in range(256))
                rows.append(row[1:3 * width:3].translate(dark))
    if len(rows) != height:
        return f"recording: {len(rows)} rows, expected {height}"
    return rows


def run_pipeline(work, name, keshpipe, filters, code, ticket):
    """Runs one job; answers the page's ink rows, or a failure text."""
    package = os.path.join(work, "rects.xps")
    folder = os.path.join(work, name)
    os.makedirs(os.path.join(folder, "printer"))
    os.makedirs(os.path.join(folder, "pages"))
    chain = os.path.join(folder, "chain.conf")
    with open(chain, "w") as f:
        f.writelines(f"{library} {clsid} {kind} {kind}\n" for library, clsid, kind in filters)
    os.makedirs(os.path.join(folder, "recording"))
    env = dict(os.environ, KESH_TIME_SCALE="0", KESH_TESTOUTPUT_CODE=code,
               KESH_TESTOUTPUT_DIR=os.path.join(folder, "pages"), KESH_TESTOUTPUT_RECORD=os.path.join(folder, "recording"))
    log = os.path.join(folder, "job.log")
    command = [keshpipe, "--pipeline", chain, "--printer", os.path.join(folder, "printer"), "--job-id", "1",
               "--document-name", "rects", "--out", log]
    if ticket:
        with open(os.path.join(folder, "user.xml"), "w") as f:
            f.write(ticket)
        command += ["--user-ticket", os.path.join(folder, "user.xml")]
    run = subprocess.run(command + [package], env=env, capture_output=True, text=True)
    if run.returncode != 0:
        return f"{name}: keshpipe failed with {run.returncode}\n{run.stderr}"
    with open(log) as f:
        events = f.read()
    width, height = round(PAGE[0] * SCALE - 2 * MARGIN), round(PAGE[1] * SCALE - 2 * MARGIN)
    padded = (width + 31) // 32 * 32
    want = f"page 1 code {code} {padded}x{height} "
    if want not in events or "OnPageEnd 0x00000000" not in events:
        return f"{name}: expected a page starting with '{want}' that ends with S_OK\n{events}"
    pages = os.path.join(folder, "pages")
    names = [n for n in os.listdir(pages) if n.startswith("page1-plane0.")]
    if len(names) != 1:
        return f"{name}: no page written: {os.listdir(pages)}"
    w, h, ink = read_image(os.path.join(pages, names[0]))
    if (w, h) != (padded, height):
        return f"{name}: page is {w}x{h}, expected {padded}x{height}"
    # The recording holds the same page.
    recorded = recorded_ink(os.path.join(folder, "recording"), code, w, h)
    if isinstance(recorded, str):
        return f"{name}: {recorded}"
    if recorded != ink:
        return f"{name}: the recorded bands differ from the page written"
    return ink


def main():
    keshpipe, keshticket, keshraster, testoutput = (os.path.abspath(p) for p in sys.argv[1:5])
    code = sys.argv[5]
    opaque = sys.argv[6:7] == ["opaque"]
    failures = []
    width, height = round(PAGE[0] * SCALE - 2 * MARGIN), round(PAGE[1] * SCALE - 2 * MARGIN)
    w, h = (width + 31) // 32 * 32, height

    # The expected ink, and the pixels next to an edge inside a pixel.
    expected = [bytearray(w) for _ in range(h)]
    edge = [bytearray(w) for _ in range(h)]
    for x0, y0, x1, y1 in EXACT + FRACTIONAL:
        # The device is as wide as its rows: drawing reaches the pad columns.
        fx, lx = pixel_range(x0 * SCALE - MARGIN, x1 * SCALE - MARGIN, w)
        fy, ly = pixel_range(y0 * SCALE - MARGIN, y1 * SCALE - MARGIN, height)
        for y in range(fy, ly):
            expected[y][fx:lx] = b"\x01" * (lx - fx)
        if (x0, y0, x1, y1) in FRACTIONAL:
            for y in range(max(0, fy - 1), min(h, ly + 1)):
                for x in (fx - 1, fx, lx - 1, lx):
                    if 0 <= x < w:
                        edge[y][x] = 1
                if y in (fy - 1, fy, ly - 1, ly):
                    edge[y][max(0, fx - 1):min(w, lx + 1)] = b"\x01" * (min(w, lx + 1) - max(0, fx - 1))

    def compare(name, rows):
        bad = 0
        for y in range(h):
            got = rows(y)
            if got == bytes(expected[y]):
                continue
            for x in range(w):
                if got[x] != expected[y][x] and not edge[y][x]:
                    if bad < 5:
                        failures.append(f"{name}: pixel ({x}, {y}) is {got[x]}, expected {expected[y][x]}")
                    bad += 1
        if bad:
            failures.append(f"{name}: {bad} pixels differ away from the edges")

    with tempfile.TemporaryDirectory() as work:
        package = os.path.join(work, "rects.xps")
        write_package(package, opaque)
        micrometres = [round(v * 25400 / 96) for v in PAGE]
        runs = [
            # As the spooler runs a job: the user's ticket names the paper.
            ("ticket", [(keshticket, TICKET_FILTER, "xps"), (keshraster, RASTER_FILTER, "stream"),
                        (testoutput, TEST_FILTER, "stream")], user_ticket(*micrometres)),
            # No ticket anywhere: the FixedPage is the paper.
            ("no-ticket", [(keshraster, RASTER_FILTER, "stream"), (testoutput, TEST_FILTER, "stream")], None),
        ]
        for name, filters, ticket in runs:
            ink = run_pipeline(work, name, keshpipe, filters, code, ticket)
            if isinstance(ink, str):
                failures.append(ink)
                continue
            # Exact rectangles exactly; the fractional one within its edges.
            compare(name, lambda y: ink[y])

        # mutool's rendering of the whole FixedPage, moved by the margins.
        ref = os.path.join(work, "mutool.pgm")
        subprocess.run(["mutool", "draw", "-q", "-r", str(DPI), "-c", "gray", "-o", ref, package], check=True)
        mw, mh, mink = read_image(ref)
        if (mw, mh) != (round(PAGE[0] * SCALE), round(PAGE[1] * SCALE)):
            failures.append(f"mutool page is {mw}x{mh}")
        else:
            compare("mutool", lambda y: mink[y + MARGIN][MARGIN:MARGIN + w])
    for line in failures:
        print(line)
    print(f"{'FAILED' if failures else 'passed'}: code {code}, {width}x{height} pixels, runs: ticket, no-ticket, mutool")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

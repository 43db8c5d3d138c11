#!/usr/bin/env python3
"""Timed pipeline runs: keshpipe with keshticket, keshraster and the test
output filter, at time scale 0 and 600 dpi, over a package and over a
generated 20-page package. Reports pages per second and the peak resident
memory (GNU time).

Usage: pipe_run.py BUILD_DIR [CODE] [PACKAGE ...]
BUILD_DIR is a build with the test tree (the test output filter), e.g.
build/release configured with -DCMAKE_BUILD_TYPE=Release. CODE is the output
colour-format code (default 2: 24-bit RGB).
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "core", "xps"))
from make_job_fixtures import XPS, R_FIXEDREP, content_types, rels  # noqa: E402

FILTERS = [("filters/ticket/keshticket.dll", "{9FB8445D-0501-4253-AFE2-65D4176333D9}", "xps"),
           ("filters/render/keshraster.dll", "{93474517-1F6E-470C-B885-7CD163B64763}", "stream"),
           ("tests/filters/render/filters/testoutput.dll", "{A1B2C3D4-0005-4E5F-8A9B-0C1D2E3F4051}", "stream")]
TICKET = ('<?xml version="1.0" encoding="UTF-8"?><psf:PrintTicket version="1" '
          'xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" '
          'xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords" '
          'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">'
          '<psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:ISOA4">'
          '<psf:ScoredProperty name="psk:MediaSizeWidth"><psf:Value xsi:type="xsd:integer">210000</psf:Value>'
          '</psf:ScoredProperty><psf:ScoredProperty name="psk:MediaSizeHeight"><psf:Value xsi:type="xsd:integer">'
          '297000</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature></psf:PrintTicket>')


def generated(path, pages=20):
    """Letter pages of 40 filled rectangles and a triangle each."""
    def body(n):
        shapes = []
        for i in range(40):
            x, y = 40 + (i * 37 + n * 11) % 700, 40 + (i * 53 + n * 7) % 950
            shapes.append(f'<Path Data="M {x},{y} L {x + 60},{y} {x + 60},{y + 30} {x},{y + 30} Z" '
                          f'Fill="#FF{(i * 40) % 256:02X}{(n * 12) % 256:02X}80"/>')
        shapes.append(f'<Path Data="M 100,900 L 700,900 400,{300 + n * 10} Z" Fill="#FF000000"/>')
        return "".join(shapes)
    refs = "".join(f'<PageContent Source="Pages/{n}.fpage"/>' for n in range(1, pages + 1))
    files = [("[Content_Types].xml", content_types()),
             ("_rels/.rels", rels([(R_FIXEDREP, "/FixedDocumentSequence.fdseq")])),
             ("FixedDocumentSequence.fdseq", f'<FixedDocumentSequence xmlns="{XPS}"><DocumentReference '
                                             'Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>'),
             ("Documents/1/FixedDocument.fdoc", f'<FixedDocument xmlns="{XPS}">{refs}</FixedDocument>')]
    for n in range(1, pages + 1):
        files.append((f"Documents/1/Pages/{n}.fpage", f'<FixedPage Width="816" Height="1056" xmlns="{XPS}" '
                                                      f'xml:lang="en-US">{body(n)}</FixedPage>'))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(name, data)


def run(build, work, package, code):
    chain = os.path.join(work, "chain.conf")
    with open(chain, "w") as f:
        f.writelines(f"{os.path.join(build, lib)} {clsid} {kind} {kind}\n" for lib, clsid, kind in FILTERS)
    ticket = os.path.join(work, "user.xml")
    with open(ticket, "w") as f:
        f.write(TICKET)
    printer = os.path.join(work, "printer")
    os.makedirs(printer, exist_ok=True)
    log = os.path.join(work, "job.log")
    env = dict(os.environ, KESH_TIME_SCALE="0", KESH_TESTOUTPUT_CODE=str(code))
    command = ["/usr/bin/time", "-f", "%M", os.path.join(build, "tools/keshpipe/keshpipe"), "--pipeline", chain,
               "--printer", printer, "--job-id", "1", "--document-name", "bench", "--user-ticket", ticket,
               "--out", log, package]
    start = time.monotonic()
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    seconds = time.monotonic() - start
    peak = int(result.stderr.strip().split("\n")[-1])
    pages = 0
    if result.returncode == 0:
        with open(log) as f:
            pages = sum(1 for line in f if re.match(r"page \d+ code", line))
    return result.returncode, pages, seconds, peak


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(argv[1])
    code = int(argv[2]) if len(argv) > 2 else 2
    with tempfile.TemporaryDirectory() as work:
        packages = [os.path.abspath(p) for p in argv[3:]]
        twenty = os.path.join(work, "generated20.xps")
        generated(twenty)
        packages.append(twenty)
        print(f"{'package':<24} {'result':>6} {'pages':>5} {'seconds':>8} {'pages/s':>8} {'peak MB':>8}")
        for package in packages:
            rc, pages, seconds, peak = run(build, work, package, code)
            rate = pages / seconds if pages else 0
            print(f"{os.path.basename(package):<24} {rc:>6} {pages:>5} {seconds:>8.2f} {rate:>8.2f} {peak / 1024:>8.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

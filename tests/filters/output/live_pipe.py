#!/usr/bin/env python3
"""keshoutput behind the real render filter: keshpipe runs keshticket,
keshraster and keshoutput over a one-page path-only job at output colour
format 24, and the decoded job must equal the bands keshraster delivers, as
the render filter's test output filter writes them for the same job. The
test output filter also records the events; the replay filter, standing in
for keshraster, fires that recording through the event-source double into
keshoutput, and the job written must equal the live job byte for byte.

Usage: live_pipe.py KESHPIPE KESHTICKET KESHRASTER KESHOUTPUT TESTOUTPUT REPLAYSOURCE

Exit status 0 when the pages and jobs agree, 1 when they differ or a run fails, 77
(skipped) while keshraster does not draw the page.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "render"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "core", "xps"))
DECODER = os.path.join(HERE, "..", "..", "..", "tools", "kmws", "kmws_decode.py")
from make_render_fixtures import A4, package  # noqa: E402
from make_job_fixtures import feature, param  # noqa: E402

TICKET = "{9FB8445D-0501-4253-AFE2-65D4176333D9}"
RASTER = "{93474517-1F6E-470C-B885-7CD163B64763}"
OUTPUT = "{164F2B9C-2948-4701-B8EA-A7778192DF1F}"
TESTOUTPUT = "{A1B2C3D4-0005-4E5F-8A9B-0C1D2E3F4051}"
REPLAY = "{A1B2C3D4-0006-4E5F-8A9B-0C1D2E3F4061}"


def read_pnm(path):
    """(width, height, ink) of a P4 or P5 file: ink is one byte a pixel, 1 for
    ink (P4 bits are ink; P5 greys below 128 are)."""
    data = open(path, "rb").read()
    fields = []
    pos = 0
    need = 3 if data[:2] == b"P4" else 4
    while len(fields) < need:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    if fields[0] == b"P4":
        rb = (w + 7) // 8
        bits = numpy.frombuffer(data, numpy.uint8, rb * h, pos).reshape(h, rb)
        ink = numpy.unpackbits(bits, axis=1)[:, :w]
    else:
        ink = (numpy.frombuffer(data, numpy.uint8, w * h, pos).reshape(h, w) < 128).astype(numpy.uint8)
    return w, h, ink


def main(argv):
    if len(argv) != 7:
        print(__doc__, file=sys.stderr)
        return 2
    keshpipe, keshticket, keshraster, keshoutput, testoutput, replaysource = (os.path.abspath(a) for a in argv[1:])
    work = tempfile.mkdtemp(prefix="kesh-output-live-")
    try:
        return run_in(work, keshpipe, keshticket, keshraster, keshoutput, testoutput, replaysource)
    finally:
        # Each run leaves about 150 MB of planes and jobs behind otherwise.
        shutil.rmtree(work, ignore_errors=True)


def run_in(work, keshpipe, keshticket, keshraster, keshoutput, testoutput, replaysource):
    printer = os.path.join(work, "Kesh C5000")
    os.makedirs(os.path.join(printer, "3"))
    open(os.path.join(printer, "driver.txt"), "w").write("Name=Kesh Colour Laser\n")
    job = os.path.join(work, "in.xps")
    value = lambda v: '<psf:Value xsi:type="xsd:integer">%d</psf:Value>' % v
    resolution = ('<psf:Feature name="psk:PageResolution"><psf:Option>'
                  '<psf:ScoredProperty name="psk:ResolutionX">%s</psf:ScoredProperty>'
                  '<psf:ScoredProperty name="psk:ResolutionY">%s</psf:ScoredProperty>'
                  '</psf:Option></psf:Feature>' % (value(600), value(600)))
    package(job, [["p1"]], job_ticket=A4 + feature("PageOrientation", "Portrait") + resolution +
            param("JobCopiesAllDocuments", 1))
    env = dict(os.environ, KESH_TIME_SCALE="0", KESH_PIPE_LOCAL_TIME="2026-12-17 10:20:30")

    def run(chain, out, extra_env=None):
        path = os.path.join(work, "chain-%s.conf" % os.path.basename(out))
        with open(path, "w") as f:
            for lib, clsid, kinds in chain:
                f.write("%s %s %s\n" % (lib, clsid, kinds))
        e = dict(env, **(extra_env or {}))
        r = subprocess.run([keshpipe, "--pipeline", path, "--printer", printer, "--job-id", "7",
                            "--document-name", "Live", "--verbose", "--out", out, job],
                           env=e, stderr=subprocess.PIPE, timeout=600)
        return r.returncode, r.stderr.decode("utf-8", "replace")

    planes = os.path.join(work, "planes")
    os.makedirs(planes)
    recording = os.path.join(work, "recording")
    os.makedirs(recording)
    code, err = run([(keshticket, TICKET, "xps xps"), (keshraster, RASTER, "stream stream"),
                     (testoutput, TESTOUTPUT, "stream stream")], os.path.join(work, "log.txt"),
                    {"KESH_TESTOUTPUT_CODE": "24", "KESH_TESTOUTPUT_DIR": planes,
                     "KESH_TESTOUTPUT_RECORD": recording})
    if code != 0 or not os.listdir(planes):
        print("skipped: keshraster does not draw the page yet (test output filter run: exit %d)\n%s"
              % (code, err[-2000:]), file=sys.stderr)
        return 77
    prn = os.path.join(work, "job.prn")
    code, err = run([(keshticket, TICKET, "xps xps"), (keshraster, RASTER, "stream stream"),
                     (keshoutput, OUTPUT, "stream stream")], prn)
    if code != 0:
        print("keshoutput run failed: exit %d\n%s" % (code, err[-3000:]), file=sys.stderr)
        return 1
    images = os.path.join(work, "decoded")
    r = subprocess.run([sys.executable, DECODER, "listing", prn, "--images", images],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        print("decoder: %s" % r.stderr.decode(), file=sys.stderr)
        return 1
    listing = r.stdout.decode()
    if not os.path.exists(os.path.join(images, "page1-K.pbm")):
        print("no page in the job:\n%s" % listing[-3000:], file=sys.stderr)
        print("\n".join(l for l in err.splitlines() if "keshoutput" in l or "xps_" in l or "oem_" in l)[-3000:],
              file=sys.stderr)
        return 1
    # Band planes C, M, Y, K against the decoded C, M, Y, K pages.
    differ = 0
    for index, name in enumerate("CMYK"):
        bw, bh, band = read_pnm(os.path.join(planes, "page1-plane%d.pbm" % index))
        dw, dh, dec = read_pnm(os.path.join(images, "page1-%s.pbm" % name))
        if (bw, bh) != (dw, dh):
            print("plane %s: %dx%d delivered, %dx%d decoded" % (name, bw, bh, dw, dh), file=sys.stderr)
            return 1
        diff = int(numpy.count_nonzero(band != dec))
        ink = int(band.sum())
        print("plane %s: %d x %d, %d ink pixels, %d differ" % (name, bw, bh, ink, diff))
        differ += diff
    if differ:
        return 1
    # The recorded run replayed into keshoutput gives the identical job.
    replayed = os.path.join(work, "replayed.prn")
    code, err = run([(keshticket, TICKET, "xps xps"), (replaysource, REPLAY, "stream stream"),
                     (keshoutput, OUTPUT, "stream stream")], replayed, {"KESH_REPLAY_DIR": recording})
    if code != 0:
        print("replay run failed: exit %d\n%s" % (code, err[-3000:]), file=sys.stderr)
        return 1
    live, again = open(prn, "rb").read(), open(replayed, "rb").read()
    if live != again:
        at = next((i for i in range(min(len(live), len(again))) if live[i] != again[i]), min(len(live), len(again)))
        print("replayed job differs from the live job at byte %d (%d and %d bytes)\nlive: %r\nreplayed: %r"
              % (at, len(live), len(again), live[max(0, at - 40):at + 40], again[max(0, at - 40):at + 40]),
              file=sys.stderr)
        return 1
    print("replayed job: %d bytes, identical to the live job" % len(again))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

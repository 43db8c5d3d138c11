#!/usr/bin/python3
"""A job cancelled with SIGTERM while keshraster renders page 2: keshpipe
ends non-zero, saying it cancelled, leaves no job file (nor its partial
file), and the sanitizers report nothing, although keshraster may still fire
events after keshoutput's StartOperation has ended. And a SIGTERM that comes
before the filters start (keshpipe still reading its user ticket) cancels the
job the same way instead of killing keshpipe.

The package is generated: three Letter pages, the second one heavy (thousands
of overlapping triangles in four colours and strokes), so that its bands take
long enough to be interrupted. The signal goes to keshpipe once the core has
closed page 2's display list (its element statistics "Page 2:"), that is while
the page's bands are rendered and sent; keshraster's trace must then say that
page 2 ended for the shutdown.

Usage: cancel.py BUILD_DIR
Exit status 0 when the job ends as it must, 1 otherwise.
"""

import os
import random
import shutil
import signal
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_job import Job, finish, keshpipe_command, run, start  # noqa: E402

XPS = "http://schemas.microsoft.com/xps/2005/06"
REL = "http://schemas.openxmlformats.org/package/2006/relationships"


def heavy_page(seed, count):
    rnd = random.Random(seed)
    paths = []
    for i in range(count):
        x, y = rnd.uniform(0, 780), rnd.uniform(0, 1020)
        pts = " ".join("%.2f,%.2f" % (x + rnd.uniform(-60, 60), y + rnd.uniform(-60, 60)) for _ in range(3))
        colour = ("#FF00A0E0", "#FFE0006A", "#FFFFE000", "#FF202020")[i % 4]
        if i % 3:
            paths.append('<Path Data="M %.2f,%.2f L %s Z" Fill="%s"/>' % (x, y, pts, colour))
        else:
            paths.append('<Path Data="M %.2f,%.2f L %s" Stroke="%s" StrokeThickness="1.5"/>' % (x, y, pts, colour))
    return '<FixedPage Width="816" Height="1056" xmlns="%s" xml:lang="en-US">%s</FixedPage>' % (XPS, "".join(paths))


def light_page(text):
    return ('<FixedPage Width="816" Height="1056" xmlns="%s" xml:lang="en-US">'
            '<Path Name="%s" Data="M 96,96 L 720,96 720,200 96,200 Z" Fill="#FF000000"/></FixedPage>' % (XPS, text))


def write_package(path):
    pages = [light_page("one"), heavy_page(2, 6000), light_page("three")]
    types = ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
             '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
             '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/></Types>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types)
        z.writestr("_rels/.rels", '<Relationships xmlns="%s"><Relationship Id="R0" Type="http://schemas.microsoft.com/'
                   'xps/2005/06/fixedrepresentation" Target="/FixedDocumentSequence.fdseq"/></Relationships>' % REL)
        z.writestr("FixedDocumentSequence.fdseq", '<FixedDocumentSequence xmlns="%s"><DocumentReference '
                   'Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>' % XPS)
        z.writestr("Documents/1/FixedDocument.fdoc", '<FixedDocument xmlns="%s">%s</FixedDocument>' % (
            XPS, "".join('<PageContent Source="Pages/%d.fpage"/>' % (i + 1) for i in range(len(pages)))))
        for i, p in enumerate(pages):
            z.writestr("Documents/1/Pages/%d.fpage" % (i + 1), p)


def cancel_before_start(build, xps, work, env):
    """SIGTERM while keshpipe still reads its user ticket (a FIFO that is
    written only after the signal): the signal must wait for the job's own
    handling (a cancel with its message and no job file), never end keshpipe
    by the signal's default action. Answers the problems found."""
    fifo = os.path.join(work, "ticket.fifo")
    os.mkfifo(fifo)
    out = os.path.join(work, "early")
    os.makedirs(out)
    job_file = os.path.join(out, "early.prn")
    command = keshpipe_command(build, xps, "cmyk", job_file)
    ticket = command[command.index("--user-ticket") + 1]
    command[command.index("--user-ticket") + 1] = fifo
    p = start(command, env)
    problems = []
    # Opening the FIFO for writing waits until keshpipe opens it to read.
    try:
        with open(fifo, "wb") as f:
            os.kill(p.pid, signal.SIGTERM)
            time.sleep(0.2)
            f.write(open(ticket, "rb").read())
    except BrokenPipeError:
        pass  # keshpipe is gone already: its status says how
    status, text = finish(p, 600)
    if status is None:
        problems.append("before the start: no end within 600 s")
    # The status of a killed run is the kill's (-9), and is judged too.
    job = Job(p.returncode, text, job_file)
    print("SIGTERM while the ticket is read: exit status %s" % job.status)
    if job.status == 0:
        problems.append("before the start: exit 0 after SIGTERM")
    elif job.status is not None and job.status < 0:
        problems.append("before the start: killed by signal %d instead of cancelling" % -job.status)
    elif "keshpipe: signal 15: cancelling the job" not in job.output:
        problems.append("before the start: keshpipe did not say it cancelled the job")
    if job.sanitizer_report():
        problems.append("before the start: sanitizer report: " + job.sanitizer_report())
    if os.listdir(out):
        problems.append("before the start: left behind: " + ", ".join(sorted(os.listdir(out))))
    if problems:
        print(job.output[-3000:], file=sys.stderr)
    return problems


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    build = argv[1]
    work = tempfile.mkdtemp(prefix="kesh-cancel-")
    try:
        xps = os.path.join(work, "three.xps")
        write_package(xps)
        out = os.path.join(work, "out")
        os.makedirs(out)
        env = dict(os.environ, KESH_TIME_SCALE="0",
                   ASAN_OPTIONS="detect_leaks=1:" + os.environ.get("ASAN_OPTIONS", ""))
        job_file = os.path.join(out, "three.prn")
        signalled = None

        def on_line(p, line):
            nonlocal signalled
            if signalled is None and line.startswith("Page 2:"):
                os.kill(p.pid, signal.SIGTERM)
                signalled = time.monotonic()

        status, text = run(keshpipe_command(build, xps, "cmyk", job_file), env, 600, on_line)
        job = Job(status, text, job_file)
        problems = []
        if signalled is None:
            problems.append("page 2 was never reached: no \"Page 2:\" statistics")
        if status is None:
            problems.append("no end within 600 s")
        elif status == 0:
            problems.append("exit 0 after SIGTERM")
        elif status < 0:
            problems.append("killed by signal %d" % -status)
        report = job.sanitizer_report()
        if report:
            problems.append("sanitizer report: " + report)
        if "keshpipe: signal 15: cancelling the job" not in job.output:
            problems.append("keshpipe did not say it cancelled the job")
        if "page 2 ended with" not in job.output or "(shutdown)" not in job.output:
            problems.append("keshraster's trace does not show page 2 ended by the shutdown")
        if "Page 3:" in job.output:
            problems.append("page 3 was still drawn")
        left = os.listdir(out) if os.path.isdir(out) else []
        if left:
            problems.append("left behind: " + ", ".join(sorted(left)))
        for l in job.output.splitlines():
            if l.startswith("keshpipe:") or l.startswith("keshraster:"):
                print(l)
        print("exit status %s, %.2f s after the signal" % (status, time.monotonic() - signalled if signalled else 0))
        problems += cancel_before_start(build, xps, work, env)
        for m in problems:
            print("FAIL " + m)
        if problems:
            print(job.output[-6000:], file=sys.stderr)
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

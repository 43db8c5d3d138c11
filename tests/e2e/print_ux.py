#!/usr/bin/python3
"""Printing from a terminal: what kesh_print.py and keshpipe say and leave
behind, on good and bad input.

  summary     a good job prints the job file and its size, the pages, the
              previews' folder and the time of each step and in total (the
              steps adding up to at most the total), and nothing on standard
              error
  bad-out     an unusable --out (an existing file, a path under a file, a
              folder that cannot be made): one line on standard error, exit
              status 2, no traceback, nothing made or changed
  bad-ticket  a ticket naming an unknown paper: exit 1, the last line gives
              the rendering core's message and the ticket file; no job file
              and none of the previews an earlier job left in the folder
  pipe        keshpipe --out - into the decoder's standard input: the whole
              job, the same bytes as the file job of the same run (fixed clock)
  quiet       keshpipe writes nothing on standard error for a good job
              without --verbose

Usage: print_ux.py BUILD_DIR XPS WORK_DIR [CHECK ...]   (all checks by default)
Exit status 0 when every check holds, 1 otherwise.
"""

import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from e2e_job import keshpipe_command  # noqa: E402

PRINT = os.path.join(ROOT, "tools", "print", "kesh_print.py")
DECODER = os.path.join(ROOT, "tools", "kmws", "kmws_decode.py")
PYTHON = "/usr/bin/python3"
FAILURES = []


def check(ok, text):
    if not ok:
        FAILURES.append(text)
        print("FAIL " + text)
    return ok


def kesh_print(build, xps, out, ticket="cmyk", extra=()):
    r = subprocess.run([PYTHON, PRINT, "--build", build, "--xps", xps, "--ticket", ticket, "--out", out,
                        "--name", "job", "--fixed-time"] + list(extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def listing(path):
    """Every file under a folder, with its size."""
    found = []
    for d, _, files in os.walk(path):
        found += sorted((os.path.relpath(os.path.join(d, f), path), os.path.getsize(os.path.join(d, f))) for f in files)
    return found


def check_summary(build, xps, work):
    out = os.path.join(work, "summary")
    status, text, err = kesh_print(build, xps, out)
    print(text, end="")
    check(status == 0, "summary: exit %d: %s" % (status, err))
    check(err == "", "summary: standard error holds %r" % err[:500])
    job = os.path.join(out, "job.prn")
    size = os.path.getsize(job) if os.path.exists(job) else -1
    check(re.search(r"^job: +%s \(%d bytes, cmyk ticket\)$" % (re.escape(job), size), text, re.M),
          "summary: no job line with the file and its size")
    check(re.search(r"^pages: +4$", text, re.M), "summary: no pages line")
    check(re.search(r"^previews: +%s/ \(page-001\.png \.\.\. page-004\.png" % re.escape(os.path.join(out, "job-pages")),
                    text, re.M), "summary: no previews line")
    m = re.search(r"^time: +job ([\d.]+) s, previews ([\d.]+) s; total ([\d.]+) s$", text, re.M)
    if check(m, "summary: no time line with the job, the previews and the total"):
        job_s, previews_s, total_s = (float(v) for v in m.groups())
        check(job_s + previews_s <= total_s + 0.1, "summary: the steps (%.1f s) add up to more than the total (%.1f s)"
              % (job_s + previews_s, total_s))


def check_bad_out(build, xps, work):
    place = os.path.join(work, "bad-out")
    os.makedirs(place)
    a_file = os.path.join(place, "a-file")
    with open(a_file, "w") as f:
        f.write("keep me\n")
    cases = [
        ("an existing file", a_file, "is a file, not a folder"),
        ("a path under a file", os.path.join(a_file, "out"), "cannot make the folder"),
        ("a folder that cannot be made", "/proc/kesh-print-out", "cannot make the folder"),
    ]
    before = listing(place)
    for name, out, words in cases:
        status, text, err = kesh_print(build, xps, out)
        lines = err.splitlines()
        check(status == 2, "bad-out %s: exit %d, want 2" % (name, status))
        check(len(lines) == 1 and lines[0].startswith("kesh_print: ") and words in lines[0] and out in lines[0],
              "bad-out %s: standard error %r, want one line naming %s and saying %r" % (name, err, out, words))
        check("Traceback" not in err, "bad-out %s: a traceback" % name)
        check(text == "", "bad-out %s: standard output %r" % (name, text))
        check(listing(place) == before, "bad-out %s: the folder changed: %s" % (name, listing(place)))
        print("bad-out %s: exit %d: %s" % (name, status, err.strip()))
    check(open(a_file).read() == "keep me\n", "bad-out: the existing file changed")


def check_bad_ticket(build, xps, work):
    out = os.path.join(work, "bad-ticket")
    status, _, err = kesh_print(build, xps, out, "mono")
    check(status == 0 and os.path.isdir(os.path.join(out, "job-pages")), "bad-ticket: the first, good job failed: %s"
          % err)
    ticket = os.path.join(work, "unknown-paper.xml")
    with open(os.path.join(ROOT, "tools", "printer", "tickets", "cmyk.xml")) as f:
        text = f.read()
    with open(ticket, "w") as f:
        f.write(text.replace("psk:NorthAmericaLetter", "psk:NoSuchPaper"))
    status, text, err = kesh_print(build, xps, out, ticket)
    last = err.strip().splitlines()[-1] if err.strip() else ""
    print("bad-ticket: exit %d: %s" % (status, last))
    check(status == 1, "bad-ticket: exit %d, want 1" % status)
    check(len(err.strip().splitlines()) == 1, "bad-ticket: %d lines on standard error, want 1:\n%s"
          % (len(err.strip().splitlines()), err[-3000:]))
    check("(18:Unknown name): Invalid PageMediaSize Option name" in last and "NoSuchPaper" in last,
          "bad-ticket: the last line does not give the core's message: %r" % last)
    check(ticket in last, "bad-ticket: the last line does not name the ticket file: %r" % last)
    check(re.search(r": 0x[0-9A-F]{8}$", last), "bad-ticket: the last line does not end with the result code")
    check(os.listdir(out) == [], "bad-ticket: left behind: %s" % os.listdir(out))


def check_pipe(build, xps, work):
    out = os.path.join(work, "pipe")
    os.makedirs(out)
    file_job = os.path.join(out, "file.prn")
    command = [c for c in keshpipe_command(build, xps, "cmyk", file_job, fixed_time=True) if c != "--verbose"]
    r = subprocess.run(command, stderr=subprocess.PIPE)
    check(r.returncode == 0, "pipe: the file job failed: %s" % r.stderr.decode("utf-8", "replace")[-2000:])
    piped = list(command)
    piped[piped.index("--out") + 1] = "-"
    keshpipe = subprocess.Popen(piped, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    decoder = subprocess.Popen([PYTHON, DECODER, "listing", "-"], stdin=keshpipe.stdout, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    keshpipe.stdout.close()
    listed, decode_err = decoder.communicate()
    _, pipe_err = keshpipe.communicate()
    check(keshpipe.returncode == 0, "pipe: keshpipe exit %d: %s" % (keshpipe.returncode, pipe_err.decode()[-2000:]))
    check(decoder.returncode == 0, "pipe: the decoder exit %d: %s" % (decoder.returncode, decode_err.decode()))
    want = subprocess.run([PYTHON, DECODER, "listing", file_job], stdout=subprocess.PIPE).stdout
    pages = len(re.findall(rb"^PAGE \d+", listed, re.M))
    print("pipe: the decoder read %d lines, %d pages from keshpipe --out -" % (len(listed.splitlines()), pages))
    check(pages > 0 and listed == want, "pipe: the piped job's listing differs from the file job's")
    check(os.listdir(out) == ["file.prn"], "pipe: made %s" % os.listdir(out))


def check_quiet(build, xps, work):
    out = os.path.join(work, "quiet")
    os.makedirs(out)
    command = [c for c in keshpipe_command(build, xps, "cmyk", os.path.join(out, "job.prn")) if c != "--verbose"]
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = r.stderr.decode("utf-8", "replace")
    print("quiet: %s: exit %d, %d bytes on standard error" % (os.path.basename(xps), r.returncode, len(err)))
    check(r.returncode == 0, "quiet: exit %d: %s" % (r.returncode, err[-2000:]))
    check(err == "", "quiet: standard error holds:\n%s" % err[:2000])
    check(r.stdout == b"", "quiet: standard output holds %d bytes" % len(r.stdout))


CHECKS = {"summary": check_summary, "bad-out": check_bad_out, "bad-ticket": check_bad_ticket, "pipe": check_pipe,
          "quiet": check_quiet}


def main(argv):
    if len(argv) < 4 or any(c not in CHECKS for c in argv[4:]):
        sys.stderr.write(__doc__)
        return 2
    build, xps, work = argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name in argv[4:] or list(CHECKS):
        CHECKS[name](build, xps, work)
    print("%d failure(s)" % len(FAILURES) if FAILURES else "all checks hold")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

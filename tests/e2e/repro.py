#!/usr/bin/python3
"""A package and ticket printed several times must give the same job:

- twice with --fixed-time, the memory the job allocates filled with 0x00 in
  one run and 0xFF in the other (AddressSanitizer's malloc fill), so that any
  uninitialised byte reaching the job (row padding, the dropped fourth byte
  of 32-bit pixels, bits past the page width) shows as a difference: the
  jobs must be byte-identical;
- with --fixed-time at time scale 1 against time scale 0: byte-identical;
- twice without --fixed-time, a second apart: the jobs differ at most in the
  PJL TIME and DATE lines.

Usage: repro.py BUILD_DIR PACKAGE TICKET
Exit status 0 when the jobs agree, 1 otherwise.
"""

import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_job import print_job  # noqa: E402

CLOCK_LINE = re.compile(rb'@PJL SET (TIME|DATE) = "[^"\n]*"')


def first_difference(a, b):
    n = min(len(a), len(b))
    return next((i for i in range(n) if a[i] != b[i]), n if len(a) != len(b) else None)


def describe(a, b, what):
    at = first_difference(a, b)
    return ("%s: the jobs differ at byte %d (%d and %d bytes)\n  %r\n  %r"
            % (what, at, len(a), len(b), a[max(0, at - 32):at + 32], b[max(0, at - 32):at + 32]))


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    build, xps, ticket = argv[1:]
    work = tempfile.mkdtemp(prefix="kesh-repro-")
    asan = os.environ.get("ASAN_OPTIONS", "")
    fill = lambda byte: {"ASAN_OPTIONS": "%s:max_malloc_fill_size=2147483647:malloc_fill_byte=%d" % (asan, byte)}
    runs = [  # name, fixed time, environment
        ("fixed-0", True, dict(fill(0), KESH_TIME_SCALE="0")),
        ("fixed-255", True, dict(fill(255), KESH_TIME_SCALE="0")),
        ("fixed-scale1", True, {"KESH_TIME_SCALE": "1"}),
        ("clock-a", False, {"KESH_TIME_SCALE": "0"}),
        ("clock-b", False, {"KESH_TIME_SCALE": "0"}),
    ]
    jobs = {}
    problems = []
    try:
        for name, fixed, env in runs:
            if name == "clock-b":
                time.sleep(1.1)  # the clock moves on: TIME differs
            # One name for every job: the job name is printed in the job.
            job = print_job(build, xps, ticket, os.path.join(work, name), "job", fixed_time=fixed, env=env,
                            timeout=600)
            if job.status != 0 or not os.path.exists(job.job):
                print("FAIL %s: exit %s\n%s" % (name, job.status, job.output[-3000:]))
                return 1
            if not open(job.job, "rb").read(9) == b"\x1b%-12345X":
                print("FAIL %s: the job does not start with a universal exit\n%s" % (name, job.output[-3000:]))
                return 1
            jobs[name] = open(job.job, "rb").read()
            print("%-13s %9d bytes, %.1f s" % (name, len(jobs[name]), job.seconds))
        base = jobs["fixed-0"]
        for other, what in (("fixed-255", "fixed time, memory filled with 0x00 and 0xFF"),
                            ("fixed-scale1", "fixed time, time scale 0 and 1")):
            if jobs[other] != base:
                problems.append(describe(base, jobs[other], what))
            else:
                print("identical: %s" % what)
        a, b = jobs["clock-a"], jobs["clock-b"]
        clock_a, clock_b = CLOCK_LINE.findall(a), CLOCK_LINE.findall(b)
        if sorted(clock_a) != [b"DATE", b"TIME"] or sorted(clock_b) != [b"DATE", b"TIME"]:
            problems.append("the clock's jobs do not hold one TIME and one DATE line each")
        masked = lambda data: CLOCK_LINE.sub(lambda m: b"@PJL SET " + m.group(1) + b" = -", data)
        if masked(a) != masked(b):
            problems.append(describe(masked(a), masked(b), "the clock's jobs, TIME and DATE lines left out"))
        else:
            lines = lambda data: [m.group(0).decode() for m in CLOCK_LINE.finditer(data)]
            print("differ only in TIME and DATE: %s / %s" % (", ".join(lines(a)), ", ".join(lines(b))))
        if masked(a) != masked(base):
            problems.append(describe(masked(base), masked(a), "fixed-time and clock jobs, TIME and DATE left out"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

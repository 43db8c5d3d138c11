#!/usr/bin/python3
"""The job bytes stay the same: every package of the perf table printed on
every ticket of the table, each job's SHA-256 against the recorded one
(tests/e2e/golden/job-hashes.txt).

The packages: the corpus's mb01, mb02, mb06 and mb08, the sample and the
four stress pages (tools/sample/make_stress.py); the tickets: the test
printer's cmyk, mono and rgb, and cmyk with PageOutputQuality Normal (2-bit
bands) and High (4-bit bands). Each job is printed once by keshpipe and the
four filters with --fixed-time (so the PJL TIME and DATE are fixed) at time
scale 0.

Usage:
  job_hashes.py BUILD_DIR check [--tickets T,...] PACKAGE...
                                             print and compare (CTest, label perf)
  job_hashes.py BUILD_DIR record [PACKAGE...]
                                             print and write the table anew
                                             (every package when none is named;
                                             the lines of the others are kept)

PACKAGE is mb01, mb02, mb06, mb08, sample or stress-NAME; T is a ticket of
the table (cmyk, mono, rgb, cmyk-normal, cmyk-high; default all). BUILD_DIR is any
built tree (Release or the Debug sanitizer tree: the bytes are the same). A
corpus package is skipped (exit 77) when the corpus is missing; with
KESH_REQUIRE_CORPUS=1 that fails instead.

Re-recording, after a change that is meant to change the job bytes (new
colour profiles, say): build Release and run
  /usr/bin/python3 tests/e2e/job_hashes.py build/release record
then review and commit the table with the change that explains it.
"""

import hashlib
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
from e2e_job import print_job  # noqa: E402

TABLE = os.path.join(HERE, "golden", "job-hashes.txt")
CORPUS_PACKAGES = ("mb01", "mb02", "mb06", "mb08")
STRESS_PAGES = ("slides", "groups", "glyphs", "paths")
PACKAGES = CORPUS_PACKAGES + ("sample",) + tuple("stress-" + p for p in STRESS_PAGES)
# Ticket name -> (the test printer's ticket, the PageOutputQuality it is set to or None).
TICKETS = {"cmyk": ("cmyk", None), "mono": ("mono", None), "rgb": ("rgb", None),
           "cmyk-normal": ("cmyk", "Normal"), "cmyk-high": ("cmyk", "High")}
SKIP = 77


def corpus_dir():
    return os.environ.get("KESH_CORPUS") or os.path.join(ROOT, "..", "shared", "corpus")


def package_path(build, package):
    if package in CORPUS_PACKAGES:
        return os.path.join(corpus_dir(), "xps", package + ".xps")
    if package == "sample":
        return os.path.join(build, "tools", "sample", "sample.xps")
    return os.path.join(build, "tools", "sample", package + ".xps")


def ticket_file(work, name):
    """A ticket file for the table's ticket NAME: the printer's own, or a copy
    with its PageOutputQuality changed."""
    base, quality = TICKETS[name]
    source = os.path.join(ROOT, "tools", "printer", "tickets", base + ".xml")
    if quality is None:
        return base
    with open(source) as f:
        text = f.read()
    text, n = re.subn(r'(<psf:Feature name="psk:PageOutputQuality">\s*<psf:Option name="psk:)\w+',
                      r"\g<1>" + quality, text)
    if n != 1:
        raise SystemExit("job_hashes: %s has no PageOutputQuality to set" % source)
    path = os.path.join(work, name + ".xml")
    with open(path, "w") as f:
        f.write(text)
    return path


def read_table():
    table = {}
    if os.path.exists(TABLE):
        for line in open(TABLE):
            line = line.strip()
            if line and not line.startswith("#"):
                digest, package, ticket = line.split()
                table[(package, ticket)] = digest
    return table


def write_table(table):
    lines = ["# SHA-256 of the printer job of each package on each ticket (keshpipe --fixed-time).",
             "# Written by tests/e2e/job_hashes.py BUILD_DIR record; checked by the perf tests.",
             "# sha256 package ticket"]
    order = {p: i for i, p in enumerate(PACKAGES)}
    torder = {t: i for i, t in enumerate(TICKETS)}
    for (package, ticket) in sorted(table, key=lambda k: (order.get(k[0], 99), torder.get(k[1], 99))):
        lines.append("%s %s %s" % (table[(package, ticket)], package, ticket))
    with open(TABLE + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(TABLE + ".tmp", TABLE)


def job_digest(build, xps, ticket, work, name):
    job = print_job(build, xps, ticket, work, name, fixed_time=True, env={"KESH_TIME_SCALE": "0"}, timeout=1500)
    if job.status != 0 or not os.path.exists(job.job):
        return None, "keshpipe status %s: %s" % (job.status, job.stop_message())
    with open(job.job, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    os.unlink(job.job)
    return digest, None


def main(argv):
    if len(argv) < 3 or argv[2] not in ("check", "record"):
        sys.stderr.write(__doc__)
        return 2
    build, mode, packages = os.path.abspath(argv[1]), argv[2], argv[3:]
    tickets = list(TICKETS)
    if len(packages) >= 2 and packages[0] == "--tickets":
        tickets, packages = packages[1].split(","), packages[2:]
        if any(t not in TICKETS for t in tickets):
            print("job_hashes: tickets are %s" % ", ".join(TICKETS), file=sys.stderr)
            return 2
    if mode == "check" and not packages:
        sys.stderr.write(__doc__)
        return 2
    packages = packages or list(PACKAGES)
    unknown = [p for p in packages if p not in PACKAGES]
    if unknown:
        print("job_hashes: unknown package %s" % ", ".join(unknown), file=sys.stderr)
        return 2
    table = read_table()
    failures, skipped, checked = [], [], 0
    with tempfile.TemporaryDirectory(prefix="kesh-job-hashes-") as work:
        for package in packages:
            xps = package_path(build, package)
            if not os.path.isfile(xps):
                if package in CORPUS_PACKAGES and os.environ.get("KESH_REQUIRE_CORPUS") != "1":
                    skipped.append("corpus not found: %s" % xps)
                    continue
                failures.append("%s: no package %s" % (package, xps))
                continue
            for ticket in tickets:
                digest, problem = job_digest(build, xps, ticket_file(work, ticket), work, "%s-%s" % (package, ticket))
                key = (package, ticket)
                if problem:
                    failures.append("%s %s: %s" % (package, ticket, problem))
                    continue
                if mode == "record":
                    table[key] = digest
                    print("%s %s %s" % (digest, package, ticket))
                elif key not in table:
                    failures.append("%s %s: not in %s (record it: job_hashes.py BUILD record %s)"
                                    % (package, ticket, TABLE, package))
                elif table[key] != digest:
                    failures.append("%s %s: job bytes changed (sha256 %s, recorded %s)"
                                    % (package, ticket, digest, table[key]))
                else:
                    checked += 1
                    print("same bytes: %s %s" % (package, ticket))
    if mode == "record" and not failures:
        write_table(table)
        print("written: %s" % TABLE)
    for f in failures:
        print("FAIL: %s" % f)
    if failures:
        return 1
    if skipped and not checked and mode == "check":
        for s in skipped:
            print("skipped: %s" % s)
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

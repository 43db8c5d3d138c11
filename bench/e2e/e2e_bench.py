#!/usr/bin/python3
"""The whole print path beside mutool: every corpus package (mb01, mb02, mb06,
mb08) and every stress page (tools/sample/make_stress.py) printed by keshpipe
and the four filters at time scale 0 (waits cost nothing) with the cmyk,
mono and rgb tickets, and drawn by mutool at the same resolution and colour
with its output thrown away:

  cmyk  600 dpi   mutool draw -r 600 -c cmyk -F pam
  mono  300 dpi   mutool draw -r 300 -c gray -F pgm
  rgb   300 dpi   mutool draw -r 300 -c rgb  -F ppm

Each is run three times under GNU time; the table gives the medians of the
CPU seconds (user + system) per page and of the peak resident memory, and
ours divided by mutool's. CPU time, not wall time, so that other work on the
machine weighs less. No thresholds.

Usage: e2e_bench.py BUILD_DIR [--runs N] [--tickets cmyk,mono,rgb] [--packages mb01,stress-slides,...]
BUILD_DIR is a Release build (make bench runs this through
BUILD_DIR/benchmarks/e2e_pipeline). The corpus is $KESH_CORPUS, else
../shared/corpus beside the checkout; without it the corpus packages are
left out (said so) and the stress pages still run. Exit status 1 when a job
or a drawing fails (the table is printed first, the failed package marked).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from e2e_job import print_job  # noqa: E402

CORPUS_PACKAGES = ("mb01", "mb02", "mb06", "mb08")
STRESS_PAGES = ("stress-slides", "stress-groups", "stress-glyphs", "stress-paths")
# Ticket -> mutool's resolution, colour and format at the same output.
MUTOOL_ARGS = {"cmyk": ("600", "cmyk", "pam"), "mono": ("300", "gray", "pgm"), "rgb": ("300", "rgb", "ppm")}
GNU_TIME = "/usr/bin/time"
TIME_FORMAT = "%U %S %M"  # user and system seconds, peak KiB
MUTOOL = "mutool"


def cpu_and_peak(path):
    user, system, kib = open(path).read().split()[-3:]
    return float(user) + float(system), int(kib)


def timed(command):
    """(status, CPU seconds, peak RSS in KiB, output) of one run under GNU time."""
    with tempfile.NamedTemporaryFile(prefix="kesh-bench-time-") as t:
        r = subprocess.run([GNU_TIME, "-f", TIME_FORMAT, "-o", t.name] + command, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        seconds, kib = cpu_and_peak(t.name)
    return r.returncode, seconds, kib, r.stdout.decode("utf-8", "replace")


def mutool_pages(package, work):
    script = os.path.join(work, "count.js")
    with open(script, "w") as f:
        f.write("print(new Document(scriptArgs[0]).countPages())\n")
    r = subprocess.run([MUTOOL, "run", script, package], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return int(r.stdout.split()[0])


def main(argv):
    p = argparse.ArgumentParser(prog="e2e_bench.py")
    p.add_argument("build")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--tickets", default="cmyk,mono,rgb")
    p.add_argument("--packages", default=",".join(CORPUS_PACKAGES + STRESS_PAGES))
    a = p.parse_args(argv[1:])
    build = os.path.abspath(a.build)
    tickets = [t for t in a.tickets.split(",") if t]
    if any(t not in MUTOOL_ARGS for t in tickets):
        print("e2e_bench: tickets are %s" % ", ".join(MUTOOL_ARGS), file=sys.stderr)
        return 2
    corpus = os.environ.get("KESH_CORPUS") or os.path.join(ROOT, "..", "shared", "corpus")
    for tool in (GNU_TIME, MUTOOL):
        if not shutil.which(tool):
            print("e2e_bench: %s not found (scripts/install-deps.sh installs it)" % tool, file=sys.stderr)
            return 1
    packages = []
    for name in a.packages.split(","):
        if name in CORPUS_PACKAGES:
            path = os.path.join(corpus, "xps", name + ".xps")
            if not os.path.isfile(path):
                print("skipped: corpus not found: %s (put it at ../shared/corpus beside the checkout or set "
                      "KESH_CORPUS=DIR)" % path)
                continue
        else:
            path = os.path.join(build, "tools", "sample", name + ".xps")
            if not os.path.isfile(path):
                print("e2e_bench: no %s (build the kesh_stress target)" % path, file=sys.stderr)
                return 1
        packages.append((name, path))
    work = tempfile.mkdtemp(prefix="kesh-e2e-bench-")
    rows, failed = [], []
    try:
        for name, package in packages:
            pages = mutool_pages(package, work)
            for ticket in tickets:
                ours, theirs = [], []
                resolution, colour, fmt = MUTOOL_ARGS[ticket]
                for _ in range(a.runs):
                    job = print_job(build, package, ticket, work, name, env={"KESH_TIME_SCALE": "0"},
                                    wrap=[GNU_TIME, "-f", TIME_FORMAT, "-o", os.path.join(work, "time")])
                    if job.status != 0:
                        failed.append("%s %s: keshpipe failed (exit %s): %s" % (name, ticket, job.status,
                                                                                job.stop_message()))
                        break
                    ours.append(cpu_and_peak(os.path.join(work, "time")))
                    os.unlink(job.job)
                    status, seconds, kib, out = timed([MUTOOL, "draw", "-q", "-r", resolution, "-c", colour, "-F", fmt,
                                                       "-o", "/dev/null", package])
                    if status != 0:
                        print("e2e_bench: mutool failed on %s:\n%s" % (package, out[-2000:]), file=sys.stderr)
                        return 1
                    theirs.append((seconds, kib))
                if len(ours) < a.runs:
                    rows.append((name, ticket, pages, None, None, None, None))
                    continue
                med = lambda values, i: statistics.median(v[i] for v in values)
                rows.append((name, ticket, pages, med(ours, 0) / pages, med(theirs, 0) / pages, med(ours, 1) / 1024,
                             med(theirs, 1) / 1024))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("Whole pipeline at time scale 0 beside mutool draw at the same resolution and colour: CPU seconds "
          "(user + system) per page and peak memory, medians of %d runs; ratio = keshpipe / mutool" % a.runs)
    print("%-16s %-6s %5s  %12s %12s %6s  %12s %12s %6s" % ("package", "ticket", "pages", "keshpipe s/p",
                                                            "mutool s/p", "ratio", "keshpipe MB", "mutool MB",
                                                            "ratio"))
    for name, ticket, pages, ours_s, theirs_s, ours_mb, theirs_mb in rows:
        ratio = lambda x, y: "%.2f" % (x / y) if y > 0 else "-"
        if ours_s is None:
            print("%-16s %-6s %5d  job failed" % (name, ticket, pages))
            continue
        print("%-16s %-6s %5d  %12.3f %12.3f %6s  %12.1f %12.1f %6s" % (name, ticket, pages, ours_s, theirs_s,
                                                                        ratio(ours_s, theirs_s), ours_mb, theirs_mb,
                                                                        ratio(ours_mb, theirs_mb)))
    for f in failed:
        print("e2e_bench: " + f, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

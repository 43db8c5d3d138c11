#!/usr/bin/python3
"""The whole print path beside mutool: every corpus package as it is (mb01,
mb02 and mb08 with their transparency through the transparency renderers)
printed with the CMYK ticket at 600 dpi by keshpipe and the four filters at
time scale 0 (waits cost nothing), and drawn by `mutool draw -r 600 -c cmyk
-F pam` with its output thrown away. Each is run three times under GNU time;
the table gives the medians of the wall time per page and of the peak
resident memory, and ours divided by mutool's. No thresholds.

Usage: e2e_bench.py BUILD_DIR [--runs N]
BUILD_DIR is a Release build (make bench runs this through
BUILD_DIR/benchmarks/e2e_pipeline). The corpus is $KESH_CORPUS, else
../shared/corpus beside the checkout; without it the run says so and ends
with status 0. Exit status 1 when a job or a drawing fails (the table is
printed first, the failed package marked).
"""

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

PACKAGES = ("mb01", "mb02", "mb06", "mb08")
GNU_TIME = "/usr/bin/time"
MUTOOL = "mutool"


def timed(command, env=None):
    """(status, wall seconds, peak RSS in KiB, output) of one run under GNU time."""
    with tempfile.NamedTemporaryFile(prefix="kesh-bench-time-") as t:
        r = subprocess.run([GNU_TIME, "-f", "%e %M", "-o", t.name] + command, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=env)
        fields = open(t.name).read().split()
    return r.returncode, float(fields[-2]), int(fields[-1]), r.stdout.decode("utf-8", "replace")


def mutool_pages(package, work):
    script = os.path.join(work, "count.js")
    with open(script, "w") as f:
        f.write("print(new Document(scriptArgs[0]).countPages())\n")
    r = subprocess.run([MUTOOL, "run", script, package], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return int(r.stdout.split()[0])


def main(argv):
    args = argv[1:]
    runs = 3
    if len(args) == 3 and args[1] == "--runs":
        runs = int(args[2])
        args = args[:1]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    build = os.path.abspath(args[0])
    corpus = os.environ.get("KESH_CORPUS") or os.path.join(ROOT, "..", "shared", "corpus")
    if not os.path.isdir(os.path.join(corpus, "xps")):
        print("skipped: corpus not found: %s/xps (put it at ../shared/corpus beside the checkout or set "
              "KESH_CORPUS=DIR)" % corpus)
        return 0
    for tool in (GNU_TIME, MUTOOL):
        if not shutil.which(tool):
            print("e2e_bench: %s not found (scripts/install-deps.sh installs it)" % tool, file=sys.stderr)
            return 1
    work = tempfile.mkdtemp(prefix="kesh-e2e-bench-")
    rows, failed = [], []
    try:
        for name in PACKAGES:
            package = os.path.join(corpus, "xps", name + ".xps")
            pages = mutool_pages(package, work)
            ours, theirs = [], []
            for _ in range(runs):
                job = print_job(build, package, "cmyk", work, name, env={"KESH_TIME_SCALE": "0"},
                                wrap=[GNU_TIME, "-f", "%e %M", "-o", os.path.join(work, "time")])
                if job.status != 0:
                    failed.append("%s: keshpipe failed (exit %s): %s" % (name, job.status, job.stop_message()))
                    break
                seconds, kib = open(os.path.join(work, "time")).read().split()[-2:]
                ours.append((float(seconds), int(kib)))
                os.unlink(job.job)
                status, seconds, kib, out = timed([MUTOOL, "draw", "-q", "-r", "600", "-c", "cmyk", "-F", "pam",
                                                   "-o", "/dev/null", package])
                if status != 0:
                    print("e2e_bench: mutool failed on %s:\n%s" % (package, out[-2000:]), file=sys.stderr)
                    return 1
                theirs.append((seconds, kib))
            if len(ours) < runs:
                rows.append((name, pages, None, None, None, None))
                continue
            med = lambda values, i: statistics.median(v[i] for v in values)
            rows.append((name, pages, med(ours, 0) / pages,
                         med(theirs, 0) / pages, med(ours, 1) / 1024, med(theirs, 1) / 1024))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("Whole pipeline, CMYK ticket, 600 dpi, time scale 0: medians of %d runs; ratio = keshpipe / mutool" % runs)
    print("%-22s %5s  %12s %12s %6s  %12s %12s %6s" % ("package", "pages", "keshpipe s/p", "mutool s/p", "ratio",
                                                        "keshpipe MB", "mutool MB", "ratio"))
    for name, pages, ours_s, theirs_s, ours_mb, theirs_mb in rows:
        ratio = lambda a, b: "%.2f" % (a / b) if b > 0 else "-"
        if ours_s is None:
            print("%-22s %5d  job failed" % (name, pages))
            continue
        print("%-22s %5d  %12.3f %12.3f %6s  %12.1f %12.1f %6s" % (name, pages, ours_s, theirs_s,
                                                                   ratio(ours_s, theirs_s), ours_mb, theirs_mb,
                                                                   ratio(ours_mb, theirs_mb)))
    for f in failed:
        print("e2e_bench: " + f, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

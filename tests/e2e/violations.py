#!/usr/bin/python3
"""Every violation package through keshpipe and the four filters with the CMYK
ticket (kesh_print.py), in the sanitizer build: no crash, no sanitizer report,
no hang (each run has a time limit; CTest's timeout guards the whole), and
each job ends with a non-zero exit, no job file and a message from the stage
that stopped it (the host's package provider, a filter, or the rendering
core's log). The packages the rendering core accepts (result 0 when xps-job
runs them, `ctest -R xps_job_violations_real_elements -V`) print instead, and
their logged messages are shown; two of them keshpipe's package provider
refuses first, as the container rules say it must.

Prints a table of file, exit status, how the job ended and its last message.

Usage: violations.py BUILD_DIR FOLDER [--shard K/N] [--limit SECONDS]
--shard K/N   runs packages K, K+N, K+2N, ... of the sorted list (K from 0).
Exit status 0 when every package behaves, 1 otherwise, 2 for bad usage.
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_job import print_job  # noqa: E402

PACKAGES = 76

# The packages the rendering core takes whole: their jobs print.
PRINTS = {
    "OpenPackagingConventions-M1.7a.xps", "OpenPackagingConventions-M3.10b.xps",
    "OpenPackagingConventions-M3.11a.xps", "OpenPackagingConventions-M3.12a.xps",
    "OpenPackagingConventions-M3.13a.xps", "OpenPackagingConventions-M3.15a.xps",
    "OpenPackagingConventions-M3.17a.xps", "OpenPackagingConventions-M3.18a.xps",
    "OpenPackagingConventions-M3.21a.xps", "OpenPackagingConventions-M3.25a.xps",
    "OpenPackagingConventions-M3.28a.xps", "OpenPackagingConventions-M3.2a.xps",
    "OpenPackagingConventions-M3.31b.xps", "OpenPackagingConventions-M3.32b.xps",
    "OpenPackagingConventions-M3.4b.xps", "OpenPackagingConventions-M3.6a.xps", "OpenPackagingConventions-M3.8a.xps",
    "OpenPackagingConventions-M3.9b.xps", "OpenPackagingConventions-M4.3a.xps",
}
# Accepted by the core's streaming reader, refused by keshpipe's package
# provider, which reads the ZIP directory: what its message must say.
HOST_REFUSES = {
    "OpenPackagingConventions-M6.6a.xps": "has no [Content_Types].xml",
    "OpenPackagingConventions-M6.8a.xps": "Zip archive inconsistent",
}


def check(name, job, out):
    """(mark, message, problem or None) for one finished run."""
    message = job.stop_message()
    left = [f for f in os.listdir(out) if f.startswith(os.path.splitext(name)[0] + ".prn")]
    if job.status is None:
        return "hang", message, "no end within the time limit"
    if job.status < 0:
        return "crash", message, "killed by signal %d" % -job.status
    report = job.sanitizer_report()
    if report:
        return "sanitizer", report, "sanitizer report: " + report
    if name in PRINTS:
        if job.status != 0:
            return "prints", message, "the core accepts it, but the job failed (exit %d)" % job.status
        if not os.path.exists(job.job) or os.path.getsize(job.job) == 0:
            return "prints", message, "exit 0 without a job file"
        return "prints", "%d bytes, %d logged message(s)" % (os.path.getsize(job.job), len(job.core_messages())), None
    if job.status == 0:
        return "error", message, "exit 0 for a package that must be refused"
    if left:
        return "error", message, "left %s behind" % ", ".join(sorted(left))
    if name in HOST_REFUSES:
        if HOST_REFUSES[name] not in message:
            return "host", message, "expected the package provider's '%s'" % HOST_REFUSES[name]
        return "host", message, None
    if not message or message.startswith("kesh_print"):
        return "error", message, "no message says what is wrong"
    return "error", message, None


def main(argv):
    args = argv[1:]
    shard, count, limit = 0, 1, 240.0
    try:
        while len(args) > 2:
            if args[-2] == "--shard":
                shard, count = (int(v) for v in args[-1].split("/"))
            elif args[-2] == "--limit":
                limit = float(args[-1])
            else:
                raise ValueError(args[-2])
            args = args[:-2]
        build, folder = args
        if not 0 <= shard < count:
            raise ValueError("shard")
    except ValueError:
        sys.stderr.write(__doc__)
        return 2
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".xps"))
    failed = []
    if len(names) != PACKAGES:
        failed.append("%s holds %d packages, not %d" % (folder, len(names), PACKAGES))
    for n in sorted(PRINTS | set(HOST_REFUSES)):
        if n not in names:
            failed.append("%s: not in %s" % (n, folder))
    mine = names[shard::count]
    work = tempfile.mkdtemp(prefix="kesh-violations-")
    env = {"KESH_TIME_SCALE": "0",
           "ASAN_OPTIONS": "detect_leaks=1:" + os.environ.get("ASAN_OPTIONS", ""),
           "UBSAN_OPTIONS": "print_stacktrace=1:" + os.environ.get("UBSAN_OPTIONS", "")}
    print("%-38s %5s  %-9s %s" % ("file", "exit", "ended", "last message"))
    warnings = []
    for name in mine:
        out = os.path.join(work, os.path.splitext(name)[0])
        job = print_job(build, os.path.join(folder, name), "cmyk", out, os.path.splitext(name)[0], env=env,
                        timeout=limit)
        mark, message, problem = check(name, job, out)
        status = "-" if job.status is None else str(job.status)
        print("%-38s %5s  %-9s %s" % (name[:-4], status, mark, message[:150]), flush=True)
        if problem:
            failed.append("%s: %s" % (name, problem))
            print(job.output[-4000:], file=sys.stderr)
        elif mark == "prints":
            warnings += ["  %s: %s" % (name[:-4], m) for m in job.core_messages()]
        shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    if warnings:
        print("\nlogged by the jobs that printed:")
        print("\n".join(warnings))
    print("\n%d of %d packages run, %d problem(s)" % (len(mine), len(names), len(failed)))
    for f in failed:
        print("FAIL " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

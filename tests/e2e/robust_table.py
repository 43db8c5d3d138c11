#!/usr/bin/python3
"""The robustness table: hostile packages made from a corpus document
(robust_packages.py: deflate bombs, damaged fonts and TIFFs, page inputs
no page is made of), a filter
library cut short and SIGTERM at three points of a job, through keshpipe and the four filters on the test
printer (sanitizer build, mono ticket), each with its exit status, the
message it ended with, its time and its peak memory (GNU time's maximum
resident set size).

Each case must end (no hang) with no sanitizer report, leave nothing at
--out but what it promises, give the words it must, and stay under 1 GB.

Usage: robust_table.py BUILD_DIR CORPUS_XPS_DIR   (mb01 and mb02 are used)
Exit status 0 when every case ends as it must, 1 otherwise, 77 (skipped)
when a corpus document is missing.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_job import Job, chain_filters, finish, keshpipe_command, kesh_print, start  # noqa: E402
import robust_packages  # noqa: E402

PEAK = re.compile(r"^robust-peak-kb (\d+)$", re.M)
PEAK_LIMIT_KB = 1 << 20  # 1 GB
TIME = "/usr/bin/time"


def run_job(build, xps, out_dir, env, timeout=600, ticket="mono"):
    """One job into OUT_DIR/job.prn under GNU time: (Job, peak kB or None)."""
    os.makedirs(out_dir, exist_ok=True)
    job_file = os.path.join(out_dir, "job.prn")
    command = [TIME, "-f", "robust-peak-kb %M"] + keshpipe_command(build, xps, ticket, job_file)
    p = start(command, env)
    started = time.monotonic()
    status, text = finish(p, timeout)
    peak = PEAK.search(text)
    job = Job(status, text, job_file, time.monotonic() - started)
    return job, int(peak.group(1)) if peak else None


class Table:
    def __init__(self):
        self.rows = []
        self.problems = []

    def add(self, name, job, peak, words, fails=True):
        """Checks one finished case: it fails (exit 1) or prints (exit 0) as
        FAILS says (None: either), every text of WORDS is in its output, peak under 1 GB, no
        sanitizer report, and a failed job leaves nothing at --out."""
        found = []
        if job.status is None:
            found.append("no end within the time given")
        elif job.status < 0 or "terminated by signal" in job.output:
            found.append("killed by a signal")
        elif fails and job.status != 1:
            found.append("exit status %d, not a failure" % job.status)
        elif fails is False and job.status != 0:
            found.append("exit status %d: %s" % (job.status, job.stop_message()))
        elif job.status not in (0, 1):
            found.append("exit status %d" % job.status)
        for w in words:
            if w not in job.output:
                found.append("no message \"%s\"" % w)
        if peak is None:
            found.append("no peak memory measured")
        elif peak >= PEAK_LIMIT_KB:
            found.append("peak %d MB, not under 1 GB" % (peak // 1024))
        report = job.sanitizer_report()
        if report:
            found.append("sanitizer report: " + report)
        out = os.path.dirname(job.job)
        left = sorted(os.listdir(out)) if os.path.isdir(out) else []
        if fails and left:
            found.append("left behind: " + ", ".join(left))
        self.rows.append((name, job.status, peak, job.seconds, job.stop_message()))
        self.problems += ["%s: %s" % (name, f) for f in found]
        if found:
            print(job.output[-3000:], file=sys.stderr)

    def show(self):
        print("%-30s %6s %9s %8s  %s" % ("case", "exit", "peak MB", "seconds", "message"))
        for name, status, peak, seconds, message in self.rows:
            print("%-30s %6s %9s %8.1f  %s" % (name, status, "-" if peak is None else peak // 1024,
                                             seconds or 0.0, message[:150]))


def bombs(build, corpus, work, env, table):
    made = robust_packages.make_bombs(corpus, os.path.join(work, "packages"))
    for name, path, part, words in made:
        job, peak = run_job(build, path, os.path.join(work, "out-" + robust_packages.slug(name)), env)
        # The host names parts with a leading "/", the core without.
        table.add(name, job, peak, ['%s"' % part if "its limit" in words[0] else "part /%s:" % part] + words)
        os.remove(path)


def damaged(build, corpus, work, env, table):
    for name, path, words in robust_packages.make_damaged(corpus, os.path.join(work, "packages")):
        job, peak = run_job(build, path, os.path.join(work, "out-" + robust_packages.slug(name)), env)
        # Refused by name; the error-action table decides whether the page goes on.
        table.add(name, job, peak, words, fails=None)
        # A job it ends says so in its last line, not the drawing that passed it on.
        last = [l for l in job.output.splitlines() if l.startswith("keshpipe: job failed: ")]
        if job.status == 1 and not (last and words[0] in last[-1]):
            table.problems.append("%s: the job's last line does not name it: %s" % (name, last[-1] if last else None))
        os.remove(path)


def page_inputs(build, corpus, work, env, table):
    for name, path, words in robust_packages.make_page_inputs(corpus, os.path.join(work, "packages")):
        job, peak = run_job(build, path, os.path.join(work, "out-" + robust_packages.slug(name)), env)
        table.add(name, job, peak, [words])
        last = [l for l in job.output.splitlines() if l.startswith("keshpipe: job failed: ")]
        if not (last and words in last[-1]):
            table.problems.append("%s: the job's last line does not say it: %s" % (name, last[-1] if last else None))
        os.remove(path)


def truncated_library(build, corpus, work, env, table):
    """A filter library cut to 64 KB in the printer's driver folder: the job
    fails saying it cannot load the filter, never by SIGBUS in dlopen."""
    printer = kesh_print.assemble_printer(os.path.abspath(build))
    folder = os.path.join(work, "driver")
    os.makedirs(folder)
    chain = os.path.join(folder, "chain.conf")
    with open(chain, "w") as out:
        for library, rest in chain_filters(printer):
            path = os.path.join(printer, library)
            if "keshturn" in library:
                cut = os.path.join(folder, os.path.basename(library))
                with open(path, "rb") as src, open(cut, "wb") as dst:
                    dst.write(src.read(64 * 1024))
                path = cut
            out.write("%s %s\n" % (path, rest))
    out_dir = os.path.join(work, "out-truncated-library")
    os.makedirs(out_dir)
    job_file = os.path.join(out_dir, "job.prn")
    command = [TIME, "-f", "robust-peak-kb %M"] + keshpipe_command(build, corpus, "mono", job_file)
    command[command.index("--pipeline") + 1] = chain
    started = time.monotonic()
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=600)
    text = p.stdout.decode("utf-8", "replace")
    peak = PEAK.search(text)
    # GNU time reports a signal as "Command terminated by signal N" and exits 1.
    status = -int(re.search(r"terminated by signal (\d+)", text).group(1)) if "terminated by signal" in text \
        else p.returncode
    job = Job(status, text, job_file, time.monotonic() - started)
    table.add("filter library cut to 64 KB", job, int(peak.group(1)) if peak else None,
              ["cannot load filter", "is truncated or damaged"])


PAGE_DONE = re.compile(r"^Page (\d+):$")
# The aim is a second; the bound leaves room for a loaded sanitizer run (a
# cancel that a wait ignored took 1801 s). The table prints each time.
CANCEL_LIMIT_S = 5.0


def sigterm_cases(build, corpus_dir, work, env, table):
    """SIGTERM 0.5 s and 2 s into a corpus job and while its last page is
    rendered (real time, time scale 1; mb02 on the CMYK ticket, a job of
    several seconds): the job ends soon after the signal (within
    CANCEL_LIMIT_S), non-zero, saying it cancelled, leaving no job and no
    partial file."""
    xps = os.path.join(corpus_dir, "mb02.xps")
    ticket = "cmyk"
    run_env = dict(env, KESH_TIME_SCALE="1")
    # The pages the job makes: each "Page N:" statistics line ends a page's
    # display list, after which it is rendered and sent.
    reference, _ = run_job(build, xps, os.path.join(work, "sigterm-reference"), run_env, ticket=ticket)
    pages = [int(m.group(1)) for m in map(PAGE_DONE.match, reference.output.splitlines()) if m]
    if reference.status != 0 or not pages:
        table.problems.append("SIGTERM: the reference job of mb02 failed: %s" % reference.stop_message())
        return
    for name, at, page in (("SIGTERM at 0.5 s", 0.5, None), ("SIGTERM at 2 s", 2.0, None),
                           ("SIGTERM at the last page", None, pages[-1])):
        out = os.path.join(work, "out-" + name.replace(" ", "-"))
        os.makedirs(out)
        job_file = os.path.join(out, "job.prn")
        # keshpipe itself gets the signal; its peak memory comes from wait4.
        p = start(keshpipe_command(build, xps, ticket, job_file), run_env)
        started = time.monotonic()
        lines = []
        signalled = None
        reader = threading.Thread(target=lambda: lines.extend(l.decode("utf-8", "replace") for l in p.stdout))
        if page is None:
            reader.start()
            time.sleep(at)
            os.kill(p.pid, signal.SIGTERM)
            signalled = time.monotonic()
        else:
            for raw in p.stdout:
                line = raw.decode("utf-8", "replace")
                lines.append(line)
                m = PAGE_DONE.match(line.strip())
                if m and int(m.group(1)) == page:
                    os.kill(p.pid, signal.SIGTERM)
                    signalled = time.monotonic()
                    break
            reader.start()
        guard = threading.Timer(120, lambda: os.killpg(p.pid, signal.SIGKILL))
        guard.start()
        _, raw_status, usage = os.wait4(p.pid, 0)
        ended = time.monotonic()
        guard.cancel()
        p.returncode = os.waitstatus_to_exitcode(raw_status)
        reader.join()
        status = p.returncode
        text = "".join(lines)
        peak = usage.ru_maxrss  # kB
        job = Job(status, text, job_file, ended - started)
        table.add(name, job, peak, ["keshpipe: signal 15: cancelling the job"])
        if signalled is None:
            table.problems.append("%s: the job ended before the signal" % name)
        elif ended - signalled > CANCEL_LIMIT_S:
            table.problems.append("%s: ended %.2f s after the signal, not within %.0f s" %
                                  (name, ended - signalled, CANCEL_LIMIT_S))
        if signalled is not None:
            print("%s: ended %.2f s after the signal" % (name, ended - signalled))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    build, corpus_dir = argv[1], argv[2]
    corpus = os.path.join(corpus_dir, "mb01.xps")
    for name in ("mb01.xps", "mb02.xps"):
        if not os.path.isfile(os.path.join(corpus_dir, name)):
            print("skipped: no corpus document %s" % os.path.join(corpus_dir, name))
            return 77
    if not os.access(TIME, os.X_OK):
        print("skipped: no %s to measure peak memory" % TIME)
        return 77
    work = tempfile.mkdtemp(prefix="kesh-robust-table-")
    try:
        env = dict(os.environ, KESH_TIME_SCALE="0",
                   ASAN_OPTIONS="detect_leaks=1:" + os.environ.get("ASAN_OPTIONS", ""))
        table = Table()
        bombs(build, corpus, work, env, table)
        damaged(build, corpus, work, env, table)
        page_inputs(build, corpus, work, env, table)
        truncated_library(build, corpus, work, env, table)
        sigterm_cases(build, corpus_dir, work, env, table)
        table.show()
        for m in table.problems:
            print("FAIL " + m)
        return 1 if table.problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

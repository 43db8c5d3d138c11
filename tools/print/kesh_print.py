#!/usr/bin/python3
"""Prints an XPS package on the test printer: keshpipe runs keshticket,
keshturn, keshraster and keshoutput over it and writes the printer job, and
the job decoder draws one PNG preview per printed page from that job.

Usage:
  kesh_print.py --build BUILD_DIR --xps FILE --ticket cmyk|mono|rgb|TICKET.xml
                --out DIR [--name NAME] [--fixed-time] [--no-previews] [--keep-going]
                [--make-build [--jobs N]] [--since SECONDS]

  --build        a configured and built tree (build/release, build/debug)
  --xps          the package to print
  --ticket       the per-user ticket: one of the test printer's
                 (tools/printer/tickets/NAME.xml) or a ticket file
  --out          the folder the job and its previews go to (made when missing):
                   DIR/NAME.prn               the printer job
                   DIR/NAME-pages/page-001.png ... the previews (the whole
                                              sheet at 150 dpi, in sRGB)
                 The previews of an earlier job of the same name are removed
                 before the job runs.
  --name         NAME above (default: the package's base name)
  --fixed-time   fixes the clock the job's PJL TIME and DATE read
                 (keshpipe --fixed-time: 2026-01-01 00:00:00), so that the
                 same package and ticket give the same bytes
  --no-previews  writes the job only (the decoder still checks its framing)
  --keep-going   when the decoder stops at a framing break, keeps the previews
                 of the pages before it (the exit status is still non-zero)
  --make-build   configures BUILD_DIR as a Release tree and builds the print
                 products first (what make print does), timed as the build step
  --jobs N       parallel build jobs for --make-build (default: all processors)
  --since T      the wall-clock time (seconds since the epoch) the whole run
                 started, for the total (make print passes the time before
                 it installs the packages)

The test printer folder is assembled under BUILD_DIR/print/printer from
tools/printer and the build's filters and keshcolordata.dll. The environment
passes through to keshpipe (KESH_TIME_SCALE, KESH_PIPE_LOCAL_TIME, ...);
KESH_TRACE=1 shows its traces as they come.

It prints one summary: the job file and its size, the pages, the previews'
folder and the time of each step and in total. Exit status 0 when the job and
its previews are written; 1 when the build, keshpipe or the decoder fails
(the cause on standard error); 2 for bad usage, an unusable --out or a
missing build product.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PRINTER_SOURCE = os.path.join(ROOT, "tools", "printer")
TICKETS = ("cmyk", "mono", "rgb")
PRINTER_NAME = "Kesh Colour 5200"

# Build products, by their place in the build tree, and the name each gets in
# the printer's driver folder "3".
KESHPIPE = os.path.join("tools", "keshpipe", "keshpipe")
DRIVER_FILES = {
    "keshticket.dll": os.path.join("filters", "ticket", "keshticket.dll"),
    "keshturn.dll": os.path.join("filters", "turn", "keshturn.dll"),
    "keshraster.dll": os.path.join("filters", "render", "keshraster.dll"),
    "keshoutput.dll": os.path.join("filters", "output", "keshoutput.dll"),
    "keshcolordata.dll": os.path.join("resources", "keshcolordata", "keshcolordata.dll"),
}
# The printer's CMYK output profile for the previews: keshcolordata's six
# profiles share one forward table (they differ in their black generation
# only), so any of them draws a CMYK page in the colours the printer prints.
PROFILE = os.path.join("resources", "keshcolordata", "data", "profile-110.icc")


# The committed printer files (relative to tools/printer).
PRINTER_FILES = ("driver.txt", "printer-data.txt", "chain.conf", os.path.join("3", "derdep_c5200.xml"))


class Failure(Exception):
    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


DECODER = os.path.join(ROOT, "tools", "kmws", "kmws_decode.py")


def replace_file(path, data):
    """Writes a file whole, so that a job started beside this one never reads half of it."""
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def replace_link(path, target):
    temporary = "%s.%d.tmp" % (path, os.getpid())
    if os.path.lexists(temporary):
        os.unlink(temporary)
    os.symlink(target, temporary)
    os.replace(temporary, path)


def assemble_printer(build):
    """The test printer folder under BUILD/print/printer; answers its path."""
    missing = [rel for rel in [KESHPIPE, PROFILE] + list(DRIVER_FILES.values())
               if not os.path.exists(os.path.join(build, rel))]
    if missing:
        raise Failure("not built in %s: %s (build the products first, e.g. make print)" % (build, ", ".join(missing)), 2)
    printer = os.path.join(build, "print", "printer")
    os.makedirs(os.path.join(printer, "3"), exist_ok=True)
    for rel in PRINTER_FILES:
        with open(os.path.join(PRINTER_SOURCE, rel), "rb") as f:
            replace_file(os.path.join(printer, rel), f.read())
    for name, rel in DRIVER_FILES.items():
        replace_link(os.path.join(printer, "3", name), os.path.abspath(os.path.join(build, rel)))
    return printer


def ticket_path(ticket):
    if ticket in TICKETS:
        return os.path.join(PRINTER_SOURCE, "tickets", ticket + ".xml")
    if not os.path.isfile(ticket):
        raise Failure("--ticket: %s is neither %s nor a ticket file" % (ticket, ", ".join(TICKETS)), 2)
    return ticket


PRINT_TARGETS = ("keshpipe", "keshticket", "keshturn", "keshraster", "keshoutput", "keshcolordata", "kesh_sample")
CMAKE = "cmake"


def make_build(build, jobs):
    """Configures BUILD as a Release tree and builds the print products; the
    tools' output is shown only when they fail."""
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        print("kesh_print: configuring and building %s (the first build takes several minutes)" % build,
              file=sys.stderr, flush=True)
    steps = ([CMAKE, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DKESH_BUILD_TESTS=OFF"],
             [CMAKE, "--build", build, "-j", str(jobs), "--target"] + list(PRINT_TARGETS))
    for command in steps:
        r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            tail = r.stdout.decode("utf-8", "replace").rstrip().splitlines()[-40:]
            raise Failure("the build failed (%s, exit %d):\n%s" % (" ".join(command[:2]), r.returncode,
                                                                   "\n".join(tail)))


def tracing():
    return os.environ.get("KESH_TRACE") == "1"


def run_job(build, printer, xps, ticket, job, fixed_time):
    command = [os.path.join(build, KESHPIPE), "--pipeline", os.path.join(printer, "chain.conf"),
               "--printer", printer, "--printer-name", PRINTER_NAME, "--job-id", "1",
               "--document-name", os.path.basename(xps), "--user-ticket", ticket, "--out", job]
    if fixed_time:
        command.append("--fixed-time")
    command.append(xps)
    # With KESH_TRACE=1 the traces go to the terminal as they come; else
    # keshpipe says nothing on success and its cause in one line on failure.
    r = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=None if tracing() else subprocess.PIPE)
    if r.returncode != 0:
        err = "" if r.stderr is None else r.stderr.decode("utf-8", "replace").strip()
        # keshpipe's last line says why; anything before it (a sanitizer's
        # report, say) comes first, whole lines only.
        lines = err.splitlines()[-30:] or ["keshpipe ended with exit status %d" % r.returncode]
        raise Failure("\n".join(lines[:-1] + ["printing %s failed: %s" % (xps, lines[-1])]),
                      2 if r.returncode == 2 else 1)


def decode(job, pages_dir, previews, keep_going, build):
    """Runs the decoder over the job (its framing checks, and the previews);
    answers (pages, the decoder's message or None)."""
    command = ["/usr/bin/python3", DECODER, "listing", job]
    if previews:
        os.makedirs(pages_dir)
        command += ["--png", pages_dir, "--profile", os.path.join(build, PROFILE)]
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    listing = r.stdout.decode("utf-8", "replace")
    err = r.stderr.decode("utf-8", "replace").strip()
    # One page-start record per printed page.
    pages = len(re.findall(r"^PAGE \d+", listing, re.M))
    if r.returncode != 0:
        if previews and not keep_going:
            shutil.rmtree(pages_dir, ignore_errors=True)
        return pages, "the decoder stops on %s (exit %d): %s" % (job, r.returncode, err)
    return pages, None


def out_folder(out):
    """Makes the output folder; a place that cannot be one is a Failure (2)."""
    if os.path.exists(out) and not os.path.isdir(out):
        raise Failure("--out %s is a file, not a folder" % out, 2)
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        raise Failure("--out %s: cannot make the folder: %s" % (out, e.strerror or e), 2)
    if not os.access(out, os.W_OK | os.X_OK):
        raise Failure("--out %s: the folder is not writable" % out, 2)


def seconds(t):
    return "%.1f s" % t


def main(argv):
    parser = argparse.ArgumentParser(prog="kesh_print.py", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__[__doc__.index("\n\n") + 2:])
    parser.add_argument("--build", required=True)
    parser.add_argument("--xps", required=True)
    parser.add_argument("--ticket", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--name")
    parser.add_argument("--fixed-time", action="store_true")
    parser.add_argument("--no-previews", action="store_true")
    parser.add_argument("--keep-going", action="store_true")
    parser.add_argument("--make-build", action="store_true")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--since", type=float)
    args = parser.parse_args(argv[1:])
    started = time.time() if args.since is None else args.since
    steps = []  # (name, seconds)
    try:
        build = os.path.abspath(args.build)
        out_folder(args.out)
        if args.make_build:
            make_build(build, args.jobs)
            steps.append(("build", time.time() - started))
        elif args.since is not None:
            steps.append(("build", time.time() - started))
        if not os.path.isfile(args.xps):
            raise Failure("--xps: no package %s" % args.xps, 2)
        ticket = ticket_path(args.ticket)
        printer = assemble_printer(build)
        name = args.name or os.path.splitext(os.path.basename(args.xps))[0]
        job = os.path.join(args.out, name + ".prn")
        pages_dir = os.path.join(args.out, name + "-pages")
        # A failed job leaves neither its job nor the last one's, and no previews of the last one.
        if os.path.isdir(pages_dir):
            shutil.rmtree(pages_dir)
        if os.path.lexists(job) and not os.path.isdir(job):
            os.unlink(job)
        t = time.monotonic()
        run_job(build, printer, os.path.abspath(args.xps), ticket, job, args.fixed_time)
        steps.append(("job", time.monotonic() - t))
        t = time.monotonic()
        pages, problem = decode(job, pages_dir, not args.no_previews, args.keep_going, build)
        steps.append(("previews" if not args.no_previews else "check", time.monotonic() - t))
        total = time.time() - started
        print("job:      %s (%d bytes, %s ticket)" % (job, os.path.getsize(job),
                                                       args.ticket if args.ticket in TICKETS else ticket))
        print("pages:    %d" % pages)
        if not args.no_previews and (problem is None or args.keep_going):
            shown = sorted(n for n in os.listdir(pages_dir) if n.endswith(".png"))
            print("previews: %s/ (%s, the whole sheet at 150 dpi)" % (
                pages_dir, " ... ".join(shown[:1] + shown[-1:]) if len(shown) > 1 else "".join(shown) or "none"))
        print("time:     %s; total %s" % (", ".join("%s %s" % (n, seconds(v)) for n, v in steps), seconds(total)))
        if problem:
            raise Failure(problem)
    except Failure as e:
        print("kesh_print: %s" % e, file=sys.stderr)
        return e.status
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

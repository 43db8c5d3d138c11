#!/usr/bin/python3
"""Prints an XPS package on the test printer: keshpipe runs keshticket,
keshturn, keshraster and keshoutput over it and writes the printer job, and
the job decoder draws one PNG preview per printed page from that job.

Usage:
  kesh_print.py --build BUILD_DIR --xps FILE --ticket cmyk|mono|rgb|TICKET.xml
                --out DIR [--name NAME] [--fixed-time] [--no-previews] [--keep-going]

  --build        a configured and built tree (build/release, build/debug)
  --xps          the package to print
  --ticket       the per-user ticket: one of the test printer's
                 (tools/printer/tickets/NAME.xml) or a ticket file
  --out          where the job and its previews go:
                   DIR/NAME.prn               the printer job
                   DIR/NAME-pages/page-001.png ... the previews (150 dpi)
  --name         NAME above (default: the package's base name)
  --fixed-time   fixes the clock the job's PJL TIME and DATE read
                 (keshpipe --fixed-time: 2026-01-01 00:00:00), so that the
                 same package and ticket give the same bytes
  --no-previews  writes the job only (the decoder still checks its framing)
  --keep-going   when the decoder stops at a framing break, keeps the previews
                 of the pages before it (the exit status is still non-zero)

The test printer folder is assembled under BUILD_DIR/print/printer from
tools/printer and the build's filters and keshcolordata.dll. The environment
passes through to keshpipe (KESH_TIME_SCALE, KESH_PIPE_LOCAL_TIME, ...).

Exit status 0 when the job and its previews are written; 1 when keshpipe or
the decoder fails (their message on standard error); 2 for bad usage or a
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
    missing = [rel for rel in [KESHPIPE] + list(DRIVER_FILES.values()) if not os.path.exists(os.path.join(build, rel))]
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


def run_job(build, printer, xps, ticket, job, fixed_time):
    command = [os.path.join(build, KESHPIPE), "--pipeline", os.path.join(printer, "chain.conf"),
               "--printer", printer, "--printer-name", PRINTER_NAME, "--job-id", "1",
               "--document-name", os.path.basename(xps), "--user-ticket", ticket, "--out", job]
    if fixed_time:
        command.append("--fixed-time")
    command.append(xps)
    started = time.monotonic()
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.monotonic() - started
    if r.returncode != 0:
        err = r.stderr.decode("utf-8", "replace")
        # keshpipe's own lines say what failed; the filters' traces come before them.
        raise Failure("keshpipe failed (exit %d) printing %s:\n%s" % (r.returncode, xps, err[-6000:].rstrip()))
    return seconds


def decode(job, pages_dir, previews, keep_going):
    """Runs the decoder over the job (its framing checks, and the previews);
    answers (pages, the decoder's message or None)."""
    command = ["/usr/bin/python3", DECODER, "listing", job]
    if previews:
        if os.path.isdir(pages_dir):
            shutil.rmtree(pages_dir)
        os.makedirs(pages_dir)
        command += ["--png", pages_dir]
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
    args = parser.parse_args(argv[1:])
    try:
        if not os.path.isfile(args.xps):
            raise Failure("--xps: no package %s" % args.xps, 2)
        build = os.path.abspath(args.build)
        ticket = ticket_path(args.ticket)
        printer = assemble_printer(build)
        name = args.name or os.path.splitext(os.path.basename(args.xps))[0]
        os.makedirs(args.out, exist_ok=True)
        job = os.path.join(args.out, name + ".prn")
        pages_dir = os.path.join(args.out, name + "-pages")
        if os.path.exists(job):
            os.unlink(job)  # a failed job leaves none, never the last one's
        seconds = run_job(build, printer, os.path.abspath(args.xps), ticket, job, args.fixed_time)
        pages, problem = decode(job, pages_dir, not args.no_previews, args.keep_going)
        print("job:      %s (%d bytes)" % (job, os.path.getsize(job)))
        if not args.no_previews and (problem is None or args.keep_going):
            print("previews: %s/ (page-001.png ..., 150 dpi)" % pages_dir)
        print("pages:    %d" % pages)
        print("time:     %.2f s (keshpipe, %s ticket)" % (seconds, args.ticket if args.ticket in TICKETS else ticket))
        if problem:
            raise Failure(problem)
    except Failure as e:
        print("kesh_print: %s" % e, file=sys.stderr)
        return e.status
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""One print job for the end-to-end tests and the benchmark: a package and a
ticket through keshpipe and the four filters on the test printer that
tools/print/kesh_print.py assembles, with the job file, the exit status and
everything the run printed.

Runs under Debian's /usr/bin/python3, standard library only.
"""

import os
import re
import signal
import subprocess
import sys
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "print"))
import kesh_print  # noqa: E402

# Lines that tell how a job stopped, best first: the host's package provider
# and keshpipe's own refusals, then the rendering core's log "(code:Text): ...",
# then a filter's failure.
CORE_MESSAGE = re.compile(r"^\((\d+):[^)]*\): .*")
NOISE = re.compile(r"^keshpipe: (job failed|filter \d+ requests shutdown|filter \d+ \(.*\): StartOperation failed|"
                   r"signal \d+|virtual time \d+ ms)")


class Job:
    def __init__(self, status, output, job, seconds=None):
        self.status = status        # exit status; negative: killed by that signal; None: timed out
        self.output = output        # standard output and error of the run, as text
        self.job = job              # the job file's path (it exists only when the job succeeded)
        self.seconds = seconds

    def core_messages(self):
        return [l for l in self.output.splitlines() if CORE_MESSAGE.match(l)]

    def sanitizer_report(self):
        """The first line of an ASan/UBSan/LSan report, or None."""
        for l in self.output.splitlines():
            if "Sanitizer" in l or "runtime error:" in l:
                return l.strip()
        return None

    def stop_message(self):
        """The message that says why the job stopped: the host's or keshpipe's
        own words; else, when the rendering core ended the job, the first line
        of its last error; else the output filter's last failure (the render
        side's settings look-ups trace failures on every job and are left
        out); else keshraster's last trace, else the last line."""
        lines = [l.strip() for l in self.output.splitlines() if l.strip()]
        host = [l for l in lines if l.startswith("keshpipe: ") and not NOISE.match(l)]
        if host:
            return host[0]
        # Code 0 is the core's warnings; "Warning:" lines repeat an error on its way out.
        core = [l for l in lines if CORE_MESSAGE.match(l) and CORE_MESSAGE.match(l).group(1) != "0"
                and "Warning:" not in l]
        if core and any(l.startswith("keshraster: the job ended with") for l in lines):
            # The error that ended the job is logged again at every level on
            # its way out; its first line says what it was. A graphics-layer
            # failure (27) passes on what a drawing callback met (an image or
            # font that could not be read), logged just before it: the first
            # line of that run of errors says what failed.
            code = CORE_MESSAGE.match(core[-1]).group(1)
            every = [l for l in lines if CORE_MESSAGE.match(l)]
            at = next(i for i, l in enumerate(every) if l in core and CORE_MESSAGE.match(l).group(1) == code)

            def error_of(i):
                c = CORE_MESSAGE.match(every[i]).group(1)
                return c if every[i] in core and c != "31" else None
            below = error_of(at - 1) if code == "27" and at > 0 else None
            if below is None:
                # A converter's own report quotes nothing; its caller's, next,
                # names the value and the element it came from.
                if ('"' not in every[at] and at + 1 < len(every) and every[at + 1] in core
                        and 'Parse of value "' in every[at + 1]
                        and CORE_MESSAGE.match(every[at + 1]).group(1) == code):
                    return every[at + 1]
                return every[at]
            at -= 1
            while at > 0 and error_of(at - 1) == below:
                at -= 1
            return every[at]
        failures = [l for l in lines if l.startswith("ERR ") and not l.startswith(("ERR dal_", "ERR pxc_"))]
        if failures:
            return failures[-1]
        if core:
            return core[-1]
        traces = [l for l in lines if l.startswith("keshraster: ")]
        if traces:
            return traces[-1]
        return lines[-1] if lines else ""


def keshpipe_command(build, xps, ticket, job, fixed_time=False):
    """keshpipe printing XPS with TICKET (cmyk, mono, rgb or a ticket file) on
    the test printer into the job file JOB, as kesh_print.py runs it (the
    printer folder is assembled first). keshpipe is run here directly, with
    --verbose, so that its standard error comes whole (the filters' traces
    and the page statistics) and as it is written, and its own time and
    memory can be measured."""
    build = os.path.abspath(build)
    printer = kesh_print.assemble_printer(build)
    command = [os.path.join(build, kesh_print.KESHPIPE), "--pipeline", os.path.join(printer, "chain.conf"),
               "--printer", printer, "--printer-name", kesh_print.PRINTER_NAME, "--job-id", "1",
               "--document-name", os.path.basename(xps), "--user-ticket", kesh_print.ticket_path(ticket),
               "--out", job, "--verbose"]
    if fixed_time:
        command.append("--fixed-time")
    return command + [os.path.abspath(xps)]


def chain_filters(printer):
    """(library, the rest of its line) of each filter in the printer folder's
    chain.conf, in order; blank lines and comments left out."""
    with open(os.path.join(printer, "chain.conf")) as f:
        return [l.split(None, 1) for l in f.read().splitlines() if l.strip() and not l.startswith("#")]


def start(command, env):
    """Starts COMMAND (keshpipe, or a wrapper of it) with its standard output
    and error in one pipe, in its own process group, so that a hang guard
    ends every process of the run."""
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, start_new_session=True)


def finish(p, timeout, lines=()):
    """Waits for P, a process of start(); past timeout seconds its process
    group is killed. Answers (exit status, None when killed; LINES, the text
    already read, and the rest of what it printed, as text)."""
    try:
        rest, _ = p.communicate(timeout=timeout)
        status = p.returncode
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        rest, _ = p.communicate()
        status = None
    return status, "".join(lines) + rest.decode("utf-8", "replace")


def run(command, env, timeout, on_line=None):
    """Runs COMMAND as start() does and waits as finish() does; on_line(p,
    line) is called with each line as it is printed (reading stops when
    timeout seconds have passed)."""
    p = start(command, env)
    lines = []
    deadline = time.monotonic() + timeout
    if on_line:
        for raw in p.stdout:
            line = raw.decode("utf-8", "replace")
            lines.append(line)
            on_line(p, line)
            if time.monotonic() > deadline:
                break
    return finish(p, max(1, deadline - time.monotonic()), lines)


def print_job(build, xps, ticket, out, name, fixed_time=False, env=None, timeout=None, wrap=()):
    """Prints XPS into OUT/NAME.prn; env adds to the environment; past timeout
    seconds the run is killed (status None); wrap goes before the command
    (e.g. GNU time)."""
    os.makedirs(out, exist_ok=True)
    job = os.path.join(out, name + ".prn")
    args = list(wrap) + keshpipe_command(build, xps, ticket, job, fixed_time)
    p = start(args, dict(os.environ, **(env or {})))
    started = time.monotonic()
    status, text = finish(p, timeout)
    return Job(status, text, job, time.monotonic() - started)

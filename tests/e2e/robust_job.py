#!/usr/bin/python3
"""Jobs that must end, and settings that must be checked, through keshpipe and
the four filters on the test printer (sanitizer build, mono ticket).

1. A bad per-user ticket: a filter asks for shutdown and keshpipe ends the job
   at once (the other filters' polls of the property bag end on the shutdown)
   with the first failure's code, leaving nothing at --out. Run in virtual
   time (KESH_TIME_SCALE=0), where keshpipe traces the virtual clock at the
   end: the job must end within 5 virtual seconds (a poll that ignored the
   shutdown would run 1801 of them).
2. SIGTERM while keshraster polls (real time, time scale 1): for a paused
   job, and for an output filter that is not in the chain. keshpipe ends
   non-zero, saying it cancelled, leaving no job file and no partial file. A
   poll that ignored the shutdown would take 1801 s; the run is given 120 s.
3. A table of JobCopiesAllDocuments and resolution values in the per-user
   ticket and the PJL lines they give: a value the printer does not take
   never reaches PJL; it is reported by name and the default is printed.
4. --user-ticket naming a directory, /dev/zero or a file over 1 MiB: a clear
   error and exit status 2, no crash.
5. Output that is the job's own: a failed job leaves no older job file at
   --out; two jobs at once into one --out leave one whole job and no
   partial file.
6. An OpenXPS package is refused with words that say so.

Usage: robust_job.py BUILD_DIR
Exit status 0 when every case ends as it must, 1 otherwise.
"""

import os
import re
import shutil
import signal
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_job import Job, chain_filters, finish, keshpipe_command, kesh_print, run, start  # noqa: E402

XPS = "http://schemas.microsoft.com/xps/2005/06"
REL = "http://schemas.openxmlformats.org/package/2006/relationships"
VIRTUAL = re.compile(r"^keshpipe: virtual time (\d+) ms$", re.M)
FAILED = re.compile(r"^keshpipe: job failed: (?:.*: )?(0x[0-9A-F]{8})$", re.M)
FIRST = re.compile(r"^keshpipe: filter \d+ (?:requests shutdown|\(.*\): StartOperation failed): (0x[0-9A-F]{8})$",
                   re.M)
PJL_COPIES = re.compile(rb"@PJL SET (?:COPIES|QTY) = (-?\d+)")
PJL_RESOLUTION = re.compile(rb"@PJL SET RESOLUTION = (-?\d+)")


def write_package(path):
    """One Letter page with a black bar, and no job ticket of its own, so
    that the per-user ticket's settings are the job's."""
    page = ('<FixedPage Width="816" Height="1056" xmlns="%s" xml:lang="en-US">'
            '<Path Data="M 96,96 L 720,96 720,200 96,200 Z" Fill="#FF000000"/></FixedPage>' % XPS)
    types = ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
             '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
             '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/></Types>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types)
        z.writestr("_rels/.rels", '<Relationships xmlns="%s"><Relationship Id="R0" Type="http://schemas.microsoft.com/'
                   'xps/2005/06/fixedrepresentation" Target="/FixedDocumentSequence.fdseq"/></Relationships>' % REL)
        z.writestr("FixedDocumentSequence.fdseq", '<FixedDocumentSequence xmlns="%s"><DocumentReference '
                   'Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>' % XPS)
        z.writestr("Documents/1/FixedDocument.fdoc", '<FixedDocument xmlns="%s"><PageContent '
                   'Source="Pages/1.fpage"/></FixedDocument>' % XPS)
        z.writestr("Documents/1/Pages/1.fpage", page)


def common_problems(name, job, out):
    problems = []
    report = job.sanitizer_report()
    if report:
        problems.append("%s: sanitizer report: %s" % (name, report))
    left = os.listdir(out) if os.path.isdir(out) else []
    if left:
        problems.append("%s: left behind: %s" % (name, ", ".join(sorted(left))))
    return problems


def bad_tickets(build, xps, work, env):
    mono = open(kesh_print.ticket_path("mono"), "rb").read()
    cases = [
        ("empty ticket", b""),
        ("malformed ticket", mono[: len(mono) // 2]),
        ("not a print ticket", b"<html><body>no ticket</body></html>"),
        ("binary garbage", bytes(range(256)) * 4),
    ]
    problems = []
    print("bad per-user tickets (virtual time):")
    for name, data in cases:
        out = os.path.join(work, "bad-" + name.replace(" ", "-"))
        os.makedirs(out)
        ticket = os.path.join(work, name.replace(" ", "-") + ".xml")
        with open(ticket, "wb") as f:
            f.write(data)
        job_file = os.path.join(out, "job.prn")
        status, text = run(keshpipe_command(build, xps, ticket, job_file), dict(env, KESH_TIME_SCALE="0"), 600)
        job = Job(status, text, job_file)
        virtual = VIRTUAL.search(text)
        failed = FAILED.search(text)
        first = FIRST.search(text)
        ms = int(virtual.group(1)) if virtual else None
        print("  %-20s exit %s, virtual %s ms, %s" % (name, status, ms, job.stop_message()))
        if status is None:
            problems.append("%s: no end within 600 s" % name)
        elif status <= 0:
            problems.append("%s: exit status %d" % (name, status))
        if ms is None:
            problems.append("%s: keshpipe did not trace the virtual clock" % name)
        elif ms > 5000:
            problems.append("%s: the job took %d virtual ms (more than 5 s) after the failure" % (name, ms))
        if not failed:
            problems.append("%s: no \"job failed\" line" % name)
        elif first and first.group(1) != failed.group(1):
            problems.append("%s: job failed with %s, not the first failure's %s" % (name, failed.group(1),
                                                                                    first.group(1)))
        problems += common_problems(name, job, out)
        if problems:
            print(text[-3000:], file=sys.stderr)
    return problems


def sigterm_during_poll(build, xps, work, env):
    """SIGTERM five seconds into a job whose filter polls (real time): the
    whole chain with the job paused (keshraster polls the job's status after
    page 1), and the chain without keshoutput (keshraster polls for its
    values; nothing frees keshticket's store there, as that is the output
    filter's part, so leaks are not looked for in that case)."""
    printer = kesh_print.assemble_printer(os.path.abspath(build))
    chain = os.path.join(work, "no-output.conf")
    with open(chain, "w") as f:
        for library, rest in chain_filters(printer):
            if "keshoutput" not in library:
                f.write("%s %s\n" % (os.path.join(printer, library), rest))
    cases = [
        ("paused job", ["--job-status", "printing,paused"], None, True),
        ("no output filter", [], chain, False),
    ]
    problems = []
    for name, extra, pipeline, leaks in cases:
        out = os.path.join(work, "sigterm-" + name.replace(" ", "-"))
        os.makedirs(out)
        job_file = os.path.join(out, "job.prn")
        command = keshpipe_command(build, xps, "mono", job_file)
        if pipeline:
            command[command.index("--pipeline") + 1] = pipeline
        command[1:1] = extra
        run_env = dict(env, KESH_TIME_SCALE="1")
        if not leaks:
            run_env["ASAN_OPTIONS"] = "detect_leaks=0"
        proc = start(command, run_env)
        time.sleep(5)
        os.kill(proc.pid, signal.SIGTERM)
        signalled = time.monotonic()
        status, text = finish(proc, 120)
        job = Job(status, text, job_file)
        print("SIGTERM while polling (%s): exit status %s, %.1f s after the signal" %
              (name, status, time.monotonic() - signalled))
        found = []
        if status is None:
            found.append("%s: no end within 120 s of the signal" % name)
        elif status == 0:
            found.append("%s: exit 0 after SIGTERM" % name)
        elif status < 0:
            found.append("%s: killed by signal %d" % (name, -status))
        if "keshpipe: signal 15: cancelling the job" not in text:
            found.append("%s: keshpipe did not say it cancelled the job" % name)
        found += common_problems(name, job, out)
        if found:
            print(text[-3000:], file=sys.stderr)
        problems += found
    return problems


def settings_table(build, xps, work, env):
    mono = open(kesh_print.ticket_path("mono"), "rb").read().decode("utf-8")
    copies_value = re.compile(r'(name="psk:JobCopiesAllDocuments">\s*<psf:Value xsi:type="xsd:integer">)1(<)')
    assert copies_value.search(mono), "the mono ticket's copies are not where the test expects them"

    def with_copies(v):
        return copies_value.sub(lambda m: m.group(1) + v + m.group(2), mono)

    def with_resolution(v):
        return re.sub(r'(name="psk:Resolution[XY]"><psf:Value xsi:type="xsd:integer">)300(<)',
                      lambda m: m.group(1) + v + m.group(2), mono)

    # name, ticket text, the PJL copies, the PJL resolution, a message that must be there
    cases = [
        ("copies 1", with_copies("1"), 1, 300, None),
        ("copies 2", with_copies("2"), 2, 300, None),
        ("copies 999", with_copies("999"), 999, 300, None),
        ("copies -1", with_copies("-1"), 1, 300, "JobCopiesAllDocuments -1 is out of range (1 to 999)"),
        ("copies 0", with_copies("0"), None, None, "JobCopiesAllDocuments 0: a job of no copies is refused"),
        ("copies 1000", with_copies("1000"), 1, 300, "JobCopiesAllDocuments 1000 is out of range"),
        ("copies 100000", with_copies("100000"), 1, 300, "JobCopiesAllDocuments 100000 is out of range"),
        ("copies 2^31", with_copies("2147483648"), 1, 300, "JobCopiesAllDocuments 2147483647 is out of range"),
        ("copies 20 digits", with_copies("9" * 20), 1, 300, "JobCopiesAllDocuments 2147483647 is out of range"),
        ("copies 128 digits", with_copies("9" * 128), 1, 300, None),
        ("resolution 0", with_resolution("0"), 1, 600, "PageResolution 0 is not a value the printer takes"),
    ]
    problems = []
    print("ticket values and the PJL lines they give:")
    for name, text, copies, resolution, message in cases:
        slug = name.replace(" ", "-").replace("^", "")
        out = os.path.join(work, "set-" + slug)
        os.makedirs(out)
        ticket = os.path.join(work, slug + ".xml")
        with open(ticket, "w") as f:
            f.write(text)
        job_file = os.path.join(out, "job.prn")
        status, output = run(keshpipe_command(build, xps, ticket, job_file, fixed_time=True),
                             dict(env, KESH_TIME_SCALE="0"), 600)
        job = Job(status, output, job_file)
        data = open(job_file, "rb").read() if os.path.exists(job_file) else b""
        got_copies = [int(v) for v in PJL_COPIES.findall(data)]
        got_resolution = sorted(set(int(v) for v in PJL_RESOLUTION.findall(data)))
        print("  %-18s exit %s, PJL copies %s, resolution %s" % (name, status, got_copies, got_resolution))
        if copies is None:  # refused in words, with nothing at --out
            if status is None or status <= 0:
                problems.append("%s: exit status %s, not a refusal" % (name, status))
            if message not in output:
                problems.append("%s: no message \"%s\"" % (name, message))
            problems += common_problems(name, job, out)
            continue
        if status != 0:
            problems.append("%s: exit status %s: %s" % (name, status, job.stop_message()))
            continue
        if got_copies != [copies]:
            problems.append("%s: PJL copies %s, not [%d]" % (name, got_copies, copies))
        if got_resolution != [resolution]:
            problems.append("%s: PJL resolution %s, not [%d]" % (name, got_resolution, resolution))
        if message and message not in output:
            problems.append("%s: no message \"%s\"" % (name, message))
        report = job.sanitizer_report()
        if report:
            problems.append("%s: sanitizer report: %s" % (name, report))
    return problems


def user_ticket_files(build, xps, work, env):
    big = os.path.join(work, "big.xml")
    with open(big, "wb") as f:
        f.write(b"<a>" + b" " * (1 << 20) + b"</a>")
    cases = [
        ("a directory", work, "it is a directory, not a file"),
        ("/dev/zero", "/dev/zero", "it is not a regular file"),
        ("over 1 MiB", big, "it is larger than 1048576 bytes"),
    ]
    problems = []
    print("--user-ticket that is no ticket file:")
    for name, path, words in cases:
        out = os.path.join(work, "file-" + name.replace(" ", "-").replace("/", ""))
        os.makedirs(out)
        job_file = os.path.join(out, "job.prn")
        command = keshpipe_command(build, xps, "mono", job_file)
        command[command.index("--user-ticket") + 1] = path
        status, text = run(command, dict(env, KESH_TIME_SCALE="0"), 120)
        job = Job(status, text, job_file)
        print("  %-12s exit %s: %s" % (name, status, job.stop_message()))
        expected = "keshpipe: cannot read the user ticket %s: %s" % (path, words)
        if status != 2:
            problems.append("%s: exit status %s, not 2" % (name, status))
        if expected not in text:
            problems.append("%s: no message \"%s\"" % (name, expected))
        problems += common_problems(name, job, out)
    return problems


def shared_output(build, xps, work, env):
    """Output that is the job's own: an older job file at --out is gone once
    a job fails (a spooler would send it as this job's), and two jobs run at
    once into one --out leave one whole job (both jobs' bytes are the same
    under a fixed clock) and no partial file, whichever renames last."""
    problems = []
    out = os.path.join(work, "stale")
    os.makedirs(out)
    job_file = os.path.join(out, "job.prn")
    with open(job_file, "wb") as f:
        f.write(b"an older job\n")
    bad = os.path.join(work, "stale-ticket.xml")
    with open(bad, "wb") as f:
        f.write(b"")
    status, text = run(keshpipe_command(build, xps, bad, job_file), dict(env, KESH_TIME_SCALE="0"), 600)
    print("a failed job over an older job file: exit %s, %s" % (status, "gone" if not os.path.exists(job_file)
                                                                 else "still there"))
    if status is None or status <= 0:
        problems.append("stale output: exit status %s, not a failure" % status)
    problems += common_problems("stale output", Job(status, text, job_file), out)

    reference = os.path.join(work, "reference")
    os.makedirs(reference)
    ref_file = os.path.join(reference, "job.prn")
    status, text = run(keshpipe_command(build, xps, "mono", ref_file, fixed_time=True),
                       dict(env, KESH_TIME_SCALE="0"), 600)
    if status != 0 or not os.path.exists(ref_file):
        return problems + ["shared output: the reference job failed: %s" % Job(status, text, ref_file).stop_message()]
    want = open(ref_file, "rb").read()
    for name, tickets in (("two good jobs", ("mono", "mono")), ("a good and a failing job", ("mono", bad))):
        out = os.path.join(work, "shared-" + name.replace(" ", "-"))
        os.makedirs(out)
        job_file = os.path.join(out, "job.prn")
        procs = [start(keshpipe_command(build, xps, t, job_file, fixed_time=True), dict(env, KESH_TIME_SCALE="0"))
                 for t in tickets]
        results = [finish(p, 600) for p in procs]
        left = sorted(os.listdir(out))
        data = open(job_file, "rb").read() if os.path.exists(job_file) else None
        print("%s into one --out: exit %s, left %s, %s" % (name, [r[0] for r in results], left,
                                                           "the whole job" if data == want else "NOT the whole job"))
        want_status = [0, 0] if tickets[1] == "mono" else [0, 1]
        if [r[0] for r in results] != want_status:
            problems.append("%s: exit statuses %s, not %s" % (name, [r[0] for r in results], want_status))
        if left != ["job.prn"]:
            problems.append("%s: left %s, not the one job file" % (name, left))
        if data != want:
            problems.append("%s: the job file is not the whole job" % name)
        for status, text in results:
            report = Job(status, text, job_file).sanitizer_report()
            if report:
                problems.append("%s: sanitizer report: %s" % (name, report))
    return problems


def open_xps(build, xps, work, env):
    """An OpenXPS package (its start relationship of the OpenXPS namespace)
    is refused with words that say so."""
    package = os.path.join(work, "open.oxps")
    with zipfile.ZipFile(xps) as src, zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as z:
        for i in src.infolist():
            data = src.read(i.filename)
            if i.filename == "_rels/.rels":
                data = data.replace(b"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation",
                                    b"http://schemas.openxps.org/oxps/v1.0/fixedrepresentation")
            z.writestr(i.filename, data)
    out = os.path.join(work, "openxps")
    os.makedirs(out)
    job_file = os.path.join(out, "job.prn")
    status, text = run(keshpipe_command(build, package, "mono", job_file), dict(env, KESH_TIME_SCALE="0"), 600)
    job = Job(status, text, job_file)
    print("an OpenXPS package: exit %s: %s" % (status, job.stop_message()))
    problems = []
    words = "the package is an OpenXPS document (its start relationship is of the OpenXPS namespace)"
    if status is None or status <= 0:
        problems.append("OpenXPS: exit status %s, not a refusal" % status)
    if words not in text:
        problems.append("OpenXPS: no message \"%s\"" % words)
    return problems + common_problems("OpenXPS", job, out)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    build = argv[1]
    work = tempfile.mkdtemp(prefix="kesh-robust-")
    try:
        xps = os.path.join(work, "one.xps")
        write_package(xps)
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:" + os.environ.get("ASAN_OPTIONS", ""))
        problems = []
        problems += bad_tickets(build, xps, work, env)
        problems += settings_table(build, xps, work, env)
        problems += user_ticket_files(build, xps, work, env)
        problems += shared_output(build, xps, work, env)
        problems += open_xps(build, xps, work, env)
        problems += sigterm_during_poll(build, xps, work, env)
        for m in problems:
            print("FAIL " + m)
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

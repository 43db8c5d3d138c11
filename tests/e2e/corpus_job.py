#!/usr/bin/python3
"""One end-to-end job of the corpus or the sample: prints a package through
keshpipe and the four filters (tools/print/kesh_print.py), decodes the job
(tools/kmws/kmws_decode.py: its framing checks stop at the first break) and
checks it.

Usage: corpus_job.py BUILD_DIR NAME PACKAGE TICKET [options]
  TICKET            cmyk, mono or rgb (the test printer's tickets)
  --opaque          print the copy without transparency (xps_derive.py --opaque)
  --control KIND    print a negative control (compare_pages.py control KIND):
                    its comparison with the unaltered package must fail
  --compare         every page must meet the tolerance against mutool
  --exclude-images P,...  leave the boxes of image Paths on these pages out
  --exclude-text P,...    leave the boxes of text lines on these pages out
  --reverse         JobPageOrder Reverse added to the ticket: pages come out
                    last first, each compared with its own page
  --quality Q       the ticket's PageOutputQuality set to Q (Draft, Normal or
                    High); with the CMYK ticket every page header and raster
                    record must then carry its sample depth (Draft 1 bit,
                    Normal 2 bits, High 4 bits)
  --grey-page N     print a copy whose page N asks PageOutputColor Grayscale
                    in its own print ticket: the render host renders that page
                    as grey, and its raster records must be single-plane
                    (StretchBlt) ones
  --golden FILE     the listing (fixed clock, raster record lengths left
                    out) must equal FILE; KESH_UPDATE_GOLDEN=1 writes it
  --copies N        the job's PJL asks for N copies
  --duplex B        the job's PJL asks for one duplex setting: OFF, or ON with
                    BINDING = B (TOP, LEFT or RIGHT)
  --user-duplex O   JobDuplexAllDocumentsContiguously O (OneSided,
                    TwoSidedLongEdge or TwoSidedShortEdge) added to the ticket
  --refused         the job must end non-zero with a message naming the page
                    that needs transparency, with no crash or leak
  --printed JOB     the job as another test printed it from the same package
                    and ticket (a CTest fixture): read it instead of printing
                    the package again

The structure checks always run: no framing error, one page per FixedPage
(mutool's count), each page 4928 x 6400 pixels at 600 dpi (2464 x 3200 at
300). Outputs (job, decoded pages, difference maps) stay in
BUILD_DIR/tests/e2e/NAME for review. Exit status 0 passed, 1 failed, 77
skipped (mutool, numpy or Pillow missing).
"""
import argparse
import os
import posixpath
import re
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PYTHON = "/usr/bin/python3"  # Debian's interpreter, which has python3-numpy and python3-pil
SKIP = 77
DPI = {"cmyk": 600, "mono": 300, "rgb": 300}
REVERSE = ('  <psf:Feature name="psk:JobPageOrder">\n    <psf:Option name="psk:Reverse"/>\n  </psf:Feature>\n')
QUALITY_BITS = {"Draft": 1, "Normal": 2, "High": 4}
DUPLEX_OPTIONS = ("OneSided", "TwoSidedLongEdge", "TwoSidedShortEdge")


def user_duplex(option):
    return ('  <psf:Feature name="psk:JobDuplexAllDocumentsContiguously">\n'
            '    <psf:Option name="psk:%s"/>\n  </psf:Feature>\n' % option)


def duplex_failures(listing, binding):
    """The job's PJL must set DUPLEX once: OFF, or ON followed by BINDING."""
    lines = listing.splitlines()
    at = [i for i, l in enumerate(lines) if re.search(r"@PJL SET DUPLEX\b", l)]
    if len(at) != 1:
        return ["the job's PJL sets DUPLEX %d times, not once" % len(at)]
    line = lines[at[0]]
    if binding == "OFF":
        return [] if re.search(r"DUPLEX = OFF\b", line) else ["the job's PJL asks for %r, not DUPLEX = OFF" % line.strip()]
    after = lines[at[0] + 1] if at[0] + 1 < len(lines) else ""
    if not re.search(r"DUPLEX = ON\b", line) or not re.search(r"BINDING = %s\b" % binding, after):
        return ["the job's PJL asks for %r then %r, not DUPLEX = ON and BINDING = %s"
                % (line.strip(), after.strip(), binding)]
    print("duplex: %s, %s" % (line.strip(), after.strip()))
    return []


def tool(*candidates):
    """The first script of the candidates (relative to the project root) that exists."""
    for c in candidates:
        path = os.path.join(ROOT, c)
        if os.path.exists(path):
            return path
    return os.path.join(ROOT, candidates[0])


PRINT = os.path.join(ROOT, "tools", "print", "kesh_print.py")
DECODER = tool("tools/kmws/kmws_decode.py", "tests/filters/output/kmws_decode.py")
DERIVE = os.path.join(ROOT, "tests", "core", "xps", "page_compare", "xps_derive.py")
COMPARE = os.path.join(HERE, "compare_pages.py")


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def normalised_listing(text):
    """The listing with the raster records' lengths left out, so that
    rendering changes do not move it."""
    out = []
    for line in text.splitlines():
        if re.search(r"(?i)blt", line):
            line = re.sub(r"\b(length|bytes)=\d+", r"\1=*", line)
        out.append(line)
    return "\n".join(out) + "\n"


def main(argv):
    p = argparse.ArgumentParser(usage=__doc__)
    p.add_argument("build")
    p.add_argument("name")
    p.add_argument("package")
    p.add_argument("ticket", choices=sorted(DPI))
    p.add_argument("--opaque", action="store_true")
    p.add_argument("--control", choices=("drop-glyphs", "move-image"))
    p.add_argument("--compare", action="store_true")
    p.add_argument("--exclude-images")
    p.add_argument("--exclude-text")
    p.add_argument("--reverse", action="store_true")
    p.add_argument("--quality", choices=sorted(QUALITY_BITS))
    p.add_argument("--grey-page", type=int)
    p.add_argument("--golden")
    p.add_argument("--copies", type=int)
    p.add_argument("--duplex", choices=("OFF", "TOP", "LEFT", "RIGHT"))
    p.add_argument("--user-duplex", choices=DUPLEX_OPTIONS)
    p.add_argument("--refused", action="store_true")
    p.add_argument("--printed")
    a = p.parse_args(argv[1:])
    if not shutil.which("mutool"):
        print("skipped: reference tool not found: mutool (mupdf-tools)")
        return SKIP
    build = os.path.abspath(a.build)
    work = os.path.join(build, "tests", "e2e", a.name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    package = os.path.abspath(a.package)
    reference = package
    if a.opaque:
        reference = os.path.join(work, "opaque.xps")
        r = run([PYTHON, DERIVE, package, reference, "--opaque"])
        if r.returncode:
            print("FAIL: xps_derive.py --opaque: %s" % r.stderr)
            return 1
    printed = reference
    if a.grey_page:
        printed = os.path.join(work, "grey-page.xps")
        problem = grey_page_copy(reference, printed, a.grey_page)
        if problem:
            print("FAIL: the grey-page copy: %s" % problem)
            return 1
    if a.control:
        printed = os.path.join(work, "control.xps")
        r = run([PYTHON, COMPARE, "control", a.control, reference, printed])
        if r.returncode:
            print("FAIL: the control copy: %s" % r.stderr)
            return 1
        print("negative control: %s" % r.stdout.strip())
    ticket = a.ticket
    if a.reverse or a.quality or a.user_duplex:
        with open(os.path.join(ROOT, "tools", "printer", "tickets", a.ticket + ".xml")) as f:
            text = f.read()
        if a.reverse:
            text = text.replace("</psf:PrintTicket>", REVERSE + "</psf:PrintTicket>")
        if a.user_duplex:
            text = text.replace("</psf:PrintTicket>", user_duplex(a.user_duplex) + "</psf:PrintTicket>")
        if a.quality:
            text, n = re.subn(r'(<psf:Feature name="psk:PageOutputQuality">\s*<psf:Option name="psk:)\w+',
                              r"\g<1>" + a.quality, text)
            if n != 1:
                print("FAIL: the %s ticket has no PageOutputQuality to set" % a.ticket)
                return 1
        ticket = os.path.join(work, "ticket.xml")
        with open(ticket, "w") as f:
            f.write(text)

    if a.printed:
        if a.refused or a.golden or a.opaque or a.grey_page or a.control or a.reverse or a.quality or a.user_duplex:
            print("FAIL: --printed reads the job of the package and ticket as they are")
            return 1
        if not os.path.isfile(a.printed) or os.path.getsize(a.printed) == 0:
            print("FAIL: no printed job %s (its fixture test failed?)" % a.printed)
            return 1
        job = os.path.join(work, "job.prn")
        shutil.copyfile(a.printed, job)
        print("the job printed by the fixture: %s" % a.printed)
        return check(a, build, work, reference, job)

    # Print.
    cmd = [PYTHON, PRINT, "--build", build, "--xps", printed, "--ticket", ticket, "--out", work, "--name", "job",
           "--no-previews"]
    if a.golden:
        cmd.append("--fixed-time")
    env = dict(os.environ, KESH_TIME_SCALE=os.environ.get("KESH_TIME_SCALE", "0"))
    r = run(cmd, env=env, timeout=1500)
    log = r.stdout + r.stderr
    job = os.path.join(work, "job.prn")
    if a.refused:
        return refused(r.returncode, log)
    if r.returncode != 0:
        print("FAIL: printing %s with the %s ticket ended with %d:\n%s" % (printed, a.ticket, r.returncode, log[-4000:]))
        return 1
    print(r.stdout.strip())
    return check(a, build, work, reference, job)


def check(a, build, work, reference, job):
    """Decodes the printed job and runs the checks the options ask for."""
    # Decode: the framing checks run on every listing.
    images = os.path.join(work, "pages")
    r = run([PYTHON, DECODER, "listing", job, "--images", images], timeout=1500)
    with open(os.path.join(work, "job.listing"), "w") as f:
        f.write(r.stdout)
    if r.returncode != 0:
        print("FAIL: the decoder stopped (exit %d): %s" % (r.returncode, r.stderr.strip()[-2000:]))
        return 1
    failures = []
    if a.quality and a.ticket == "cmyk":
        failures += depth_failures(r.stdout, QUALITY_BITS[a.quality])
    if a.grey_page:
        failures += grey_page_failures(r.stdout, a.grey_page)
    if a.duplex:
        failures += duplex_failures(r.stdout, a.duplex)
    if a.copies:
        pjl = [l for l in r.stdout.splitlines() if re.search(r"\b(COPIES|QTY)\s*=\s*%d\b" % a.copies, l)]
        if not pjl:
            failures.append("the job's PJL asks for no %d copies (COPIES or QTY)" % a.copies)
        else:
            print("copies: %s" % pjl[0].strip())
    if a.golden:
        listing = normalised_listing(r.stdout)
        golden = os.path.join(ROOT, a.golden)
        if os.environ.get("KESH_UPDATE_GOLDEN") == "1":
            with open(golden, "w") as f:
                f.write(listing)
            print("wrote %s" % golden)
        with open(golden) as f:
            want = f.read()
        if listing != want:
            got, exp = listing.splitlines(), want.splitlines()
            at = next((i for i in range(min(len(got), len(exp))) if got[i] != exp[i]), min(len(got), len(exp)))
            failures.append("the listing differs from %s at line %d:\n  got:  %s\n  want: %s"
                            % (a.golden, at + 1, got[at] if at < len(got) else "(end)",
                               exp[at] if at < len(exp) else "(end)"))
        else:
            print("listing equals %s (%d lines)" % (a.golden, len(want.splitlines())))

    # Structure and, where asked, the tolerance.
    cmd = [PYTHON, COMPARE, reference, images, "--dpi", str(DPI[a.ticket]), "--out", os.path.join(work, "maps"),
           "--profile", os.path.join(build, "resources", "keshcolordata", "data", "profile-110.icc")]
    if a.reverse:
        count = len(os.listdir(images)) and max(int(m.group(1)) for m in
                                                (re.match(r"page(\d+)-", n) for n in os.listdir(images)) if m)
        cmd += ["--pages", ",".join(str(count - i) for i in range(count))]
    if a.exclude_images:
        cmd += ["--exclude-images", a.exclude_images]
    if a.exclude_text:
        cmd += ["--exclude-text", a.exclude_text]
    if not (a.compare or a.control or a.reverse):
        cmd.append("--structure-only")
    if a.control:
        cmd.append("--expect-fail")
    r = run(cmd, timeout=1500)
    print(r.stdout.strip())
    if r.returncode == SKIP:
        return SKIP
    if r.returncode != 0:
        failures.append("the page comparison failed%s" % (": " + r.stderr.strip()[-2000:] if r.stderr.strip() else ""))
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


def depth_failures(listing, bits):
    """Every page header and raster record of the listing at bits per sample."""
    code = {1: "1/24", 2: "2", 4: "4", 8: "8"}[bits]
    failures, pages, records = [], 0, 0
    for line in listing.splitlines():
        m = re.match(r"PAGE (\d+) .*\bdepth=(\S+)", line)
        if m:
            pages += 1
            if m.group(2) != code:
                failures.append("page %s has depth %s, expected %s" % (m.group(1), m.group(2), code))
        m = re.match(r"(BITBLT|STRETCHBLT) .*\bbits=(\d+)", line)
        if m:
            records += 1
            if int(m.group(2)) != bits:
                failures.append("a %s record of %s bits: %s" % (m.group(1), m.group(2), line))
    if not pages or not records:
        failures.append("the listing has %d pages and %d raster records" % (pages, records))
    elif not failures:
        print("every page and raster record at %d bits (%d pages, %d records)" % (bits, pages, records))
    return failures[:5]


PRINT_TICKET_REL = "http://schemas.microsoft.com/xps/2005/06/printticket"
GREY = '<psf:Feature name="psk:PageOutputColor"><psf:Option name="psk:Grayscale"/></psf:Feature>'


def grey_page_copy(src, dst, page):
    """Writes a copy of the package src whose page-th FixedPage (counted through
    the sequence and its documents) asks Grayscale in its own print ticket;
    answers a failure text, or None."""
    def rels(zf, part):
        folder, name = posixpath.split(part)
        path = posixpath.join(folder, "_rels", name + ".rels").lstrip("/")
        if path not in zf.namelist():
            return []
        return re.findall(r"<Relationship\b[^>]*>", zf.read(path).decode("utf-8"))

    def attr(tag, name):
        m = re.search(r'\b%s="([^"]*)"' % name, tag)
        return m.group(1) if m else None

    def resolve(base, target):
        return posixpath.normpath(posixpath.join(posixpath.dirname(base), target)).lstrip("/")

    with zipfile.ZipFile(src) as zf:
        root = [attr(t, "Target") for t in rels(zf, "/") if attr(t, "Type").endswith("/fixedrepresentation")]
        if not root:
            return "no FixedDocumentSequence"
        seq = resolve("/", root[0])
        pages = []
        for doc in re.findall(r'<DocumentReference\b[^>]*Source="([^"]*)"', zf.read(seq).decode("utf-8")):
            doc = resolve("/" + seq, doc)
            pages += [resolve("/" + doc, p) for p in
                      re.findall(r'<PageContent\b[^>]*Source="([^"]*)"', zf.read(doc).decode("utf-8"))]
        if not 1 <= page <= len(pages):
            return "no page %d (the package has %d)" % (page, len(pages))
        tickets = [resolve("/" + pages[page - 1], attr(t, "Target")) for t in rels(zf, "/" + pages[page - 1])
                   if attr(t, "Type") == PRINT_TICKET_REL]
        if not tickets:
            return "page %d has no print ticket of its own" % page
        text = zf.read(tickets[0]).decode("utf-8")
        text, n = re.subn(r'<psf:Feature name="psk:PageOutputColor">.*?</psf:Feature>', GREY, text, flags=re.S)
        if not n:
            text = text.replace("</psf:PrintTicket>", GREY + "</psf:PrintTicket>")
        with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as out:
            for info in zf.infolist():
                out.writestr(info, text.encode("utf-8") if info.filename == tickets[0] else zf.read(info))
    print("page %d asks Grayscale (%s)" % (page, tickets[0]))
    return None


def grey_page_failures(listing, page):
    """Page page of the listing has raster records, every one single-plane;
    every other page stays in colour (plane records only)."""
    kinds, current = {}, 0
    for line in listing.splitlines():
        m = re.match(r"PAGE (\d+) ", line)
        if m:
            current = int(m.group(1))
        elif re.match(r"(BITBLT|STRETCHBLT) ", line):
            kinds.setdefault(current, set()).add(line.split()[0])
    failures = []
    if kinds.get(page) != {"STRETCHBLT"}:
        failures.append("page %d is not a grey page: its raster records are %s"
                        % (page, sorted(kinds.get(page, ())) or "none"))
    for other in sorted(n for n in kinds if n != page):
        if kinds[other] != {"BITBLT"}:
            failures.append("page %d should print in colour after the grey page: its raster records are %s"
                            % (other, sorted(kinds[other])))
    if not failures:
        print("page %d is grey: single-plane raster records only; pages %s stay in colour"
              % (page, ", ".join(str(n) for n in sorted(kinds) if n != page)))
    return failures


def refused(code, log):
    """A job whose band needs transparency: non-zero, a message naming the page, no crash or leak."""
    failures = []
    if code == 0:
        failures.append("the job printed, but a band of it needs transparency")
    elif code < 0 or code >= 128:
        failures.append("the run ended by a signal or crash (exit %d)" % code)
    if re.search(r"AddressSanitizer|LeakSanitizer|runtime error:", log):
        failures.append("the sanitizers reported a fault")
    named = [l for l in log.splitlines() if re.search(r"(?i)\bpage \d+\b", l) and re.search(r"(?i)transparen", l)]
    if not named:
        failures.append("no message names the page that needs transparency")
    else:
        print("message: %s" % named[0].strip())
    for f in failures:
        print("FAIL: " + f)
    if failures:
        print(log[-4000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

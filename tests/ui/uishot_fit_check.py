#!/usr/bin/env python3
"""Texts that fit, on every page and dialog of every fixture printer, in the
default font metrics (English): uishot --fit over each of them, and

- no control's text is wider (or, wrapped, taller) than the control, and no
  list has more lines than it shows without a scroll bar, shown controls and
  hidden ones alike (other settings show them);
- no run fails to load a display-name library (the core driver's resource
  libraries and keshstr.dll; the About page's driver files and the job-code
  library are absent from the fixtures on purpose);
- the same over the settings double (uishot --settings-double), where the
  controls of the items the shipped table leaves off show too;
- the check itself sees a fault: a label made narrower on purpose
  (uishot --narrow) and the supply view's list made narrower are reported.

    uishot_fit_check.py UISHOT PRINTERS [--supplies AGENT TABLE]

--supplies also draws the supply view (dialog 3520) of kesh-xps-full with six
toners, served by the SNMP agent script AGENT from TABLE.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uishot_agent import agent_serving  # noqa: E402

# The window manager's own fixtures and the picture-only preview are no pages of keshpanel.
NOT_KESHPANEL = {200, 210, 1190}
SUPPLY_VIEW = 3520
DISPLAY_NAMES = r"/(UNIRES|KMWSRES|DIAFRES)\.DLL|/keshstr\.dll"
FIT = re.compile(r"(-?\d+) (\S+) visible=(\d) fits=(\d) width=(\d+)/(-?\d+) height=(\d+)/(-?\d+) text=(.*)$")


def entries(uishot, extra=()):
    listing = subprocess.run([uishot, "--list"] + list(extra), capture_output=True, text=True, check=True).stdout
    found = []
    for line in listing.splitlines():
        m = re.match(r"--(page|dialog) (\d+)", line)
        if m and int(m.group(2)) not in NOT_KESHPANEL | {SUPPLY_VIEW}:
            found.append((m.group(1), int(m.group(2))))
    return found


def shoot(uishot, printer, kind, ident, folder, extra=()):
    base = os.path.join(folder, "%s-%s-%d%s" % (os.path.basename(printer), kind, ident, "-double" if extra else ""))
    r = subprocess.run([uishot, "--printer", printer, "--" + kind, str(ident), "--out", base + ".png", "--fit",
                        base + ".fit"] + list(extra), capture_output=True, text=True,
                       env=dict(os.environ, KESH_UI_LANGUAGE="1033"))
    return base, r


def faults(base):
    out = []
    with open(base + ".fit", encoding="utf-8", newline="") as f:
        for line in f:
            m = FIT.match(line.strip())
            if m and m.group(4) == "0":
                out.append((int(m.group(1)), line.strip()))
    return out


def check_one(uishot, printer, kind, ident, work, extra=()):
    base, r = shoot(uishot, printer, kind, ident, work, extra)
    where = "%s %s %d%s" % (os.path.basename(printer), kind, ident, "".join(" " + e for e in extra))
    found = []
    if r.returncode != 0:
        return [where + ": uishot exits %d: %s" % (r.returncode, r.stderr.strip()[-300:])]
    for line in r.stderr.splitlines():
        if line.startswith("LoadLibrary:") and re.search(DISPLAY_NAMES, line, re.I):
            found.append(where + ": " + line)
    found += [where + ": text wider or taller than the control: " + line for _, line in faults(base)]
    return found


def supplies(uishot, copy, work):
    found = check_one(uishot, copy, "dialog", SUPPLY_VIEW, work)
    # Six toners: the list has six lines, more than its rows, and a scroll bar.
    base, r = shoot(uishot, copy, "dialog", SUPPLY_VIEW, work, ["--dump", os.path.join(work, "sv.txt")])
    with open(os.path.join(work, "sv.txt"), encoding="utf-8", newline="") as f:
        dump = f.read()
    m = re.search(r'^3523 list .*entries=(.*) sel=', dump, re.M)
    if not m or len(re.findall(r'"(?:[^"\\]|\\.)*"', m.group(1))) != 6:
        found.append("supply view: the list does not hold six toners: " + (m.group(0) if m else dump[-300:]))
    # Made narrower on purpose, its widest line no longer fits.
    base, r = shoot(uishot, copy, "dialog", SUPPLY_VIEW, work, ["--narrow", "3523:400"])
    if r.returncode != 0 or 3523 not in [c for c, _ in faults(base)]:
        found.append("the fit check misses the supply view's list made narrower: %s" % r.stderr.strip()[-300:])
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("uishot")
    parser.add_argument("printers")
    parser.add_argument("--supplies", nargs=2, metavar=("AGENT", "TABLE"))
    args = parser.parse_args()
    with open(os.path.join(args.printers, "printers.txt"), encoding="utf-8") as f:
        printers = [os.path.join(args.printers, line.split("\t")[0]) for line in f if line.strip()]
    findings = []
    with tempfile.TemporaryDirectory() as work:
        if args.supplies:
            copy = os.path.join(work, "kesh-xps-full")
            with agent_serving(args.supplies[0], args.supplies[1], os.path.join(args.printers, "kesh-xps-full"),
                               copy) as failed:
                findings += [failed] if failed else supplies(args.uishot, copy, work)
        else:
            pages = entries(args.uishot)
            double = ["--settings-double"]
            doubled = entries(args.uishot, double)
            with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
                jobs = [pool.submit(check_one, args.uishot, printer, kind, ident, work)
                        for printer in printers for kind, ident in pages]
                jobs += [pool.submit(check_one, args.uishot, printer, kind, ident, work, double)
                         for printer in printers for kind, ident in doubled]
                for job in jobs:
                    findings += job.result()
            print("%d pages and dialogs on %d printers, %d over the settings double" %
                  (len(pages), len(printers), len(doubled)))
            # The check sees a label made narrower on purpose.
            base, r = shoot(args.uishot, os.path.join(args.printers, "kesh-xps"), "page", 101, work,
                            ["--narrow", "1202:300"])
            if r.returncode != 0 or 1202 not in [c for c, _ in faults(base)]:
                findings.append("the fit check misses label 1202 made narrower: %s" % r.stderr.strip()[-300:])
    for line in findings:
        print(line)
    print("%d finding(s)" % len(findings))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())

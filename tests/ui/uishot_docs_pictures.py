#!/usr/bin/env python3
"""The pictures of docs/ui (linked from the README) are what uishot draws now:
each is drawn again and compared byte for byte; KESH_UPDATE_PICTURES=1
rewrites them.

    uishot_docs_pictures.py UISHOT PRINTERS DOCS [--supplies AGENT TABLE]

--supplies draws the supply view's picture instead, against the SNMP agent
script AGENT serving TABLE (six toners).
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uishot_agent import agent_serving  # noqa: E402

# file, printer, page or dialog, id, actions, further arguments
PICTURES = [
    ("paper-quality-a5-landscape.png", "kesh-xps", "page", 101, "pick 1218 Landscape; pick 1203 A5", []),
    ("finishing-staple.png", "kesh-xps-full", "page", 103, "pick 1503 Top Left", []),
    # The shipped item table has no watermark items: the settings double shows them.
    ("effects-watermark.png", "kesh-xps", "page", 102, "pick 1312 Confidential", ["--settings-double"]),
]
SUPPLY_PICTURES = [
    ("supply-view-six-toners.png", "kesh-xps-full", "dialog", 3520, "", []),
]


def draw(uishot, printer, kind, ident, actions, extra, out):
    args = [uishot, "--printer", printer, "--" + kind, str(ident), "--out", out] + extra
    if actions:
        args += ["--do", actions]
    r = subprocess.run(args, capture_output=True, text=True, env=dict(os.environ, KESH_UI_LANGUAGE="1033"))
    return None if r.returncode == 0 else "uishot exits %d: %s" % (r.returncode, r.stderr.strip()[-300:])


def compare(uishot, printers, docs, pictures, work, folder_of=None):
    findings = []
    update = os.environ.get("KESH_UPDATE_PICTURES") == "1"
    for name, printer, kind, ident, actions, extra in pictures:
        drawn = os.path.join(work, name)
        folder = folder_of(printer) if folder_of else os.path.join(printers, printer)
        error = draw(uishot, folder, kind, ident, actions, extra, drawn)
        if error:
            findings.append("%s: %s" % (name, error))
            continue
        committed = os.path.join(docs, name)
        with open(drawn, "rb") as f:
            picture = f.read()
        if update:
            os.makedirs(docs, exist_ok=True)
            with open(committed, "wb") as f:
                f.write(picture)
            print("wrote " + committed)
        elif not os.path.exists(committed):
            findings.append("%s is missing (KESH_UPDATE_PICTURES=1 writes it)" % committed)
        else:
            with open(committed, "rb") as f:
                if f.read() != picture:
                    findings.append("%s is not what uishot draws now (KESH_UPDATE_PICTURES=1 rewrites it)" % committed)
    return findings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("uishot")
    parser.add_argument("printers")
    parser.add_argument("docs")
    parser.add_argument("--supplies", nargs=2, metavar=("AGENT", "TABLE"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        if not args.supplies:
            findings = compare(args.uishot, args.printers, args.docs, PICTURES, work)
        else:
            copy = os.path.join(work, "kesh-xps-full")
            with agent_serving(args.supplies[0], args.supplies[1], os.path.join(args.printers, "kesh-xps-full"),
                               copy) as failed:
                findings = [failed] if failed else compare(args.uishot, args.printers, args.docs, SUPPLY_PICTURES,
                                                           work, lambda printer: copy)
    for line in findings:
        print(line)
    print("%d finding(s)" % len(findings))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())

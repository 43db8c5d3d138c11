#!/usr/bin/env python3
"""uishot in the ten UI languages: every document page, dialog and the About
page drawn with KESH_UI_LANGUAGE=N, and for each language and page

- no control's text is wider (or, wrapped, taller) than the control, measured
  by uishot --fit with the font the control draws with; a control whose
  English text does not fit either is the template's own limit and is listed,
  not failed;
- no control's text is empty where the English one has a text;
- the texts differ from English on most controls that have one.

    uishot_languages_check.py UISHOT PRINTERS [--supplies AGENT TABLE] [--pictures DIR]

--supplies draws the supply view (dialog 3520) against the SNMP agent script
AGENT serving TABLE instead of the other pages. --pictures compares the
README's pictures of the Paper/Quality page in English, German and Japanese
(DIR/paper-quality-LANGID.png) with what uishot draws; KESH_UPDATE_PICTURES=1
rewrites them.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "keshrc"))
import stringtext  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uishot_agent import agent_serving  # noqa: E402

# The controls whose text is one of keshpanel's strings.
STRING_IDS = set(stringtext.read_table(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui",
                                                    "keshpanel", "strings.txt")))
LANGUAGES = [1033, 1030, 1031, 1036, 1040, 1041, 1043, 1044, 1053, 3082]
# The window manager's own fixtures and the picture-only preview carry no texts of keshpanel.
NOT_KESHPANEL = {200, 210, 1190}
PICTURES = [1033, 1031, 1041]


def entries(uishot):
    listing = subprocess.run([uishot, "--list"], capture_output=True, text=True, check=True).stdout
    found = []
    for line in listing.splitlines():
        m = re.match(r"--(page|dialog) (\d+)", line)
        if m and int(m.group(2)) not in NOT_KESHPANEL:
            found.append((m.group(1), int(m.group(2))))
    return found


def shoot(uishot, printer, kind, ident, language, folder):
    base = os.path.join(folder, f"{kind}-{ident}-{language}")
    env = dict(os.environ, KESH_UI_LANGUAGE=str(language))
    r = subprocess.run([uishot, "--printer", printer, f"--{kind}", str(ident), "--out", base + ".png",
                        "--dump", base + ".txt", "--fit", base + ".fit"], capture_output=True, text=True, env=env)
    if r.returncode != 0:
        return None, f"{kind} {ident} in {language}: uishot exits {r.returncode}: {r.stderr.strip()[-300:]}"
    return base, None


def read_fit(path):
    fits = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"(-?\d+) (\S+) visible=(\d) fits=(\d) width=(\d+)/(-?\d+) height=(\d+)/(-?\d+) "
                         r"text=(.*)$", line)
            if m:
                fits.setdefault(int(m.group(1)), []).append(
                    {"fits": m.group(4) == "1", "line": line.strip(), "text": m.group(9)})
    return fits


def read_texts(path):
    texts = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines()[1:]:
            m = re.match(r'(-?\d+) \S+ visible=(\d) .*?text="((?:[^"\\]|\\.)*)"', line)
            if m and m.group(2) == "1":
                texts.setdefault(int(m.group(1)), []).append(m.group(3))
    return texts


def check(uishot, printer, pages, work):
    findings, limits = [], []
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for kind, ident in pages:
            for language in LANGUAGES:
                jobs[(kind, ident, language)] = pool.submit(shoot, uishot, printer, kind, ident, language, work)
    results = {}
    for key, job in jobs.items():
        base, error = job.result()
        if error:
            findings.append(error)
        else:
            results[key] = base
    for kind, ident in pages:
        english = results.get((kind, ident, 1033))
        if not english:
            continue
        english_fit = read_fit(english + ".fit")
        english_texts = read_texts(english + ".txt")
        for language in LANGUAGES:
            base = results.get((kind, ident, language))
            if not base:
                continue
            where = f"{kind} {ident} in {language}"
            for control, rows in read_fit(base + ".fit").items():
                for k, row in enumerate(rows):
                    if row["fits"]:
                        continue
                    english_rows = english_fit.get(control, [])
                    if k < len(english_rows) and not english_rows[k]["fits"]:
                        limits.append(f"{where}: {row['line']}")
                    else:
                        findings.append(f"{where}: text wider or taller than the control: {row['line']}")
            texts = read_texts(base + ".txt")
            same = translated = 0
            for control, values in english_texts.items():
                for k, text in enumerate(values):
                    if not text:
                        continue
                    mine = texts.get(control, [])
                    if k >= len(mine) or not mine[k]:
                        findings.append(f"{where}: control {control} has no text (English {text!r})")
                    elif control in STRING_IDS and re.search(r"[A-Za-z]{3}", text):
                        translated += 1
                        same += mine[k] == text
            if language != 1033 and translated and same * 2 > translated:
                findings.append(f"{where}: {same} of {translated} texts are the English ones")
    return findings, limits


def pictures(uishot, printer, folder, work):
    findings = []
    update = os.environ.get("KESH_UPDATE_PICTURES") == "1"
    for language in PICTURES:
        base, error = shoot(uishot, printer, "page", 101, language, work)
        if error:
            findings.append(error)
            continue
        committed = os.path.join(folder, f"paper-quality-{language}.png")
        with open(base + ".png", "rb") as f:
            drawn = f.read()
        if update:
            os.makedirs(folder, exist_ok=True)
            with open(committed, "wb") as f:
                f.write(drawn)
            print(f"wrote {committed}")
            continue
        if not os.path.exists(committed):
            findings.append(f"{committed} is missing (KESH_UPDATE_PICTURES=1 writes it)")
            continue
        with open(committed, "rb") as f:
            if f.read() != drawn:
                findings.append(f"{committed} is not what uishot draws now (KESH_UPDATE_PICTURES=1 rewrites it)")
    return findings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("uishot")
    parser.add_argument("printers")
    parser.add_argument("--supplies", nargs=2, metavar=("AGENT", "TABLE"))
    parser.add_argument("--pictures")
    args = parser.parse_args()
    printer = os.path.join(args.printers, "kesh-xps-advanced")
    with tempfile.TemporaryDirectory() as work:
        if args.supplies:
            copy = os.path.join(work, "printer")
            with agent_serving(args.supplies[0], args.supplies[1], os.path.join(args.printers, "kesh-xps"),
                               copy) as failed:
                findings, limits = ([failed], []) if failed else check(args.uishot, copy, [("dialog", 3520)], work)
        elif args.pictures:
            findings, limits = pictures(args.uishot, os.path.join(args.printers, "kesh-xps"), args.pictures, work), []
        else:
            pages = entries(args.uishot)
            pages = [p for p in pages if p != ("dialog", 3520)]
            findings, limits = check(args.uishot, printer, pages, work)
            print(f"{len(pages)} pages and dialogs in {len(LANGUAGES)} languages")
    for line in limits:
        print("template limit (English does not fit either):", line)
    for line in findings:
        print(line)
    print(f"{len(findings)} finding(s)")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())

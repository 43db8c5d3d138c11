#!/usr/bin/env python3
"""Runs xps-job (real page elements, sanitizers) on every package of a folder:
each run must end without a crash, a sanitizer report or a hang, print its
result, and give a message with any nonzero result.

Usage: check_violations.py XPS_JOB FOLDER [TIMEOUT_SECONDS]
Exit status 0 when every package behaves, 1 otherwise.
"""
import os
import re
import subprocess
import sys


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    xps_job, folder = argv[1], argv[2]
    limit = float(argv[3]) if len(argv) == 4 else 300.0
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".xps"))
    failed = 0
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            try:
                run = subprocess.run([xps_job, "-r", "150"], stdin=f, capture_output=True, text=True,
                                     errors="replace", timeout=limit)
            except subprocess.TimeoutExpired:
                print("FAIL %s: no end within %g s" % (name, limit))
                failed += 1
                continue
        m = re.search(r"^result (-?\d+)$", run.stdout, re.M)
        problem = None
        if run.returncode != 0:
            problem = "exit status %d: %s" % (run.returncode, run.stderr.strip()[-400:])
        elif "Sanitizer" in run.stderr or "runtime error" in run.stderr:
            problem = "sanitizer report: " + run.stderr.strip()[-400:]
        elif not m:
            problem = "no result line"
        elif int(m.group(1)) != 0 and "\nmessage " not in "\n" + run.stdout:
            problem = "result %s without a message" % m.group(1)
        if problem:
            print("FAIL %s: %s" % (name, problem))
            failed += 1
        else:
            print("ok %s: result %s" % (name, m.group(1)))
    print("%d packages, %d failed" % (len(names), failed))
    return 1 if failed or not names else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

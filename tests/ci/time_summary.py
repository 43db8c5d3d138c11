#!/usr/bin/python3
"""Where the last CTest run's time went: the five slowest labels (the sum of
their tests' seconds times processors, as CTest's label summary counts them)
and the five slowest tests. Reads Testing/Temporary/LastTest.log of the build
folder and the tests' labels and processors from `ctest --show-only=json-v1`.

Usage: time_summary.py BUILD_DIR [COUNT]
"""
import json
import os
import re
import subprocess
import sys


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = argv[1]
    count = int(argv[2]) if len(argv) > 2 else 5
    log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    if not os.path.isfile(log):
        print("time summary: no %s" % log)
        return 0
    seconds, name = {}, None
    with open(log, errors="replace") as f:
        for line in f:
            m = re.match(r"\d+/\d+ Test: (.+)$", line.rstrip("\n"))
            if m:
                name = m.group(1)
                continue
            m = re.match(r'"(.+)" end time:', line)
            if m:
                name = m.group(1) if name is None else name
            m = re.match(r"Test time =\s*([0-9.]+) sec", line)
            if m and name is not None:
                seconds[name] = float(m.group(1))
                name = None
    # ctest --show-only writes a log of its own over the run's: kept and put back.
    with open(log, "rb") as f:
        kept = f.read()
    try:
        listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True)
    finally:
        with open(log, "wb") as f:
            f.write(kept)
    labels, procs = {}, {}
    if listing.returncode == 0:
        for test in json.loads(listing.stdout).get("tests", []):
            for p in test.get("properties", []):
                if p.get("name") == "LABELS":
                    labels[test["name"]] = p.get("value", [])
                elif p.get("name") == "PROCESSORS":
                    procs[test["name"]] = int(p.get("value", 1))
    cost = {t: s * procs.get(t, 1) for t, s in seconds.items()}
    per_label = {}
    for t, c in cost.items():
        for label in labels.get(t, []) or ["(no label)"]:
            per_label[label] = per_label.get(label, 0.0) + c
    print("Slowest labels (sec*proc, a test counts in each of its labels):")
    for label, c in sorted(per_label.items(), key=lambda kv: -kv[1])[:count]:
        print("  %-20s %9.1f" % (label, c))
    print("Slowest tests (sec*proc):")
    for t, c in sorted(cost.items(), key=lambda kv: -kv[1])[:count]:
        print("  %-60s %9.1f  %s" % (t, c, ",".join(labels.get(t, []))))
    print("All %d tests: %.1f sec*proc" % (len(cost), sum(cost.values())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

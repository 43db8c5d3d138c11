#!/usr/bin/python3
"""No test of the build is bounded by the clock: no libFuzzer run by seconds
(-max_total_time, -max_time), every fuzz run by a number of executions (-runs
through tests/fuzz_run.sh). Reads the tests' commands from the build's
CTestTestfile.cmake files (not through ctest, which would rewrite the log of
the run this test is part of).

Usage: check_no_clock.py BUILD_DIR
"""
import os
import re
import sys


def main(argv):
    build = argv[1]
    failures, fuzz_runs, tests = [], 0, 0
    for folder, dirs, files in os.walk(build):
        if "CTestTestfile.cmake" not in files:
            continue
        with open(os.path.join(folder, "CTestTestfile.cmake"), errors="replace") as f:
            for line in f:
                m = re.match(r'add_test\((?:\[=\[)?("?)([^" \]]+)', line)
                if not m:
                    continue
                tests += 1
                if re.search(r"-max_total_time|-max_time\b", line):
                    failures.append("%s is bounded by seconds: %s" % (m.group(2), line.strip()[:300]))
                if "fuzz_run.sh" in line or "run_image_fuzz.sh" in line:
                    fuzz_runs += 1
    for f in failures:
        print("FAILED: " + f)
    print("%d script tests, %d bounded fuzz runs, %d bounded by the clock" % (tests, fuzz_runs, len(failures)))
    if not fuzz_runs:
        print("FAILED: no fuzz run found")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

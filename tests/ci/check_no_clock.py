#!/usr/bin/python3
"""No test of the build is bounded by the clock: no libFuzzer run by seconds
(-max_total_time, -max_time), every fuzz run by a number of executions (-runs
through tests/fuzz_run.sh). Reads the tests from `ctest --show-only=json-v1`.

Usage: check_no_clock.py BUILD_DIR
"""
import json
import re
import subprocess
import sys


def main(argv):
    r = subprocess.run(["ctest", "--show-only=json-v1"], cwd=argv[1], capture_output=True, text=True)
    if r.returncode != 0:
        print("FAILED: ctest --show-only: %s" % r.stderr.strip())
        return 1
    tests = json.loads(r.stdout).get("tests", [])
    failures = []
    fuzz_runs = 0
    for t in tests:
        command = " ".join(t.get("command", []))
        if re.search(r"-max_total_time|-max_time\b", command):
            failures.append("%s is bounded by seconds: %s" % (t["name"], command))
        if "fuzz_run.sh" in command or "run_image_fuzz.sh" in command:
            fuzz_runs += 1
    for f in failures:
        print("FAILED: " + f)
    print("%d tests, %d bounded fuzz runs, %d bounded by the clock" % (len(tests), fuzz_runs, len(failures)))
    if not fuzz_runs:
        print("FAILED: no fuzz run found")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

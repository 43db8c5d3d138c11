#!/usr/bin/env bash
# A bounded libFuzzer run: a fixed number of executions from a fixed seed, so
# it does the same work on any machine (KESH_FUZZ_RUNS=N runs N instead, for a
# deeper run). Seeds are folders, read in place, or files, copied into a
# folder of the work folder (libFuzzer takes folders only); new inputs go to
# WORK/new, emptied first. Run through tests/needs.sh, which checks for clang++.
# Usage: fuzz_run.sh FUZZER WORK RUNS MAX_LEN SEED...   (from the repository root)
set -euo pipefail
bin=$1 work=$2 runs=${KESH_FUZZ_RUNS:-$3} max_len=$4
shift 4
if [ ! -x "$bin" ]; then
  echo "FAILED: $bin was not built (clang++ installed after the build was configured? configure again)" >&2
  exit 1
fi
rm -rf "$work/new" "$work/files"
mkdir -p "$work/new" "$work/files"
seeds=()
for s in "$@"; do
  if [ -d "$s" ]; then
    seeds+=("$s")
  elif [ -f "$s" ]; then
    cp "$s" "$work/files/"
  else
    echo "FAILED: seed $s not found" >&2
    exit 1
  fi
done
if [ -n "$(ls -A "$work/files")" ]; then seeds+=("$work/files"); fi
echo "$(basename "$bin"): $runs runs, seed 1, max_len $max_len, seeds ${seeds[*]}"
status=0
"$bin" -runs="$runs" -seed=1 -timeout=20 -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
  "$work/new" "${seeds[@]}" >"$work/log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 120 "$work/log"
  echo "FAILED: $(basename "$bin") exited with $status (log: $work/log)"
  exit 1
fi
grep -E "^(INFO: seed corpus|Done [0-9]+ runs|stat::)" "$work/log" || tail -n 15 "$work/log"

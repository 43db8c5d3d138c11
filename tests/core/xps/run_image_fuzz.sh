#!/usr/bin/env bash
# Runs the TIFF, PNG and JPEG decoder fuzz targets, each for a fixed number of
# executions (tests/fuzz_run.sh), from the image fixtures and the images of the
# corpus packages (extracted into the work folder at test time). The HD Photo
# target is only replayed: jxrlib faults inside its own coefficient decoding
# on corrupted data.
# Usage: run_image_fuzz.sh WORK_DIR FIXTURE_DIR FUZZER_DIR RUNS   (from the repository root)
set -euo pipefail
work=$1 fixtures=$2 fuzzers=$3 runs=$4
corpus=${KESH_CORPUS:-../shared/corpus}
rm -rf "$work/seeds"
python3 tests/core/xps/make_image_seeds.py "$work/seeds" "$fixtures" "$corpus/xps"
for name in tiff png jpeg; do
  echo "== $name"
  tests/fuzz_run.sh "$fuzzers/xps_image_${name}_fuzzer" "$work/$name" "$runs" 300000 "$work/seeds/$name"
done

#!/usr/bin/env bash
# Runs the TIFF, PNG and JPEG decoder fuzz targets with clang's libFuzzer
# under ASan and UBSan, each for a fixed time, from the image fixtures and the
# images of the corpus packages (extracted into the work folder at test time;
# new inputs go there too). The HD Photo target is only replayed: jxrlib
# faults inside its own coefficient decoding on corrupted data.
# Usage: run_image_fuzz.sh WORK_DIR FIXTURE_DIR BUILD_DIR SECONDS   (from the repository root)
set -euo pipefail
work=$1 fixtures=$2 build=$3 seconds=$4
corpus=${KESH_CORPUS:-../shared/corpus}
rm -rf "$work/seeds"
python3 tests/core/xps/make_image_seeds.py "$work/seeds" "$fixtures" "$corpus/xps"
for decoder in Tiff Png Jpeg; do
  name=$(echo "$decoder" | tr 'A-Z' 'a-z')
  echo "== $name"
  mkdir -p "$work/$name"
  # The page library's objects are compiled once, in the shared folder.
  FUZZ_OBJ_DIR="$work/obj" FUZZ_NEW_DIR="$work/$name" FUZZ_NAME="xps_image_${name}_fuzzer" FUZZ_MAX_LEN=300000 \
  FUZZ_DEFINES="-DKESH_IMAGE_FUZZ_DECODER=XPSImage${decoder}Decode" \
  FUZZ_SOURCES="tests/core/xps/xps_image_fuzz.cpp tests/core/xps/xps_image_support.cpp tests/core/xps/xps_test_support.cpp tests/core/xps/host_stream.cpp" \
    tests/core/xps/run_values_fuzz.sh "$work" "$work/seeds/$name" "$build" "$seconds"
done

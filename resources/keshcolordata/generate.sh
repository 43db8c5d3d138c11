#!/usr/bin/env bash
# Regenerates keshcolordata's six CMYK device profiles (ids 110-115) and their
# MANIFEST.md5 in resources/keshcolordata/profiles from a printed-and-measured
# characterisation: icc-profiles-free's FOGRA39L.ti3, made into a profile by
# Argyll's colprof and sampled through LittleCMS by rmgen_colordata.
#
#   resources/keshcolordata/generate.sh RMGEN_COLORDATA [OUTDIR]
#   resources/keshcolordata/generate.sh --check RMGEN_COLORDATA
#
# --check regenerates into a scratch folder and compares byte for byte with
# the committed profiles; it exits 77 (skipped) without colprof or the data.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
gen=${1:?usage: generate.sh [--check] RMGEN_COLORDATA [OUTDIR]}
out=${2:-$here/profiles}
ti3=/usr/share/color/icc/FOGRA39L.ti3
if ! command -v colprof >/dev/null || [ ! -f "$ti3" ]; then
  echo "generate.sh: colprof or $ti3 missing (packages argyll, icc-profiles-free)" >&2
  [ $check = 1 ] && exit 77
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ti3" "$work/FOGRA39L.ti3"
# The characterisation serves only as the device's forward model, so its
# reverse tables can be of low quality.
(cd "$work" && colprof -qm -bl -D "FOGRA39L" -O device.icc FOGRA39L >/dev/null)
if [ $check = 1 ]; then
  mkdir "$work/out"
  "$gen" "$work/out" "$work/device.icc"
  for f in MANIFEST.md5 profile-110.icc profile-111.icc profile-112.icc profile-113.icc profile-114.icc profile-115.icc; do
    cmp "$work/out/$f" "$here/profiles/$f"
  done
  echo "generate.sh: the committed profiles are the generator's output"
  exit 0
fi
mkdir -p "$out"
"$gen" "$out" "$work/device.icc"
echo "generate.sh: wrote $out"

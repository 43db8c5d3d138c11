#!/usr/bin/env bash
# Regenerates the built-in colour data in resources/ccm (profiles, threshold
# arrays, MANIFEST.md5). Needs Argyll (scripts/install-deps.sh --with-generators)
# and icc-profiles-free's TR005.ti3 (CGATS TR 005 SWOP characterisation data).
#
#   tools/rmgen/generate.sh [BUILD_DIR]     (default build/debug)
#
# colprof makes three CMYK characterisations: the default ramp black generation
# (-kr) for the CMYK input profile, and maximum black (-kx) and the ramp at high
# quality for the two device profiles. rmgen samples them through LittleCMS.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/debug}
ti3=/usr/share/color/icc/TR005.ti3
command -v colprof >/dev/null || { echo "generate.sh: colprof missing (scripts/install-deps.sh --with-generators)" >&2; exit 1; }
[ -f "$ti3" ] || { echo "generate.sh: $ti3 missing (package icc-profiles-free)" >&2; exit 1; }

cmake --build "$build" --target rmgen -j3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ti3" "$work/TR005.ti3"
(
  cd "$work"
  colprof -qm -kr -D "SWOP ramp" -O cmyk3.icc TR005 >/dev/null
  colprof -qh -kx -D "SWOP max black" -O cmyk6.icc TR005 >/dev/null
  colprof -qh -kr -D "SWOP ramp" -O cmyk7.icc TR005 >/dev/null
)
mkdir -p "$root/resources/ccm"
"$build/tools/rmgen/rmgen" "$root/resources/ccm" "$work/cmyk3.icc" "$work/cmyk6.icc" "$work/cmyk7.icc"
echo "generate.sh: wrote $root/resources/ccm"

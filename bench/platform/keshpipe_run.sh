#!/usr/bin/env bash
# Timed keshpipe run with the pass-through filters over a generated 200-page
# package with shared images: wall time, peak RSS and MB/s of input.
# Usage: bench/platform/keshpipe_run.sh BUILD_DIR   (a Release build with tests on,
# so that the pass-through filters exist: -DKESH_BUILD_TESTS=ON)
set -euo pipefail
build=${1:?build directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$(cd "$build" && pwd)
filters="$build/tests/tools/filters"
"$build/tools/keshpipe/keshpipe-fixture" "$work/in.xps" 200 8 256
mkdir -p "$work/printer/3"
echo "Name=Kesh Colour Laser" > "$work/printer/driver.txt"
echo '<psf:PrintTicket xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" version="1"/>' > "$work/pt.xml"
cat > "$work/chain.conf" <<CHAIN
$filters/passxps.dll {A1B2C3D4-0002-4E5F-8A9B-0C1D2E3F4051} xps xps
$filters/passrender.dll {A1B2C3D4-0003-4E5F-8A9B-0C1D2E3F4051} stream stream
$filters/passoutput.dll {A1B2C3D4-0004-4E5F-8A9B-0C1D2E3F4051} stream stream
CHAIN
size=$(stat -c %s "$work/in.xps")
# Virtual time: the render stand-in's poll costs nothing, so the figures are throughput.
export KESH_TIME_SCALE=0
for run in 1 2 3; do
  /usr/bin/time -f "%e %M" -o "$work/time" "$build/tools/keshpipe/keshpipe" --pipeline "$work/chain.conf" \
    --printer "$work/printer" --job-id 1 --document-name bench --user-ticket "$work/pt.xml" \
    --out "$work/job.prn" "$work/in.xps" 2>/dev/null
  read -r secs kb < "$work/time"
  awk -v s="$secs" -v k="$kb" -v b="$size" 'BEGIN { printf "keshpipe 200 pages (%.1f MB): wall %.3f s, peak RSS %.1f MB, %.1f MB/s\n", b/1e6, s, k/1024, (s > 0 ? b/1e6/s : 0) }'
done

#!/usr/bin/env bash
# Builds the markup fuzz target with clang's libFuzzer under ASan and UBSan and
# runs it for a fixed time from the seeds (new inputs go to the work folder).
# Run through tests/needs.sh, which checks for clang++.
# Usage: run_markup_fuzz.sh WORK_DIR SEED_DIR GEN_DIR SECONDS   (from the repository root)
set -euo pipefail
work=$1 seeds=$2 gen=$3 seconds=$4
mkdir -p "$work/new"
# The page device and its helpers draw through the band renderers, not linked here.
# The package and markup layers need only the display-list core, not the
# devices that pull in colour management and the renderers, and none of the
# job driver's page side.
dl=(core/dl/dl.cpp core/dl/dlbuild.cpp core/dl/dlnull.cpp core/dl/dlnullgroup.cpp core/dl/dlscreen.cpp)
xps=(); for m in contenttypes discard job markup mc partdir piece ptfeatures ptsettings pttree rels resdict result schema values zip; do
  for f in core/xps/xps_$m.cpp core/xps/*/xps_$m.cpp; do if [ -f "$f" ]; then xps+=("$f"); fi; done
done
# The platform library's sources: the core-driver stand-in is a library of its
# own (it needs libxml2) and no part of the rendering core.
shopt -s extglob
src=(platform/!(coredriver).cpp core/pm/*.cpp "${dl[@]}" "${xps[@]}" "$gen"/xps_schema_tables.cpp
     tests/core/xps/stubs/*.cpp tests/core/xps/stubs/fills/*.cpp tests/core/xps/xps_markup_fuzz.cpp)
bin=$work/xps_markup_fuzzer
if [ ! -x "$bin" ] || [ -n "$(find "${src[@]}" core/xps tests/core/xps -newer "$bin" -name '*.[ch]*' 2>/dev/null | head -1)" ]; then
  clang++ -std=c++20 -O1 -g -I. -I"$gen" $(pkg-config --cflags cairo cairo-ft freetype2) -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${src[@]}" $(pkg-config --libs cairo cairo-ft freetype2) -lexpat -lz -lpthread -ldl -o "$bin"
fi
"$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
  "$work/new" "$seeds" 2>&1 | tail -15

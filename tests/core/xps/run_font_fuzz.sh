#!/usr/bin/env bash
# Builds the font-loader fuzz target with clang's libFuzzer under ASan and
# UBSan and runs it for a fixed time from the seeds: the test fonts, DejaVu
# Sans and the corpus packages, read in place (new inputs go to the work folder).
# Run through tests/needs.sh, which checks for clang++, the font and the corpus.
# Usage: run_font_fuzz.sh WORK_DIR FIXTURE_DIR GEN_DIR SECONDS   (from the repository root)
set -euo pipefail
work=$1 fixtures=$2 gen=$3 seconds=$4
corpus=${KESH_CORPUS:-../shared/corpus}
mkdir -p "$work/new"
dl=(core/dl/dl.cpp core/dl/dlbuild.cpp core/dl/dlnull.cpp core/dl/dlnullgroup.cpp core/dl/dlscreen.cpp)
xps=(); for m in contenttypes discard job markup mc partdir piece ptfeatures ptsettings pttree rels resdict result \
  schema values zip font fontpart; do
  for f in core/xps/xps_$m.cpp core/xps/*/xps_$m.cpp; do if [ -f "$f" ]; then xps+=("$f"); fi; done
done
# The platform library's sources: the core-driver stand-in is a library of its
# own (it needs libxml2) and no part of the rendering core.
shopt -s extglob
src=(platform/!(coredriver).cpp core/pm/*.cpp "${dl[@]}" "${xps[@]}" core/fonts/*.cpp core/state/pdimatrix.cpp
     "$gen"/xps_schema_tables.cpp tests/core/xps/stubs/*.cpp tests/core/xps/stubs/fills/*.cpp tests/core/xps/host_stream.cpp
     tests/core/xps/xps_test_support.cpp tests/core/xps/xps_markup_support.cpp tests/core/xps/xps_font_fuzz.cpp)
bin=$work/xps_font_fuzzer
if [ ! -x "$bin" ] || [ -n "$(find "${src[@]}" core/fonts core/xps tests/core/xps -newer "$bin" -name '*.[ch]*' 2>/dev/null | head -1)" ]; then
  clang++ -std=c++20 -O1 -g -I. -I"$gen" $(pkg-config --cflags cairo cairo-ft freetype2) \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${src[@]}" $(pkg-config --libs cairo cairo-ft freetype2) -lexpat -lz -lpthread -ldl -o "$bin"
fi
# libFuzzer takes folders only: the Debian font goes into a seed folder of the work folder.
mkdir -p "$work/debian"
cp -u /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$work/debian/"
seeds=("$fixtures" "$work/debian" "$corpus/xps")
"$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=1000000 -print_final_stats=1 \
  "$work/new" "${seeds[@]}" 2>&1 | tail -15

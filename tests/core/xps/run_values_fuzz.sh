#!/usr/bin/env bash
# Builds the value-parser fuzz target with clang's libFuzzer under ASan and
# UBSan and runs it for a fixed time from the seeds (new inputs go to the work
# folder). The parsers draw into the graphics state's scratch path, so the
# core's libraries are compiled as archives the link takes what it needs
# from; the page-element sources are linked whole, as kesh_xps_page is.
# Usage: run_values_fuzz.sh WORK_DIR SEED_DIR BUILD_DIR SECONDS   (from the repository root)
# Other targets over the same objects (run_image_fuzz.sh) set FUZZ_SOURCES
# (the target and the test sources it needs), FUZZ_DEFINES, FUZZ_NAME,
# FUZZ_MAX_LEN, and the object and new-input folders FUZZ_OBJ_DIR and
# FUZZ_NEW_DIR.
set -euo pipefail
work=$1 seeds=$2 build=$3 seconds=$4
obj=${FUZZ_OBJ_DIR:-$work/obj} new=${FUZZ_NEW_DIR:-$work/new}
target=(${FUZZ_SOURCES:-tests/core/xps/xps_values_fuzz.cpp})
if ! command -v clang++ >/dev/null; then
  echo "clang++ not installed: fuzz run skipped"; exit 0
fi
mkdir -p "$new" "$obj"
# The page elements decode images: the codecs' headers and libraries come in too
# (jxrlib's include folder as a system one, as the CMake build has it).
codecs="libtiff-4 libpng libjpeg libjxr"
flags=(-std=c++20 -O1 -g -I. -I"$build/core/xps/gen" $(pkg-config --cflags cairo cairo-ft freetype2)
       $(pkg-config --cflags $codecs | sed 's/-I/-isystem /g') -fsanitize=address,undefined
       -fno-sanitize-recover=undefined)
page=($(sed -n '/^set(kesh_xps_page_sources/,/)/p' core/xps/CMakeLists.txt | grep -o '[a-z]*/xps_[a-z0-9_]*\.cpp' | sed 's|^|core/xps/|'))
# With them their handler-table fill; the traversal's is the stubs' (an archive member).
page+=("$build/core/xps/gen/xps_schema_fill_page.cpp")
core=()
for f in platform/*.cpp core/pm/*.cpp core/dl/*.cpp core/state/*.cpp core/page/*.cpp core/img/*.cpp core/render/*.cpp core/xrender/*.cpp core/ccm/*.cpp \
         core/pdi/*.cpp \
         core/fonts/*.cpp core/xps/*.cpp core/xps/*/*.cpp tests/core/xps/stubs/*.cpp tests/core/xps/stubs/fills/*.cpp "$build/core/xps/gen/xps_schema_tables.cpp"; do
  # The job driver's page side is the traversal stubs' here.
  case " ${page[*]} core/xps/run/xps_process.cpp core/xps/run/xps_traverse.cpp core/xps/run/xps_fixedpage.cpp " in
    *" $f "*) ;;
    *) core+=("$f") ;;
  esac
done
# Everything is compiled again when any source or header is newer than the last build.
stamp=$obj/stamp
if [ ! -f "$stamp" ] || [ -n "$(find core platform tests/core/xps "$build/core/xps/gen" -newer "$stamp" -name '*.[ch]*' 2>/dev/null | head -1)" ]; then
  rm -f "$obj"/*.o "$stamp"
  printf '%s\n' "${core[@]}" "${page[@]}" | xargs -P 4 -I{} sh -c \
    'o="$0/$(echo "$1" | tr "/." "__").o"; clang++ $2 -fsanitize=fuzzer-no-link -c "$1" -o "$o" 2>"$o.log" || rm -f "$o"' \
    "$obj" {} "${flags[*]}"
  touch "$stamp"
fi
objects() { for f in "$@"; do o="$obj/$(echo "$f" | tr '/.' '__').o"; [ -f "$o" ] && echo "$o"; done; return 0; }
objs_core=$(objects "${core[@]}")
objs_page=$(objects "${page[@]}")
# The built-in colour data: constant tables, no instrumentation needed.
data=$obj/ccmdata.o
[ -f "$data" ] && [ "$data" -nt "$build/resources/ccm/ccmdata.cpp" ] || clang++ -std=c++20 -O0 -g0 -I. -c "$build/resources/ccm/ccmdata.cpp" -o "$data"
rm -f "$work/libcore.a"
ar qc "$work/libcore.a" $objs_core "$data"
bin=$work/${FUZZ_NAME:-xps_values_fuzzer}
clang++ "${flags[@]}" ${FUZZ_DEFINES:-} -fsanitize=fuzzer "${target[@]}" $objs_page "$work/libcore.a" \
  $(pkg-config --libs cairo cairo-ft freetype2 $codecs) -lexpat -lz -lpthread -ldl -o "$bin"
"$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="${FUZZ_MAX_LEN:-4096}" -print_final_stats=1 \
  "$new" "$seeds" 2>&1 | tail -15

#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the reference tools need,
# and only those that are missing. The lists are scripts/deps/*.txt, one package
# a line ('#' starts a comment); each layer keeps its own list there.
# --with-generators also installs scripts/deps/generator/*.txt: tools that only
# the documented data generators use (never needed to build or test).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=("$here"/deps/*.txt)
for arg in "$@"; do
  case "$arg" in
    --with-generators) lists+=("$here"/deps/generator/*.txt) ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]\+//g' "${lists[@]}" | grep -v '^$' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

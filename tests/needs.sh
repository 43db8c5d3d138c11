#!/usr/bin/env bash
# Runs a script or command test only when what it needs is there, else reports
# it as skipped (exit 77, CTest's SKIP_RETURN_CODE) naming what is missing; under
# KESH_REQUIRE_CORPUS=1 / KESH_REQUIRE_TOOLS=1 a missing need fails instead.
# Usage (from the project root):
#   tests/needs.sh [--corpus REL]... [--tool PROGRAM]... [--file PATH]... -- COMMAND ARG...
# PATH is a file a reference package installs (a font, a profile).
# REL is a file or folder of the corpus ($KESH_CORPUS, else ../shared/corpus);
# "{corpus}" in COMMAND or its arguments stands for that folder.
set -euo pipefail
corpus=${KESH_CORPUS:-../shared/corpus}

missing() {  # VAR TEXT
  if [ "${!1:-}" = 1 ]; then
    echo "FAILED: $2, and $1=1" >&2; exit 1
  fi
  echo "skipped: $2" >&2; exit 77
}

while [ $# -gt 0 ]; do
  case "$1" in
    --corpus)
      [ -e "$corpus/$2" ] || missing KESH_REQUIRE_CORPUS \
        "corpus not found: $corpus/$2 (put it at ../shared/corpus beside the checkout or set KESH_CORPUS=DIR)"
      shift 2 ;;
    --tool)
      command -v "$2" >/dev/null 2>&1 || missing KESH_REQUIRE_TOOLS \
        "reference tool not found: $2 (scripts/install-deps.sh installs it)"
      shift 2 ;;
    --file)
      [ -e "$2" ] || missing KESH_REQUIRE_TOOLS \
        "reference file not found: $2 (scripts/install-deps.sh installs it)"
      shift 2 ;;
    --) shift; break ;;
    *) echo "needs.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "needs.sh: no command" >&2; exit 2; }

export KESH_CORPUS=$corpus
args=()
for a in "$@"; do args+=("${a//\{corpus\}/$corpus}"); done
exec "${args[@]}"

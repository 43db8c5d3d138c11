#!/bin/sh
# Two runs of the generator write the same bytes, and they are the bytes the
# build packed.  Usage: same_output.sh PYTHON GENERATOR BUILT_DATA_DIR
set -e
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
"$1" "$2" "$d/a"
"$1" "$2" "$d/b"
diff -r "$d/a" "$d/b"
diff -r "$d/a" "$3"

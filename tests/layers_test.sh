#!/usr/bin/env bash
# scripts/check-layers.sh on a copy of the sources of ROOT: the tree passes,
# and each include that reaches past an interface fails it, naming the file.
set -euo pipefail
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
copy() {
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree"
  (cd "$root" && tar cf - --exclude=node_modules src include web/src r/src python/src examples scripts/check-layers.sh) |
    (cd "$tmp/tree" && tar xf -)
}
status=0
copy
"$tmp/tree/scripts/check-layers.sh" "$tmp/tree" || { echo "the tree itself fails the check" >&2; status=1; }

# FILE INCLUDE: the include added at the top of FILE must fail the check.
refused() {
  copy
  mkdir -p "$(dirname "$tmp/tree/$1")"
  { echo "#include \"$2\""; cat "$tmp/tree/$1" 2>/dev/null || true; } >"$tmp/file"
  mv "$tmp/file" "$tmp/tree/$1"
  if "$tmp/tree/scripts/check-layers.sh" "$tmp/tree" 2>"$tmp/said"; then
    echo "FAILED: $1 including \"$2\" passes the check" >&2
    status=1
  elif ! grep -q "^$1:1: " "$tmp/said"; then
    echo "FAILED: $1 including \"$2\" fails, but the message names it not:" >&2
    cat "$tmp/said" >&2
    status=1
  fi
}
refused web/src/glue.cpp rows.h                # a private header of the batch, by the glue's include path
refused web/src/glue.cpp batch/rows.h
refused web/src/glue.cpp csv/csv.h
refused r/src/voralex_r.cpp batch/runner.h
refused r/src/voralex_r.cpp lib/curve_store.h
refused python/src/voralex_py.cpp model/routines.h
refused go/src/new_front_end.cpp batch/number.h  # a folder the check has never heard of
refused src/base/text.h lib/curve_store.h        # a layer including one above it
refused src/csv/csv.cpp batch/rows.h
exit "$status"

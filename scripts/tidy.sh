#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy on every source of src/,
# in parallel, from the compile commands of a configured clang build (GCC's
# -ffat-lto-objects is no clang flag).  Any warning fails.
#
#   scripts/tidy.sh [BUILD_DIR]     (default build-clang-release)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build-clang-release}
[ -f "$build/compile_commands.json" ] || { echo "no compile_commands.json in $build" >&2; exit 1; }
log=$(mktemp "${TMPDIR:-/tmp}/voralex-tidy-XXXXXX")
trap 'rm -f "$log"' EXIT
status=0
find "$root/src" -name '*.cpp' -print0 | sort -z |
  xargs -0 -P "$jobs" -n 1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' >"$log" 2>/dev/null ||
  status=$?
if [ "$status" -ne 0 ] || grep -q 'warning:\|error:' "$log"; then
  cat "$log" >&2
  echo "FAILED: clang-tidy found the above" >&2
  exit 1
fi

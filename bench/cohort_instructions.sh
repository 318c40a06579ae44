#!/usr/bin/env bash
# The instructions of the cohort with and without limits, whole process, at
# -j 1, counted by valgrind's callgrind (the load of the machine does not
# move them, unlike wall time).
#
#   bench/cohort_instructions.sh BATCH [ROWS]
#
# On the files of bench/cohort.sh (ROWS rows, default 1,000,000) and the
# sample table, prints the millions of instructions of each run, their
# ratio (limits / plain), and limits - 1.5 x plain: the instructions that
# stand between the file with limits and 1.5 times the file without.  The
# output goes to /dev/null; BATCH is a voralex-batch binary.  The two runs
# go side by side, about half a minute at 1,000,000 rows on a quiet machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
batch=$1
rows=${2:-1000000}
command -v valgrind >/dev/null || "$here/../scripts/deps.sh" valgrind </dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/voralex-cohort-instructions-XXXXXX")
trap 'rm -rf "$work"' EXIT
table="$here/../examples/sample-rates.dat"
"$here/cohort.sh" "$rows" >"$work/plain.csv"
"$here/cohort.sh" "$rows" limits >"$work/limits.csv"

for file in plain limits; do
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$batch" --quiet -j 1 -o /dev/null \
    "$table" "$work/$file.csv" 2>"$work/$file.log" &
done
wait
collected() {
  local n
  n=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$1.log")
  [ -n "$n" ] || { echo "valgrind on the $1 file gave no count:" >&2; tail -n 20 "$work/$1.log" >&2; exit 1; }
  echo "$n"
}
plain=$(collected plain)
limits=$(collected limits)
awk -v p="$plain" -v l="$limits" 'BEGIN {
  printf "plain %.1f M, limits %.1f M, limits/plain %.3f, limits - 1.5 x plain %+.1f M\n", p / 1e6, l / 1e6, l / p, (l - 1.5 * p) / 1e6
}'

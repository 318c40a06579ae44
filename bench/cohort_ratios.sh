#!/usr/bin/env bash
# The cohort's two speed figures, in interleaved pairs of whole runs.
#
#   bench/cohort_ratios.sh BATCH [PAIRS] [ROWS]
#
# On the files of bench/cohort.sh (ROWS rows, default 1,000,000) and the
# sample table, PAIRS pairs (default 9) of each, the two runs of a pair one
# after the other and the pairs in turn, so that a drift of the machine's
# speed falls on both runs of a pair:
#
#   cohort / refused   the cohort at -j 1 against the same rows on a table
#                      whose first age is above every patient's (each row
#                      read, refused before any computation and written);
#   limits / plain     the cohort with rr_lower and rr_upper on every row
#                      against the same file without them, at -j 1 and at
#                      all CPUs.
#
# Prints each pair's wall seconds, then for each figure the median of the
# pairs' ratios with their least and greatest, and the median seconds of
# each side.  The output goes to /dev/null; BATCH is a voralex-batch binary.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
batch=$1
pairs=${2:-9}
rows=${3:-1000000}
cpus=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/voralex-cohort-ratios-XXXXXX")
trap 'rm -rf "$work"' EXIT
table="$here/../examples/sample-rates.dat"
"$here/cohort.sh" "$rows" >"$work/plain.csv"
"$here/cohort.sh" "$rows" limits >"$work/limits.csv"
printf '95 99 100 50 10\n100 104 100 50 10\n' >"$work/above.dat"

# Wall seconds of one run; a run whose rows are all refused ends with 3.
seconds() {
  local start end status=0
  start=$(date +%s%N)
  "$batch" --quiet -o /dev/null "$@" 2>/dev/null || status=$?
  end=$(date +%s%N)
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || { echo "$batch $*: status $status" >&2; exit 1; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", (e - s) / 1e9 }'
}

# median, least and greatest of the numbers on standard input
summary() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f to %.3f)", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'; }

declare -A a b
figures=("cohort/refused -j 1" "limits/plain -j 1" "limits/plain -j $cpus")
for ((p = 1; p <= pairs; p++)); do
  a[0,$p]=$(seconds -j 1 "$table" "$work/plain.csv")
  b[0,$p]=$(seconds -j 1 "$work/above.dat" "$work/plain.csv")
  a[1,$p]=$(seconds -j 1 "$table" "$work/limits.csv")
  b[1,$p]=$(seconds -j 1 "$table" "$work/plain.csv")
  a[2,$p]=$(seconds -j "$cpus" "$table" "$work/limits.csv")
  b[2,$p]=$(seconds -j "$cpus" "$table" "$work/plain.csv")
  echo "pair $p: ${a[0,$p]} / ${b[0,$p]}   ${a[1,$p]} / ${b[1,$p]}   ${a[2,$p]} / ${b[2,$p]}"
done
for f in 0 1 2; do
  ratios=$(for ((p = 1; p <= pairs; p++)); do awk -v x="${a[$f,$p]}" -v y="${b[$f,$p]}" 'BEGIN { print x / y }'; done | summary)
  first=$(for ((p = 1; p <= pairs; p++)); do echo "${a[$f,$p]}"; done | summary)
  second=$(for ((p = 1; p <= pairs; p++)); do echo "${b[$f,$p]}"; done | summary)
  echo "${figures[$f]}: ratio $ratios; seconds $first / $second"
done

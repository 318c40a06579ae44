#!/usr/bin/env bash
# Whole-process benchmark of voralex-batch against the calculator on the same
# generated patients.
#
#   bench/batch_bench.sh BATCH CALCULATOR PATIENTS [RUNS] [JOBS...]
#
# Generates PATIENTS patients as bench/session_bench.sh does (ages 20 to 90, a
# number of years that reaches at most age 100, relative risks from 0.5 to 5,
# no prevalence correction; a fixed seed), as a CSV file for voralex-batch and
# as typed answers for the calculator, on examples/sample-rates.dat.  Times,
# in the same run, the calculator through redirected input and voralex-batch
# at each number of threads (default: 1 2 4 8 and all CPUs), best wall time of
# RUNS runs (default 3), with the peak resident memory of each (the calculator's
# log is removed before each of its runs: it never overwrites one).  Checks that
# every output holds one row per patient and that all outputs are identical.
# With CALCULATOR given as "-", the calculator is not run (for the memory
# figure at 10,000,000 rows).
#
# Then, in the same run: as many independent "-j 1" processes as the last
# number of threads, side by side, each on its share of the rows (the
# speed-up the machine gives processes that share nothing, and the threads'
# share of it); and the cohort of bench/cohort.sh (as many rows) at -j 1 and
# at the last number of threads, against the same rows on a table whose
# first age is above every patient's, where each row is read, refused before
# any computation and written.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
abs() { case $1 in -|/*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
batch=$(abs "$1")
calculator=$(abs "$2")
patients=$3
runs=${4:-3}
shift $(( $# < 4 ? $# : 4 ))
cpus=$(nproc)
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(1 2 4 8 "$cpus")
[ -x /usr/bin/time ] || "$here/../scripts/deps.sh" time </dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/voralex-batch-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
table="$here/../examples/sample-rates.dat"

# The same random sequence as the session benchmark, written both ways.
awk -v n="$patients" -v csv="$work/patients.csv" -v answers="$work/answers" 'BEGIN {
  srand(20240101)
  print "id,age,rr,years" >csv
  printf "\nn\n" >answers
  for (i = 0; i < n; i++) {
    age = 20 + int(rand() * 71)
    years = 1 + int(rand() * (100 - age))
    rr = sprintf("%.2f", 0.5 + rand() * 4.5)
    printf "%d,%d,%s,%d\n", i + 1, age, rr, years >csv
    if (answers != "-") printf "%d\n%s\n%d\n", age, rr, years >answers
  }
  print "exit" >answers
}'

# best wall seconds and peak KiB of RUNS runs of a command
measure() {
  local best_ns= peak=0 r start end kb
  for ((r = 1; r <= runs; r++)); do
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/rss" "$@"
    end=$(date +%s%N)
    if [ -z "$best_ns" ] || [ $((end - start)) -lt "$best_ns" ]; then best_ns=$((end - start)); fi
    kb=$(tail -n 1 "$work/rss")
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  done
  echo "$best_ns $peak"
}

report() {  # name ns kb [base_ns]
  awk -v name="$1" -v ns="$2" -v kb="$3" -v base="${4:-}" -v n="$patients" 'BEGIN {
    s = ns / 1e9
    line = sprintf("%-22s wall %8.3f s  %6.2f us/patient  peak memory %6.1f MiB", name, s, s * 1e6 / n, kb / 1024)
    if (base != "") line = line sprintf("  speed-up %5.2f", base / ns)
    print line
  }'
}

echo "$patients patients, $cpus CPUs available, best of $runs runs"
calc_ns=
if [ "$calculator" != "-" ]; then
  mkdir "$work/calc"
  cp "$table" "$work/calc/INFILE"
  read -r calc_ns calc_kb < <(cd "$work/calc" && measure sh -c 'rm -f INFILE.LOG; "$0" <"$1" >/dev/null' "$calculator" "$work/answers")
  results=$(grep -c 'Probability that patient' "$work/calc/INFILE.LOG" || true)
  if [ "$results" -ne "$patients" ]; then
    echo "calculator: $results results in the log for $patients patients" >&2
    exit 1
  fi
  report "calculator (redirected)" "$calc_ns" "$calc_kb"
fi

base_ns=
last_ns=
for j in "${jobs[@]}"; do
  read -r ns kb < <(measure "$batch" --quiet -j "$j" -o "$work/out-$j.csv" "$table" "$work/patients.csv")
  rows=$(($(wc -l <"$work/out-$j.csv") - 1))
  if [ "$rows" -ne "$patients" ]; then
    echo "voralex-batch -j $j: $rows rows for $patients patients" >&2
    exit 1
  fi
  [ -n "$base_ns" ] || base_ns=$ns
  last_ns=$ns
  report "voralex-batch -j $j" "$ns" "$kb" "$base_ns"
  if [ "$j" != "${jobs[0]}" ]; then
    cmp -s "$work/out-${jobs[0]}.csv" "$work/out-$j.csv" || { echo "-j $j output differs from -j ${jobs[0]}" >&2; exit 1; }
    rm -f "$work/out-$j.csv"
  fi
  if [ -n "$calc_ns" ] && [ "$j" = 1 ]; then
    awk -v a="$ns" -v b="$calc_ns" 'BEGIN { printf "  one thread takes %.1f%% of the calculator'"'"'s time\n", 100 * a / b }'
  fi
done

# Independent processes, each on its share of the rows.
last=${jobs[${#jobs[@]}-1]}
if [ "$last" -gt 1 ]; then
  mkdir "$work/shares"
  tail -n +2 "$work/patients.csv" >"$work/shares/rows"
  split -n "l/$last" -d -a 4 "$work/shares/rows" "$work/shares/rows-"
  rm "$work/shares/rows"
  for f in "$work/shares"/rows-*; do
    { head -n 1 "$work/patients.csv"; cat "$f"; } >"$f.csv"
    rm "$f"
  done
  # shellcheck disable=SC2016
  read -r ns kb < <(measure sh -c 'for f in "$1"/rows-*.csv; do "$0" --quiet -j 1 -o "$f.out" "$2" "$f" & done; wait' \
    "$batch" "$work/shares" "$table")
  cat "$work/shares"/rows-*.csv.out | grep -vc '^id,' | { read -r rows; [ "$rows" -eq "$patients" ] || { echo "independent processes: $rows rows" >&2; exit 1; }; }
  report "$last processes of -j 1" "$ns" "$kb" "$base_ns"
  awk -v t="$last_ns" -v p="$ns" -v j="$last" 'BEGIN {
    printf "  -j %d reaches %.0f%% of the speed-up of %d independent processes\n", j, 100 * p / t, j }'
fi

# The cohort, computed and refused.
"$here/cohort.sh" "$patients" >"$work/cohort.csv"
printf '95 99 100 50 10\n100 104 100 50 10\n' >"$work/above.dat"
for j in 1 "$last"; do
  read -r ns kb < <(measure "$batch" --quiet -j "$j" -o "$work/cohort-$j.csv" "$table" "$work/cohort.csv")
  report "cohort -j $j" "$ns" "$kb"
  read -r refused_ns refused_kb < <(measure sh -c '"$0" --quiet -j "$1" -o "$2" "$3" "$4" 2>/dev/null || [ $? -eq 3 ]' \
    "$batch" "$j" "$work/refused-$j.csv" "$work/above.dat" "$work/cohort.csv")
  report "cohort refused -j $j" "$refused_ns" "$refused_kb"
  awk -v c="$ns" -v r="$refused_ns" 'BEGIN { printf "  computed in %.2f times the time of the rows refused\n", c / r }'
  rm -f "$work/cohort-$j.csv" "$work/refused-$j.csv"
  [ "$j" != "$last" ] || break
done

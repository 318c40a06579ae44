#!/usr/bin/env bash
# Whole-process benchmark of the patient dialogue: a generated session of
# PATIENTS patients is fed to the program through redirected input on the
# sample table, and the run is timed as a whole process.
#
#   bench/session_bench.sh PROGRAM PATIENTS PREVALENCE(y|n) [RUNS]
#
# Patients: ages 20 to 90, a number of years that reaches at most age 100,
# relative risks from 0.5 to 5 and, with the prevalence correction, a percent
# prevalence from 0 to 100; the same seed gives the same session.  Prints one
# line: patients, prevalence, best wall time of RUNS runs (default 3),
# patients per second, and the largest peak resident memory of the runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
patients=$2
prevalence=$3
runs=${4:-3}
[ -x /usr/bin/time ] || "$here/../scripts/deps.sh" time </dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/voralex-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

awk -v n="$patients" -v prev="$prevalence" 'BEGIN {
  srand(20240101)
  printf "\n%s\n", prev
  for (i = 0; i < n; i++) {
    age = 20 + int(rand() * 71)
    years = 1 + int(rand() * (100 - age))
    printf "%d\n%.2f\n%d\n", age, 0.5 + rand() * 4.5, years
    if (prev == "y") printf "%.1f\n", rand() * 100
  }
  print "exit"
}' >"$work/answers"

best_ns=
peak_kb=0
for ((r = 1; r <= runs; r++)); do
  run="$work/run$r"
  mkdir "$run"
  cp "$here/../examples/sample-rates.dat" "$run/INFILE"
  start=$(date +%s%N)
  (cd "$run" && /usr/bin/time -f '%M' -o "$work/rss" "$program" <"$work/answers" >/dev/null)
  end=$(date +%s%N)
  results=$(grep -c 'Probability that patient' "$run/INFILE.LOG" || true)
  if [ "$results" -ne "$patients" ]; then
    echo "run $r: $results results in the log for $patients patients" >&2
    exit 1
  fi
  ns=$((end - start))
  if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
  kb=$(tail -n 1 "$work/rss")
  if [ "$kb" -gt "$peak_kb" ]; then peak_kb=$kb; fi
  rm -rf "$run"
done

awk -v n="$patients" -v p="$prevalence" -v ns="$best_ns" -v kb="$peak_kb" 'BEGIN {
  s = ns / 1e9
  printf "%7d patients  prevalence %s  wall %.3f s  %8.0f patients/s  peak memory %.1f MiB\n", n, p, s, n / s, kb / 1024
}'

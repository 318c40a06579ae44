#!/usr/bin/env bash
# The Python package against the R package, voralex-batch and the library's
# own cost, and on a Dask cluster against independent voralex-batch processes.
#
#   bench/python_bench.sh PYTHON BATCH COMPUTE_LOOP PATIENTS [RUNS] [ONE_THREAD_PATIENTS] [DASK_ROWS]
#
# PYTHON is an interpreter with the package installed (scripts/python-package.sh
# prints it); the R package is taken from R's library path (R_LIBS), and its
# line is left out when R has no voralex.  Generates PATIENTS patients as
# bench/batch_bench.sh does (the same seed), and times in one run, best wall
# time of RUNS (default 3):
#   - voralex-batch -j N on the CSV file (N: the CPUs available);
#   - R's absolute_risk(table, age, rr, years, threads = N), the vectors read
#     beforehand;
#   - Python's absolute_risk from numpy arrays and through data= at N
#     threads, the CSV read beforehand, and one thread on the first
#     ONE_THREAD_PATIENTS (default 100,000), with COMPUTE_LOOP (the library's
#     model::compute in a loop) on the same patients;
#   - DASK_ROWS rows (default 10,000,000) of the same kind through a Dask
#     cluster of 4 worker processes of one thread (start-up, reading,
#     computing and writing apart, and each worker's peak memory), against 4
#     voralex-batch -j 1 processes side by side, each on a quarter of the rows.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
python=$(abs "$1")
batch=$(abs "$2")
loop=$(abs "$3")
patients=$4
runs=${5:-3}
single=${6:-100000}
dask_rows=${7:-10000000}
cpus=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/voralex-python-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
table="$here/../examples/sample-rates.dat"

generate() {  # ROWS FILE: the patients of batch_bench.sh
  awk -v n="$1" -v csv="$2" 'BEGIN {
    srand(20240101)
    print "id,age,rr,years" >csv
    for (i = 0; i < n; i++) {
      age = 20 + int(rand() * 71)
      years = 1 + int(rand() * (100 - age))
      rr = sprintf("%.2f", 0.5 + rand() * 4.5)
      printf "%d,%d,%s,%d\n", i + 1, age, rr, years >csv
    }
  }'
}
generate "$patients" "$work/patients.csv"
head -n $((single + 1)) "$work/patients.csv" >"$work/single.csv"

best() {  # best wall seconds of RUNS runs of a command
  local best_ns= r start end
  for ((r = 1; r <= runs; r++)); do
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    if [ -z "$best_ns" ] || [ $((end - start)) -lt "$best_ns" ]; then best_ns=$((end - start)); fi
  done
  awk -v ns="$best_ns" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

echo "$patients patients, $cpus CPUs available, best of $runs runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
batch_s=$(best "$batch" --quiet -j "$cpus" -o "$work/out.csv" "$table" "$work/patients.csv")
echo "voralex-batch -j $cpus         wall $batch_s s"
if Rscript -e 'quit(status = !requireNamespace("voralex", quietly = TRUE))' >/dev/null 2>&1; then
  Rscript --vanilla - "$table" "$work/patients.csv" "$runs" "$cpus" <<'R'
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(voralex))
table <- read_rate_table(args[1])
p <- utils::read.csv(args[2])
runs <- as.integer(args[3]); cpus <- as.integer(args[4])
age <- as.double(p$age); rr <- as.double(p$rr); years <- as.double(p$years)
best <- function(f) min(vapply(seq_len(runs), function(i) system.time(f())[["elapsed"]], 0))
s <- best(function() absolute_risk(table, age, rr, years, threads = cpus))
cat(sprintf("R absolute_risk, %2d threads  wall %7.3f s\n", cpus, s))
R
else
  echo "R absolute_risk: no voralex in R's library path (R_LIBS)"
fi
"$python" -P "$here/python_bench.py" numpy "$table" "$work/patients.csv" "$runs" "$cpus" "$single"
"$loop" "$table" "$work/single.csv" "$runs"

# The cluster against 4 independent processes on quarters of the rows.
generate "$dask_rows" "$work/big.csv"
quarter=$(( (dask_rows + 3) / 4 ))
tail -n +2 "$work/big.csv" | split -l "$quarter" -d - "$work/part-"
for f in "$work"/part-0?; do (echo "id,age,rr,years"; cat "$f") >"$f.csv"; rm "$f"; done
rm -f "$work/patients.csv" "$work/out.csv"
start=$(date +%s%N)
for f in "$work"/part-0?.csv; do "$batch" --quiet -j 1 -o "$f.out" "$table" "$f" & done
wait
end=$(date +%s%N)
rm -f "$work"/part-0?.csv.out
quarters_s=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
echo "4 x voralex-batch -j 1, a quarter each: wall $quarters_s s (reading, computing and writing)"
mkdir -p "$work/dask-out"
"$python" -P "$here/python_bench.py" dask "$table" "$work/big.csv" 4 "$work/dask-out" | tee "$work/dask.log"
awk -v q="$quarters_s" '/^computing / { printf "dask computing at %.2f of the speed of the 4 processes\n", q / $2 }' "$work/dask.log"

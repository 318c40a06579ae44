#!/usr/bin/env bash
# The R package against voralex-batch and against the library's own cost.
#
#   bench/r_bench.sh BATCH COMPUTE_LOOP PATIENTS [RUNS] [ONE_THREAD_PATIENTS]
#
# Generates PATIENTS patients as bench/batch_bench.sh does (the same seed),
# and times in one run, best wall time of RUNS (default 3):
#   - voralex-batch -j N on the CSV file (N: the CPUs available);
#   - absolute_risk(table, data = patients, threads = N) in R, the CSV read
#     beforehand (the call alone is timed: conversion, computation, the
#     data frame it returns);
#   - absolute_risk with threads = 1 on the first ONE_THREAD_PATIENTS
#     (default 100,000), and COMPUTE_LOOP (bench/compute_loop.cpp: the
#     library's model::compute in a loop) on the same patients: the cost of
#     a patient each way.
# Checks that R's probabilities are voralex-batch's, rounded to single
# precision.  The package is loaded from R's library path (R_LIBS).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
batch=$(abs "$1")
loop=$(abs "$2")
patients=$3
runs=${4:-3}
single=${5:-100000}
cpus=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/voralex-r-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
table="$here/../examples/sample-rates.dat"

awk -v n="$patients" -v csv="$work/patients.csv" 'BEGIN {
  srand(20240101)
  print "id,age,rr,years" >csv
  for (i = 0; i < n; i++) {
    age = 20 + int(rand() * 71)
    years = 1 + int(rand() * (100 - age))
    rr = sprintf("%.2f", 0.5 + rand() * 4.5)
    printf "%d,%d,%s,%d\n", i + 1, age, rr, years >csv
  }
}'
head -n $((single + 1)) "$work/patients.csv" >"$work/single.csv"

echo "$patients patients, $cpus CPUs available, best of $runs runs"
best_ns=
for ((r = 1; r <= runs; r++)); do
  start=$(date +%s%N)
  "$batch" --quiet -j "$cpus" -o "$work/out.csv" "$table" "$work/patients.csv"
  end=$(date +%s%N)
  if [ -z "$best_ns" ] || [ $((end - start)) -lt "$best_ns" ]; then best_ns=$((end - start)); fi
done
batch_s=$(awk -v ns="$best_ns" 'BEGIN { printf "%.3f", ns / 1e9 }')

Rscript --vanilla - "$table" "$work/patients.csv" "$work/out.csv" "$runs" "$cpus" "$single" "$batch_s" <<'R'
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(voralex))
table <- read_rate_table(args[1])
patients <- utils::read.csv(args[2])
runs <- as.integer(args[4]); cpus <- as.integer(args[5]); single <- as.integer(args[6])
batch_s <- as.numeric(args[7])
best <- function(f) min(vapply(seq_len(runs), function(i) system.time(f())[["elapsed"]], 0))
all_s <- best(function() r <<- absolute_risk(table, data = patients, threads = cpus))
out <- utils::read.csv(args[3])
as_single <- function(x) readBin(writeBin(as.double(x), raw(), size = 4L), "double", n = length(x), size = 4L)
stopifnot(identical(r$probability, as_single(out$probability)), all(is.na(r$error)))
first <- patients[seq_len(single), ]
one_s <- best(function() absolute_risk(table, data = first, threads = 1))
cat(sprintf("voralex-batch -j %d         wall %7.3f s  %6.3f us/patient\n", cpus, batch_s, batch_s * 1e6 / nrow(patients)))
cat(sprintf("R absolute_risk, %2d threads wall %7.3f s  %6.3f us/patient  %.2f x voralex-batch\n",
            cpus, all_s, all_s * 1e6 / nrow(patients), all_s / batch_s))
cat(sprintf("R absolute_risk, 1 thread   %d patients: %.1f ns a patient\n", single, one_s * 1e9 / single))
R
"$loop" "$table" "$work/single.csv" "$runs"

#!/usr/bin/env bash
# Interleaved wall-clock pairs of two builds: voralex-batch on all CPUs and
# the R package's absolute_risk() on as many threads, old against new.
#
#   bench/pairs.sh OLD_BATCH NEW_BATCH OLD_R_LIBRARY NEW_R_LIBRARY [PAIRS] [PATIENTS]
#
# OLD_BATCH and NEW_BATCH are voralex-batch programs; OLD_R_LIBRARY and
# NEW_R_LIBRARY are R libraries that each hold a voralex package (installed
# with scripts/r-package.sh LIBRARY from the same trees).  Generates the
# patients of bench/batch_bench.sh and bench/r_bench.sh (the same seed;
# default 1,000,000), then takes PAIRS pairs (default 10) of each figure,
# the two builds' runs one after the other, the order swapped from pair to
# pair (old first, then new first) so that a drift of the machine's speed
# falls on both:
#   - voralex-batch --quiet -j N -o FILE on the sample table (N: the CPUs
#     available), the whole process's wall time; the two outputs must be
#     the same bytes;
#   - absolute_risk(table, data = patients, threads = N) in an R process of
#     its own, the patients read beforehand (from an .rds file written once),
#     one call to warm up and then the best of 5 calls (the call alone is
#     timed: conversion, computation, the data frame it returns); the two
#     builds' probabilities must be identical.
# Prints each pair in milliseconds and its ratio new/old, then the median
# of the ratios of each figure.  Wall-clock figures mean something only on a
# machine that runs nothing else.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
[ $# -ge 4 ] || { sed -n '5,6p' "$0" >&2; exit 2; }
old_batch=$(abs "$1")
new_batch=$(abs "$2")
old_lib=$(abs "$3")
new_lib=$(abs "$4")
pairs=${5:-10}
patients=${6:-1000000}
cpus=$(nproc)
table="$here/../examples/sample-rates.dat"

work=$(mktemp -d "${TMPDIR:-/tmp}/voralex-pairs-XXXXXX")
trap 'rm -rf "$work"' EXIT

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
Rscript --vanilla -e 'saveRDS(utils::read.csv(commandArgs(TRUE)[1]), commandArgs(TRUE)[2])' \
  "$work/patients.csv" "$work/patients.rds"

cat >"$work/call.R" <<'R'
# call.R LIBRARY TABLE PATIENTS_RDS THREADS PROBABILITIES_OUT: prints the best of
# 5 timed calls in milliseconds, after one call to warm up.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(voralex, lib.loc = args[1]))
table <- read_rate_table(args[2])
patients <- readRDS(args[3])
threads <- as.integer(args[4])
r <- absolute_risk(table, data = patients, threads = threads)
call <- function(i) system.time(r <<- absolute_risk(table, data = patients, threads = threads))[["elapsed"]]
times <- vapply(1:5, call, 0)
saveRDS(r$probability, args[5])
cat(sprintf("%.0f\n", min(times) * 1000))
R

batch_ms() {  # PROGRAM OUTPUT
  local start end
  start=$(date +%s%N)
  "$1" --quiet -j "$cpus" -o "$2" "$table" "$work/patients.csv"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
r_ms() {  # LIBRARY PROBABILITIES_OUT
  Rscript --vanilla "$work/call.R" "$1" "$table" "$work/patients.rds" "$cpus" "$2"
}
# PAIR WHAT OLD_MS NEW_MS: one line, and the ratio kept for the median.
report() {
  local ratio
  ratio=$(awk -v o="$3" -v n="$4" 'BEGIN { printf "%.4f", n / o }')
  printf '%-34s pair %2d: old %6d ms, new %6d ms, new/old %s\n' "$2" "$1" "$3" "$4" "$ratio"
  echo "$ratio" >>"$work/ratios.$5"
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "$patients patients, $cpus CPUs available, $pairs pairs; old $old_batch, $old_lib; new $new_batch, $new_lib"
for ((p = 1; p <= pairs; p++)); do
  if ((p % 2)); then
    o=$(batch_ms "$old_batch" "$work/old.csv"); n=$(batch_ms "$new_batch" "$work/new.csv")
  else
    n=$(batch_ms "$new_batch" "$work/new.csv"); o=$(batch_ms "$old_batch" "$work/old.csv")
  fi
  cmp -s "$work/old.csv" "$work/new.csv" || { echo "pairs.sh: the two voralex-batch outputs differ" >&2; exit 1; }
  report "$p" "voralex-batch -j $cpus" "$o" "$n" batch
done
for ((p = 1; p <= pairs; p++)); do
  if ((p % 2)); then
    o=$(r_ms "$old_lib" "$work/old.rds"); n=$(r_ms "$new_lib" "$work/new.rds")
  else
    n=$(r_ms "$new_lib" "$work/new.rds"); o=$(r_ms "$old_lib" "$work/old.rds")
  fi
  Rscript --vanilla -e 'a <- commandArgs(TRUE); stopifnot(identical(readRDS(a[1]), readRDS(a[2])))' \
    "$work/old.rds" "$work/new.rds" || { echo "pairs.sh: the two R packages' probabilities differ" >&2; exit 1; }
  report "$p" "R absolute_risk, $cpus threads" "$o" "$n" r
done
echo "median new/old: voralex-batch -j $cpus $(median "$work/ratios.batch"), R absolute_risk $(median "$work/ratios.r")"

#!/usr/bin/env bash
# Writes a cohort-shaped patients file for voralex-batch to standard output.
#
#   bench/cohort.sh ROWS
#
# ROWS rows (a fixed seed): whole ages 20 to 90; the relative risk the
# product of three categorical factors of 3, 4 and 5 levels; a follow-up of
# 5, 10 or 20 years or to age 90, never past age 100; a third of the rows
# with a prevalence from a few values.  A real cohort repeats itself so: a
# million rows hold a few thousand distinct patients.
set -euo pipefail
rows=$1
awk -v n="$rows" 'BEGIN {
  srand(20261224)
  split("1 1.3 1.9", a, " ")
  split("0.8 1 1.2 1.6", b, " ")
  split("0.7 1 1.1 1.5 2.4", c, " ")
  split("5 10 20", prev, " ")
  print "id,age,rr,years,prevalence"
  for (i = 0; i < n; i++) {
    age = 20 + int(rand() * 71)
    rr = sprintf("%.4g", a[1 + int(rand() * 3)] * b[1 + int(rand() * 4)] * c[1 + int(rand() * 5)])
    k = int(rand() * 4)
    years = k == 0 ? 5 : k == 1 ? 10 : k == 2 ? 20 : 90 - age
    if (age + years > 100) years = 100 - age
    p = rand() < 1 / 3 ? prev[1 + int(rand() * 3)] : ""
    printf "%d,%s,%s,%d,%s\n", i + 1, age, rr, years, p
  }
}'

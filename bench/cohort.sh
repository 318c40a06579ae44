#!/usr/bin/env bash
# Writes a cohort-shaped patients file for voralex-batch to standard output.
#
#   bench/cohort.sh ROWS [limits]
#
# ROWS rows (a fixed seed): whole ages 20 to 90; the relative risk the
# product of three categorical factors of 3, 4 and 5 levels; a follow-up of
# 5, 10 or 20 years or to age 90, never past age 100; a third of the rows
# with a prevalence from a few values.  A real cohort repeats itself so: a
# million rows hold a few thousand distinct patients.  With "limits", every
# row has the columns rr_lower and rr_upper too: the products of the
# factors' own confidence limits, so that the ends repeat as the points do.
set -euo pipefail
rows=$1
limits=$([ "${2:-}" = limits ] && echo 1 || echo 0)
awk -v n="$rows" -v limits="$limits" 'BEGIN {
  srand(20261224)
  split("1 1.3 1.9", a, " ")
  split("0.8 1 1.2 1.6", b, " ")
  split("0.7 1 1.1 1.5 2.4", c, " ")
  split("5 10 20", prev, " ")
  # Each level, its lower and upper limit.
  split("1 1.1 1.5", a_lo, " "); split("1 1.5 2.4", a_hi, " ")
  split("0.6 1 1 1.3", b_lo, " "); split("1.1 1 1.4 2", b_hi, " ")
  split("0.5 1 0.9 1.2 1.7", c_lo, " "); split("1 1 1.3 1.9 3.4", c_hi, " ")
  print "id,age,rr,years,prevalence" (limits ? ",rr_lower,rr_upper" : "")
  for (i = 0; i < n; i++) {
    age = 20 + int(rand() * 71)
    ka = 1 + int(rand() * 3); kb = 1 + int(rand() * 4); kc = 1 + int(rand() * 5)
    rr = sprintf("%.4g", a[ka] * b[kb] * c[kc])
    k = int(rand() * 4)
    years = k == 0 ? 5 : k == 1 ? 10 : k == 2 ? 20 : 90 - age
    if (age + years > 100) years = 100 - age
    p = rand() < 1 / 3 ? prev[1 + int(rand() * 3)] : ""
    printf "%d,%s,%s,%d,%s", i + 1, age, rr, years, p
    if (limits) printf ",%.4g,%.4g", a_lo[ka] * b_lo[kb] * c_lo[kc], a_hi[ka] * b_hi[kb] * c_hi[kc]
    printf "\n"
  }
}'

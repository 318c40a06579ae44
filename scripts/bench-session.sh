#!/usr/bin/env bash
# Builds the optimised program (the preset "bench") into build-bench and runs
# the whole-process session benchmark (bench/session_bench.sh): 10,000 and
# 100,000 patients, without and with the prevalence correction.  Timing is
# reported, never asserted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$root/scripts/deps.sh" cmake ninja-build g++ libbenchmark-dev time </dev/null
configure bench
build_preset bench voralex
for patients in 10000 100000; do
  for prevalence in n y; do
    "$root/bench/session_bench.sh" "$root/build-bench/voralex" "$patients" "$prevalence"
  done
done

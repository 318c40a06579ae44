#!/usr/bin/env bash
# Builds the optimised program into build-bench-session and runs the
# whole-process session benchmark (bench/session_bench.sh): 10,000 and
# 100,000 patients, without and with the prevalence correction.  Timing is
# reported, never asserted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" cmake make g++ time </dev/null
build="$root/build-bench-session"
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVORALEX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target voralex >/dev/null
for patients in 10000 100000; do
  for prevalence in n y; do
    "$root/bench/session_bench.sh" "$build/voralex" "$patients" "$prevalence"
  done
done

#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, then runs each fuzz target for a few seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" cmake g++ make googletest libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev groff-base man-db
build="$root/build-test"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVORALEX_SANITIZE=ON -DVORALEX_BENCH=ON
cmake --build "$build" -j2
ctest --test-dir "$build" --output-on-failure -j2 </dev/null
# The optimised build that scripts/try.sh makes: no warning, and the same
# transcripts byte for byte.
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-release" -j2
ctest --test-dir "$root/build-release" --output-on-failure -j2 </dev/null
if [ -x "$root/scripts/fuzz.sh" ]; then
  "$root/scripts/fuzz.sh" 5 </dev/null
fi

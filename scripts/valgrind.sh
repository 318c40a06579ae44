#!/usr/bin/env bash
# Builds the program without sanitizers into build-valgrind and runs the tests
# with every whole-process run of the program under valgrind's memcheck: a
# memory error or a leak makes the program exit with status 99, which fails
# its test.  Extra arguments go to ctest (for example -R Faults).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" cmake make g++ googletest libgtest-dev valgrind </dev/null
build="$root/build-valgrind"
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORALEX_SANITIZE=OFF >/dev/null
cmake --build "$build" -j2
export VORALEX_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,possible"
# Valgrind does not raise the processor's floating-point exception flags, so
# the runs that must end in a floating-point report cannot end in one under
# it; those tests run everywhere else.
fp_report_tests='OverflowingExtrapolatedRateIsRunTimeError|ZeroRiskAtFullPrevalenceIsARunTimeError'
ctest --test-dir "$build" --output-on-failure -j2 --timeout 600 -E "$fp_report_tests" "$@" </dev/null

#!/usr/bin/env bash
# Builds the program without sanitizers (the preset "valgrind") into
# build-valgrind and runs the tests with every whole-process run of the
# calculator and of voralex-batch under valgrind's memcheck: a memory error
# or a leak makes the program exit with status 99, which fails its test.
# Extra arguments go to ctest (for example -R Faults).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$root/scripts/deps.sh" cmake ninja-build g++ libgtest-dev libgmock-dev valgrind </dev/null
configure valgrind
build_preset valgrind
export VORALEX_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,possible"
# Valgrind does not raise the processor's floating-point exception flags, so
# the runs that must end in a floating-point report (the calculator) or a
# floating-point row or table error (voralex-batch) cannot end in one under
# it; those tests, labelled fp-report (tests/labels.cmake), run everywhere
# else.
cd "$root"
ctest --preset valgrind -j "$jobs" --timeout 600 -LE fp-report "$@" </dev/null

#!/usr/bin/env bash
# The test command.  Checks that no include of src/ points up a layer; builds
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test;
# builds the optimised program and runs every test again (the installed
# library's symbols among them); runs the floating-point fault transcripts on
# an optimised clang build and clang-tidy on src/; runs the thread tests under
# ThreadSanitizer; runs each fuzz target for a few seconds; builds the web
# page and runs its differential test (WebAssembly against the native
# library) and its browser test (headless Chromium); builds the Debian
# packages, checks their file lists against the install rules and runs
# lintian on them; builds, installs and checks the R package (R CMD check
# --as-cran: no ERROR, no WARNING; its NOTEs shown); builds the Python
# package's wheel, installs it into build-python/venv and runs its tests
# (pytest, a Dask cluster of 4 worker processes among them); checks that the
# glue of R, Python and the page holds no function longer than a screen.
#
# A green run prints a line for each step and CTest's summaries; a step that
# fails prints its output in full, a test that fails prints its own.  The
# messages of tests that skipped themselves follow each summary.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$root/scripts/deps.sh" cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev \
  libcli11-dev librsvg2-bin libxml2-utils clang clang-tidy libclang-rt-dev groff-base man-db \
  dpkg-dev lintian binutils </dev/null
cd "$root"

# The skip message of every skipped test in a JUnit file written by CTest:
# GoogleTest's lines after "file:line: Skipped", or the test's last line.
skip_messages() {
  awk '
    /<testcase name="/ {
      match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
      sub(/  # GetParam\(\) = .*/, "", name)
      skipped = 0; inmsg = 0; msg = ""; last = ""
    }
    /<skipped / { skipped = 1; next }
    skipped && /: Skipped$/ { inmsg = 1; next }
    skipped && /^\[  SKIPPED \]/ { inmsg = 0 }
    skipped && inmsg { msg = msg (msg == "" ? "" : " ") $0 }
    skipped && !/<\/?system-out>/ && NF > 0 { last = $0 }
    /<\/testcase>/ && skipped {
      print "  skipped " name ": " (msg != "" ? msg : last)
      skipped = 0
    }' "$1" | sed 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g'
}

# run_tests PRESET [CTEST ARGS...]: the preset's tests, every core.  Prints
# CTest's output without the line of each passing test, then skip messages.
run_tests() {
  local preset=$1
  shift
  local dir="$root/build-$preset" status=0
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs" --output-junit "$dir/ctest-junit.xml" "$@" \
    >"$dir/ctest.log" 2>&1 </dev/null || status=$?
  grep -Ev '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Passed|\*\*\*Skipped) +[0-9.]+ sec$' \
    "$dir/ctest.log" | cat -s
  [ ! -f "$dir/ctest-junit.xml" ] || skip_messages "$dir/ctest-junit.xml"
  return "$status"
}

echo "== layers: no include points up"
"$root/scripts/check-layers.sh" "$root"

for preset in test release; do
  echo "== $preset: configure and build ($jobs jobs)"
  configure "$preset"
  build_preset "$preset"
  run_tests "$preset"
done

# Under clang the fault transcripts show that the floating-point flags are
# raised and tested as they are under GCC.
echo "== clang-release: configure and build ($jobs jobs)"
configure clang-release
build_preset clang-release
run_tests clang-release

echo "== clang-tidy on src/ ($jobs jobs)"
"$root/scripts/tidy.sh" "$root/build-clang-release" </dev/null

# The library and voralex-batch promise threads that share nothing by
# accident: their thread tests run under ThreadSanitizer.
echo "== tsan: configure and build the thread tests ($jobs jobs)"
configure tsan
build_preset tsan voralex_tests voralex_batch_tests voralex voralex-batch
run_tests tsan

echo "== fuzz: each target for 5 s"
"$root/scripts/fuzz.sh" 5 </dev/null

echo "== web: the page in WebAssembly, its differential and browser tests"
"$root/scripts/web-test.sh" </dev/null

echo "== Debian packages"
"$root/scripts/check-packages.sh" "$root/build-release" </dev/null

echo "== R package: build, install, check"
"$root/scripts/r-check.sh" "$root/build-release/src/batch/voralex-batch" </dev/null
echo "== Python package: build, install, test"
"$root/scripts/python-test.sh" "$root/build-release/src/batch/voralex-batch" </dev/null
echo "== clang-tidy: functions of one screen in the glue of R, Python and the page"
"$root/scripts/tidy-glue.sh" </dev/null
echo "== all green"

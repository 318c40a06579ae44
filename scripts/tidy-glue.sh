#!/usr/bin/env bash
# clang-tidy's check of functions of one screen (.clang-tidy's
# readability-function-size and its threshold) on the glue of the R package,
# the Python package and the page, which no CMake build of the tree compiles:
# each file with the include paths its own build uses.  The test command runs
# it after those three are built, when their headers are installed.  Any
# warning fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
python=/usr/bin/python3
common=(-std=c++20 "-I$root/include" "-I$root/src")
r_flags=("-I$(R RHOME)/include" "-I/usr/share/R/include" "-I$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')")
py_flags=("-I$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"
  "-I$("$python" -c 'import pybind11; print(pybind11.get_include())')" '-DVORALEX_VERSION="0"')
# emscripten.h and the version header it includes, after the host's own headers.
web_flags=("-I$root/web/src" -idirafter "$(em-config CACHE)/sysroot/include")

log=$(mktemp "${TMPDIR:-/tmp}/voralex-tidy-glue-XXXXXX")
trap 'rm -f "$log"' EXIT
tidy() {  # FILE FLAGS...
  local file=$1
  shift
  clang-tidy --quiet --checks='-*,readability-function-size' --warnings-as-errors='*' "$root/$file" -- \
    "${common[@]}" "$@" >>"$log" 2>&1
}
status=0
tidy r/src/voralex_r.cpp "${r_flags[@]}" || status=$?
tidy python/src/voralex_py.cpp "${py_flags[@]}" || status=$?
tidy web/src/glue.cpp "${web_flags[@]}" || status=$?
if [ "$status" -ne 0 ] || grep -q 'warning:\|error:' "$log"; then
  cat "$log" >&2
  echo "FAILED: clang-tidy found the above in the glue" >&2
  exit 1
fi

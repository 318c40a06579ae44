#!/usr/bin/env bash
# Installs the library from the build tree BUILD into a temporary prefix,
# builds the example program against it with find_package, and runs it on the
# sample table.  The example sets no C++ standard and is compiled with
# -pedantic-errors: the imported target alone must make its header compile.
set -euo pipefail
build=$1 source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" --component voralex-dev >/dev/null
cmake -S "$source/examples/embed" -B "$tmp/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-pedantic-errors >/dev/null
cmake --build "$tmp/build" >/dev/null
out=$("$tmp/build/embed" "$source/examples/sample-rates.dat")
echo "$out"
grep -q '^age 45, rr 10, 20 years: 0.1778 by age 65$' <<<"$out"
grep -q '^age 95, rr 1, 10 years: age plus years is above 100$' <<<"$out"
grep -q '^age 50, rr 2, 10 years, prevalence 30%: 0.0139 by age 60$' <<<"$out"

#!/bin/sh
# Regenerates the identity fixture from a source tree of the calculator as it
# stood before the risk model became a library (CALPAS writing its records
# itself, recio/testing.h and table.h in src/).
#
#   tests/identity/make-fixture.sh OLD_SOURCE_TREE [OUTPUT_DIR]
#
# The old tree is copied to a scratch folder and left untouched; the copy
# gets an accessor for CALPAS's PROB (nothing of the arithmetic changes) and
# the generator as one more target, and is built as a Release build (the
# build type of the shipped program).  One CSV per table is written to
# OUTPUT_DIR (default: this folder).
set -eu

old=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here}
repo=$(cd "$here/../.." && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$old/." "$scratch/src-tree"
rm -rf "$scratch/src-tree/build" "$scratch/src-tree/build-"*
cat >>"$scratch/src-tree/src/calpas.cpp" <<'EOF'

namespace voralex {
float& calpas_prob_for_fixture() { return PROB; }
}  // namespace voralex
EOF
cp "$here/make_fixture.cpp" "$scratch/src-tree/make_fixture.cpp"
cat >>"$scratch/src-tree/CMakeLists.txt" <<'EOF'

add_executable(make_fixture make_fixture.cpp)
target_link_libraries(make_fixture PRIVATE voralex_core)
EOF

cmake -S "$scratch/src-tree" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVORALEX_TESTS=OFF >/dev/null
cmake --build "$scratch/build" -j4 --target make_fixture >/dev/null

# One table, one seed: the seeds keep each file's patients apart.
gen() {
  "$scratch/build/make_fixture" "$repo/$1" "$2" >"$out/$3.csv"
}
gen examples/sample-rates.dat 1 sample-rates
gen tests/fixtures/five-year.dat 2 five-year
gen tests/fixtures/ten-year.dat 3 ten-year
gen tests/fixtures/width-one.dat 4 width-one
gen tests/fixtures/dialogue-flat.dat 5 dialogue-flat

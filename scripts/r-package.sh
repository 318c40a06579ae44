#!/usr/bin/env bash
# Builds the R package voralex and installs it.
#
#   scripts/r-package.sh [LIBRARY]
#
# Installs what it needs from Debian, assembles the package in
# build-r/voralex from r/ and a copy of the model's sources (so that the
# source package stands alone), runs R CMD build, and installs the tarball
# into LIBRARY, or else into the user's library (R_LIBS_USER), creating it
# when absent.  The tarball stays in build-r/ (scripts/test.sh checks it).
#
#   scripts/r-package.sh --document
#
# writes the help pages (r/man) and r/NAMESPACE anew from the roxygen
# comments in r/R, with roxygen2.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# The model's sources compiled into the package, with the headers they
# include: the library's calls, the routines and the rate table, the
# foundations, and the reading of a table's bytes (groups of src/sources.txt).
model_groups=(base model io_read lib)

document=false
if [ "${1:-}" = "--document" ]; then
  document=true
  shift
fi

packages=(r-base-dev r-cran-rcpp r-cran-testthat r-cran-tibble r-cran-data.table)
! $document || packages+=(r-cran-roxygen2)
"$root/scripts/deps.sh" "${packages[@]}" </dev/null

# The version is the project's.
version=$(sed -n 's/^project(voralex VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "r-package.sh: no version in CMakeLists.txt" >&2; exit 1; }

out="$root/build-r"
pkg="$out/voralex"
rm -rf "$pkg"
mkdir -p "$pkg"
(cd "$root/r" && tar cf - --exclude='src/Makevars' --exclude='*.o' --exclude='*.so' .) | (cd "$pkg" && tar xf -)
sed -i "/^License:/i Version: $version" "$pkg/DESCRIPTION"

# The model, under src/model with the repository's layout.
objects=()
for f in $(model_files "${model_groups[@]}"); do
  mkdir -p "$pkg/src/model/$(dirname "$f")"
  cp "$root/$f" "$pkg/src/model/$f"
  case $f in *.cpp) objects+=("model/${f%.cpp}.o") ;; esac
done
sed -i "s|@VORALEX_MODEL_OBJECTS@|${objects[*]}|" "$pkg/src/Makevars.in"

# The sample table for the examples, and the tables and fixtures the tests
# compare against.
mkdir -p "$pkg/inst/extdata" "$pkg/tests/testthat/data"
cp "$root/examples/sample-rates.dat" "$pkg/inst/extdata/"
cp "$root"/tests/identity/*.csv "$root"/tests/fixtures/*.dat "$root/examples/sample-rates.dat" "$pkg/tests/testthat/data/"

if $document; then
  (cd "$pkg" && quietly Rscript -e 'roxygen2::roxygenise(load_code = roxygen2::load_source)')
  rm -rf "$root/r/man"
  cp -r "$pkg/man" "$root/r/man"
  cp "$pkg/NAMESPACE" "$root/r/NAMESPACE"
  echo "r/man and r/NAMESPACE written"
  exit 0
fi

(cd "$out" && rm -f voralex_*.tar.gz && quietly R CMD build --no-manual voralex)
tarball=$(ls "$out"/voralex_"$version".tar.gz)

library=${1:-}
if [ -z "$library" ]; then
  library=$(Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))')
fi
mkdir -p "$library"
MAKEFLAGS="-j$jobs" quietly R CMD INSTALL --library="$library" "$tarball"
echo "voralex $version installed into $library ($tarball)"

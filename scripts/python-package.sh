#!/usr/bin/env bash
# Builds the Python package voralex as a wheel and installs it into a
# virtual environment.
#
#   scripts/python-package.sh [VENV]
#
# Installs what it needs from Debian (pybind11, numpy, pandas, Dask and its
# distributed scheduler, pytest, hypothesis, setuptools and build), assembles
# the package in build-python/pkg from python/ and a copy of the model's
# sources (as the R package does), builds the wheel without the network
# (python3 -m build --no-isolation: there is no package index here) into
# build-python/dist, and installs it into VENV (default build-python/venv),
# made from Debian's interpreter with --system-site-packages so that
# Debian's numpy, pandas and Dask serve it.  Never into the user's or the
# system's site-packages.  The interpreter is Debian's, /usr/bin/python3,
# whatever python3 comes first on the PATH.
#
# Prints the path of VENV's interpreter on its last line.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

python=/usr/bin/python3
"$root/scripts/deps.sh" g++ python3 python3-dev python3-venv python3-pip python3-setuptools python3-wheel \
  python3-build pybind11-dev python3-pybind11 python3-numpy python3-pandas python3-dask python3-distributed \
  python3-pytest python3-hypothesis </dev/null
[ -x "$python" ] || { echo "python-package.sh: no $python (Debian's python3)" >&2; exit 1; }

venv=${1:-$root/build-python/venv}
case $venv in /*) ;; *) venv="$PWD/$venv" ;; esac

version=$(sed -n 's/^project(voralex VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "python-package.sh: no version in CMakeLists.txt" >&2; exit 1; }

# The package and, under model/, the model's sources with the repository's
# layout: the library's calls (the header matching that the data frames'
# columns go through among them), the routines, the foundations and the
# reading of a table's bytes (groups of src/sources.txt).
out="$root/build-python"
pkg="$out/pkg"
rm -rf "$pkg"
mkdir -p "$pkg/model"
(cd "$root/python" && tar cf - --exclude='__pycache__' --exclude='*.so' --exclude='build' --exclude='*.egg-info' \
  --exclude='tests' .) | (cd "$pkg" && tar xf -)
for f in $(model_files base model io_read lib); do
  mkdir -p "$pkg/model/$(dirname "$f")"
  cp "$root/$f" "$pkg/model/$f"
done
echo "$version" >"$pkg/model/VERSION"
cp "$root/LICENSE" "$pkg/"

rm -rf "$out/dist"
(cd "$pkg" && VORALEX_BUILD_JOBS=$jobs quietly "$python" -m build --no-isolation --wheel --outdir "$out/dist" .)
wheel=$(ls "$out"/dist/voralex-"$version"-*.whl)

if [ ! -x "$venv/bin/python" ]; then
  quietly "$python" -m venv --system-site-packages --without-pip "$venv"
fi
quietly "$venv/bin/python" -m pip install --no-index --no-deps --force-reinstall --no-cache-dir "$wheel"
echo "voralex $version installed into $venv ($wheel)"
echo "$venv/bin/python"

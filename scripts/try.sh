#!/usr/bin/env bash
# Builds the calculator and starts it in a fresh folder that holds the
# bundled sample table as INFILE: press Enter at the data-file prompt to load it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" cmake g++ make
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DVORALEX_TESTS=OFF >/dev/null
cmake --build "$root/build" -j2 --target voralex >/dev/null
mkdir -p "$root/run"
dir=$(mktemp -d "$root/run/session-XXXXXX")
cp "$root/examples/sample-rates.dat" "$dir/INFILE"
echo "Working folder: $dir"
cd "$dir"
exec "$root/build/voralex"

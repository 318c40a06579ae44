#!/usr/bin/env bash
# Builds the calculator (the preset "program", into build/) and starts it in a
# fresh folder under run/ that holds the bundled sample table as INFILE: press
# Enter at the data-file prompt to load it.  When the calculator ends, says
# where that folder and its log are.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$root/scripts/deps.sh" cmake make g++ libcli11-dev </dev/null
echo "Building the calculator in build/ ($jobs jobs; the first build takes a few seconds)..."
configure program
(cd "$root" && cmake --build --preset program -j "$jobs" --target voralex)
mkdir -p "$root/run"
dir=$(mktemp -d "$root/run/session-XXXXXX")
cp "$root/examples/sample-rates.dat" "$dir/INFILE"
echo "Working folder: $dir"
status=0
trap ':' INT  # Ctrl-C ends the calculator; this script still says where things are
(cd "$dir" && "$root/build/voralex") || status=$?
echo
echo "The calculator ran in $dir (exit status $status)."
logs=("$dir"/*.LOG)
if [ -e "${logs[0]}" ]; then
  for log in "${logs[@]}"; do echo "Its log: $log"; done
else
  echo "It left no log there."
fi
exit "$status"

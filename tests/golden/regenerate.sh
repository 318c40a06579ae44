#!/usr/bin/env bash
# Writes the screen and the log of every golden session anew, from a build of
# the program, for review with git diff before they are committed:
#
#   tests/golden/regenerate.sh build-release/voralex
#
# Each tests/golden/NAME.in is typed, redirected, into the program on the
# sample table (as INFILE); NAME.screen gets standard output, with the
# banner's documentation path and host written as @DOCPATH@ and @DOCHOST@,
# and NAME.log the log.  Then run tests/golden/check_numbers.py --golden on
# each (the test command does) to check the numbers independently.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BINARY" >&2
  exit 64
fi
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
for input in "$here"/*.in; do
  name=$(basename "$input" .in)
  work=$(mktemp -d)
  cp "$root/examples/sample-rates.dat" "$work/INFILE"
  (cd "$work" && "$binary" <"$input" >screen) || true
  python3 - "$work/screen" "$here/$name.screen" <<'PY'
import re, sys
s = open(sys.argv[1], "rb").read()
s = re.sub(rb"(age-specific morbidity and mortality data\.  See ).*?(\r\n)", rb"\1@DOCPATH@\2", s, count=1)
s = re.sub(rb"(on the ).*?( server for documentation on using this program\.)", rb"\1@DOCHOST@\2", s, count=1)
open(sys.argv[2], "wb").write(s)
PY
  cp "$work/INFILE.LOG" "$here/$name.log"
  rm -rf "$work"
  echo "$name: screen and log written"
done

#!/usr/bin/env bash
# Builds the Python package and installs it into build-python/venv
# (scripts/python-package.sh), then runs its tests with pytest on the
# installed package (never the source folder: python/ is not on the path):
#
#   scripts/python-test.sh [VORALEX_BATCH] [PYTEST ARGS...]
#
# With VORALEX_BATCH, the tests compare the package's results with that
# voralex-batch program's; without it those tests are skipped, and say so.
# Prints pytest's summary line (and why a test was skipped).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
batch=${1:-}
[ $# -eq 0 ] || shift
case $batch in ""|/*) ;; *) batch="$PWD/$batch" ;; esac

python=$("$root/scripts/python-package.sh" "$root/build-python/venv" </dev/null | tail -n 1)
log="$root/build-python/pytest.log"
status=0
(cd "$root/python" && VORALEX_BATCH="$batch" PYTHONDONTWRITEBYTECODE=1 \
  "$python" -P -m pytest -p no:cacheprovider -q -rs "$@" tests >"$log" 2>&1 </dev/null) || status=$?
if [ "$status" -ne 0 ]; then
  cat "$log" >&2
  echo "FAILED ($status): pytest (build-python/pytest.log)" >&2
  exit "$status"
fi
grep -E '^SKIPPED' "$log" || true
tail -n 1 "$log"

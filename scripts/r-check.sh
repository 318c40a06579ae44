#!/usr/bin/env bash
# Builds the R package and installs it into build-r/library
# (scripts/r-package.sh), then checks the tarball as CRAN would, without
# the checks that need the network or LaTeX:
#
#   scripts/r-check.sh [VORALEX_BATCH]
#
# Fails on an ERROR or a WARNING and shows each NOTE.  With VORALEX_BATCH,
# the package's tests compare its results with that voralex-batch program's.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
batch=${1:-}
case $batch in ""|/*) ;; *) batch="$PWD/$batch" ;; esac

"$root/scripts/r-package.sh" "$root/build-r/library" </dev/null
# R CMD check reads the configure script with checkbashisms.
DEPS_NO_RECOMMENDS=1 "$root/scripts/deps.sh" devscripts </dev/null
check_status=0
(cd "$root/build-r" && rm -rf voralex.Rcheck &&
  VORALEX_BATCH="$batch" MAKEFLAGS="-j$jobs" \
    _R_CHECK_CRAN_INCOMING_REMOTE_=false R CMD check --as-cran --no-manual voralex_*.tar.gz \
    >check.log 2>&1 </dev/null) || check_status=$?
check_log="$root/build-r/voralex.Rcheck/00check.log"
if [ "$check_status" -ne 0 ] || [ ! -f "$check_log" ] || grep -Eq '\.\.\. (WARNING|ERROR)$|^Status: .*(WARNING|ERROR)' "$check_log"; then
  cat "$root/build-r/check.log" >&2
  [ ! -d "$root/build-r/voralex.Rcheck/tests" ] || cat "$root/build-r/voralex.Rcheck/tests/"*.Rout.fail >&2 2>/dev/null || true
  echo "FAILED: R CMD check (build-r/voralex.Rcheck)" >&2
  exit 1
fi
# Each NOTE with its lines, up to the next step.
awk '/\.\.\. NOTE$/ { show = 1; print "  " $0; next } /^\* / { show = 0 } show { print "    " $0 }' "$check_log"
grep '^Status:' "$check_log"

#!/usr/bin/env bash
# The renderer's peak memory for the cohort tab, site against site: the
# browser test's cohort of 1,000,000 rows at 1, 2, 4, 8 and 15 workers and at
# the page's own count for the file, then 4,000,000 rows at 8 workers and at
# the page's own count, one fresh browser each, for each SITE given.
# The lines are browser.js --memory's, each after the site and the load.
#
#   bench/web_memory.sh VORALEX_BATCH NATIVE_CASES SITE_DIR [SITE_DIR ...]
#
# e.g. bench/web_memory.sh build-release/src/batch/voralex-batch \
#        build-release/tests/web/voralex_web_cases OLD_SITE build-web/site
# (scripts/web-test.sh has built both, and web/test's node_modules).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
batch=$(realpath "$1")
cases=$(realpath "$2")
shift 2
export NODE_PATH=/usr/share/nodejs
node_flags=()
if node --no-experimental-fetch -e 0 >/dev/null 2>&1; then node_flags=(--no-experimental-fetch); fi
one() {  # SITE WORKERS|default ROWS
  printf '%s, %s workers, load %s: ' "$1" "$2" "$(cut -d' ' -f1 /proc/loadavg)"
  local workers=$2
  [ "$workers" = default ] && workers=
  (cd "$root/web/test" && VORALEX_WORKERS=$workers node "${node_flags[@]}" browser.js "$1" "$batch" "$cases" "$root" --memory "$3")
}
for n in 1 2 4 8 15 default; do
  for site in "$@"; do one "$(realpath "$site")" "$n" 1000000; done
done
for n in 8 default; do
  for site in "$@"; do one "$(realpath "$site")" "$n" 4000000; done
done

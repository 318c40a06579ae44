#!/usr/bin/env bash
# Builds the libFuzzer targets (the preset "fuzz", clang) into build-fuzz and
# runs each one for SECONDS (default 600), starting from its seed corpus in
# fuzz/corpus/<target>.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Prints the executions of each target and exits non-zero when a target finds
# a crash, a sanitizer report, a broken invariant or a hang; the input that
# did it is left in build-fuzz/fuzz-runs/<target>/artifacts/.  What a run
# adds to the corpus stays in build-fuzz/fuzz-runs/<target>/corpus/.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(interpre_fuzz numedit_fuzz loader_fuzz session_fuzz model_fuzz csv_fuzz number_fuzz)

"$root/scripts/deps.sh" cmake ninja-build clang libclang-rt-dev </dev/null

build=$root/build-fuzz
configure fuzz
build_preset fuzz "${targets[@]}"

status=0
for t in "${targets[@]}"; do
  work="$build/fuzz-runs/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  log="$work/last.log"
  verdict="no finding"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$root/fuzz/corpus/$t" \
      >"$log" 2>&1 </dev/null; then
    verdict="FINDING (see $log)"
    status=1
    tail -n 60 "$log" >&2
  fi
  runs=$(awk '/stat::number_of_executed_units/ {print $2; exit}' "$log")
  printf '%-14s %12s executions in %s s: %s\n' "$t" "${runs:-?}" "$seconds" "$verdict"
done
exit "$status"

# Shared by the scripts (sourced, not run): the repository root, the number of
# parallel jobs, and quiet steps that show their output only when they fail.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Every core; nproc honours OMP_NUM_THREADS, so OMP_NUM_THREADS=4 caps a run.
jobs=$(nproc)

# quietly CMD...: runs CMD with its output kept aside; on failure prints that
# output and the command, and fails.
quietly() {
  local log status=0
  log=$(mktemp "${TMPDIR:-/tmp}/voralex-step-XXXXXX")
  "$@" >"$log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "FAILED ($status): $*" >&2
  fi
  rm -f "$log"
  return "$status"
}

# configure PRESET [ARGS...]: configures the preset's build tree.  A tree made
# earlier with another generator (the scripts once used CMake's default) is
# configured afresh instead of failing.
configure() {
  local preset=$1 log status=0
  shift
  log=$(mktemp "${TMPDIR:-/tmp}/voralex-configure-XXXXXX")
  cmake --preset "$preset" "$@" -S "$root" >"$log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ] && grep -q "Does not match the generator used previously" "$log"; then
    status=0
    cmake --preset "$preset" --fresh "$@" -S "$root" >"$log" 2>&1 </dev/null || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "FAILED ($status): cmake --preset $preset $*" >&2
  fi
  rm -f "$log"
  return "$status"
}

# build_preset PRESET [TARGET...]: builds the preset's tree, quietly, on every core.
build_preset() {
  local preset=$1
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  (cd "$root" && quietly cmake --build --preset "$preset" -j "$jobs" "${targets[@]}")
}

# model_files GROUP...: the sources of those groups of src/sources.txt (the
# one list of the layers' sources), then the headers they may include: the
# public ones and every header of their folders.  Paths from the root.
model_files() {
  local groups=" $* "
  local sources
  sources=$(awk -v groups="$groups" '!/^#/ && NF == 2 && index(groups, " " $1 " ") { print $2 }' "$root/src/sources.txt")
  [ -n "$sources" ] || { echo "model_files: no sources in the groups $*" >&2; return 1; }
  echo "$sources"
  (cd "$root" && ls include/voralex/*.h)
  local folder
  for folder in $(for f in $sources; do dirname "$f"; done | sort -u); do
    (cd "$root" && ls "$folder"/*.h)
  done
}

#!/usr/bin/env bash
# Checks that no include in src/ points up a layer.  Each folder of src/ is
# one layer and may include, besides its own files, only the folders named
# after it below: the one place where the layers' order is written.  The
# public header voralex/model.h counts as the folder lib.  An include without
# a folder is one of the folder's own files (or, in the calculator, its
# generated voralex_config.h).
#
#   scripts/check-layers.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

declare -A may_use=(
  [base]=""
  [io]="base"
  [edit]="base"
  [model]="base"
  [recio]="base io edit"
  [calculator]="base io edit model recio"
  [csv]="base io"
  [lib]="base io model"
  [batch]="base io edit csv lib"
)

status=0
fail() {
  echo "$1" >&2
  status=1
}

for path in "$root"/src/*; do
  name=$(basename "$path")
  if [ -d "$path" ]; then
    [ -n "${may_use[$name]+set}" ] || fail "src/$name: a folder that is no layer (add it to scripts/check-layers.sh)"
  elif [[ $name == *.cpp || $name == *.h ]]; then
    fail "src/$name: a source outside the layers' folders"
  fi
done

while IFS= read -r file; do
  rel=${file#"$root"/}
  layer=$(cut -d/ -f2 <<<"$rel")
  [ -n "${may_use[$layer]+set}" ] || continue
  while IFS=: read -r line target; do
    if [[ $target == */* ]]; then
      used=${target%%/*}
      [ "$used" != voralex ] || used=lib
    elif [ "$layer" = calculator ] && [ "$target" = voralex_config.h ]; then
      continue
    elif [ -e "$(dirname "$file")/$target" ]; then
      continue
    else
      fail "$rel:$line: \"$target\" is in no layer"
      continue
    fi
    [ "$used" = "$layer" ] && continue
    [[ " ${may_use[$layer]} " == *" $used "* ]] ||
      fail "$rel:$line: $layer includes \"$target\" from $used, which is not below it"
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find "$root/src" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

# The public header stands on the standard library alone.
if grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/include/voralex/model.h"; then
  fail "include/voralex/model.h includes a project header"
fi
exit "$status"

#!/usr/bin/env bash
# Checks that no include in src/ points up a layer, and that the front ends
# outside src/ reach it only through its public interfaces (below).  Each folder of src/ is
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

# Every other folder that compiles C++ is a front end (the page's glue, the R
# and Python packages, the embedding example, and any folder to come), save
# tests/, fuzz/ and bench/, which may include anything.  A front end includes
# its own files, the library's public headers (voralex/...) and the batch
# layer's interfaces: headers of src/batch/ whose first line begins
# "// Interface of the batch layer".
while IFS= read -r file; do
  rel=${file#"$root"/}
  case $rel in src/* | include/* | tests/* | fuzz/* | bench/*) continue ;; esac
  while IFS=: read -r line target; do
    if [ -e "$(dirname "$file")/$target" ]; then
      continue
    elif [[ $target == voralex/* ]] && [ -e "$root/include/$target" ]; then
      continue
    elif [[ $target == batch/* ]] && [ -f "$root/src/$target" ] &&
         head -n 1 "$root/src/$target" | grep -q '^// Interface of the batch layer'; then
      continue
    fi
    fail "$rel:$line: a front end includes \"$target\": only the library's public headers (voralex/...) and the batch layer's interfaces"
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find "$root" \( -name .git -o -name 'build*' -o -name node_modules \) -prune -o \
              -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print | sort)

# The public headers stand on the standard library alone.
for header in "$root"/include/voralex/*.h; do
  if grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$header"; then
    fail "${header#"$root"/} includes a project header"
  fi
done
exit "$status"

#!/usr/bin/env bash
# Builds the Debian packages of a configured and built tree (cpack -G DEB, one
# package per install component) and checks each package's files against
# what `cmake --install --component C` puts down for that component.  Prints
# each package with its number of files; a difference is printed in full.
#
#   scripts/check-packages.sh BUILD_DIR [--list]
#
# With --list, prints each package's file list (dpkg-deb -c) as well.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$(cd "${1:?usage: check-packages.sh BUILD_DIR [--list]}" && pwd)
list=${2:-}
"$root/scripts/deps.sh" dpkg-dev </dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/voralex-packages-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build" && quietly cpack -G DEB -B "$work/out")

# The components CPack made packages of, and the prefix they are installed under.
components=$(sed -n 's/^set(CPACK_COMPONENTS_ALL "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" | tr ';' ' ')
prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$components" ] || { echo "check-packages.sh: no install components in $build" >&2; exit 1; }

status=0
for c in $components; do
  upper=$(echo "$c" | tr '[:lower:]' '[:upper:]')
  name=$(sed -n "s/^set(CPACK_DEBIAN_${upper}_PACKAGE_NAME \"\(.*\)\")$/\1/p" "$build/CPackConfig.cmake")
  name=${name:-$c}
  debs=("$work/out/${name}_"*.deb)
  if [ ! -f "${debs[0]}" ]; then
    echo "component $c: no package ${name}_*.deb" >&2
    status=1
    continue
  fi
  deb=${debs[0]}
  # Files and symbolic links, as paths from the root, without directories.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { p = $6; sub(/^\./, "", p); print p }' | sort >"$work/$c.deb.txt"
  quietly cmake --install "$build" --component "$c" --prefix "$work/root/$c$prefix"
  (cd "$work/root/$c" && find . ! -type d | sed 's/^\.//' | sort) >"$work/$c.install.txt"
  if diff -u "$work/$c.install.txt" "$work/$c.deb.txt" >"$work/$c.diff"; then
    echo "$(basename "$deb"): $(wc -l <"$work/$c.deb.txt") files, as cmake --install --component $c puts them"
  else
    echo "$(basename "$deb"): files differ from cmake --install --component $c (- install, + package):" >&2
    cat "$work/$c.diff" >&2
    status=1
  fi
  if [ "$list" = --list ]; then
    dpkg-deb -I "$deb" | sed -n '/^ Package:/,$p'
    dpkg-deb -c "$deb"
  fi
done
exit "$status"

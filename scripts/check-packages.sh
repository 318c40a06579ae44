#!/usr/bin/env bash
# Builds the Debian packages of a configured and built tree (cpack -G DEB, one
# package per install component), checks each package's files against what
# `cmake --install --component C` puts down for that component, and runs
# Debian's checker, lintian, on them.  Prints each package with its number of
# files; a difference is printed in full.
#
#   scripts/check-packages.sh BUILD_DIR [--list]
#
# A package holds the install's files and, as Debian asks
# (cmake/debian/stage.cmake), its copyright file and changelog.Debian.gz,
# with each manual page compressed: PAGE.gz in place of PAGE, the same text.
# Every other file has the install's bytes, but for the programs and the
# library, which the package holds stripped.  Lintian must report no error,
# and each of its warnings must be named in docs/maintaining.md with its
# reason.
#
# With --list, prints each package's file list (dpkg-deb -c) as well.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$(cd "${1:?usage: check-packages.sh BUILD_DIR [--list]}" && pwd)
list=${2:-}
"$root/scripts/deps.sh" dpkg-dev lintian </dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/voralex-packages-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build" && quietly cpack -G DEB -B "$work/out")

# The components CPack made packages of, and the prefix they are installed under.
components=$(sed -n 's/^set(CPACK_COMPONENTS_ALL "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" | tr ';' ' ')
prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$components" ] || { echo "check-packages.sh: no install components in $build" >&2; exit 1; }

# Whether a file is one that a package holds stripped: an ELF object or an archive.
stripped_in_package() {
  local magic
  magic=$(head -c 4 "$1" | od -An -c | tr -d ' ')
  [ "$magic" = '177ELF' ] || [ "$magic" = '!<ar' ]
}

status=0
debs_made=()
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
  debs_made+=("$deb")
  # Files and symbolic links, as paths from the root, without directories.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { p = $6; sub(/^\./, "", p); print p }' | sort >"$work/$c.deb.txt"
  quietly cmake --install "$build" --component "$c" --prefix "$work/root/$c$prefix"
  (cd "$work/root/$c" && find . ! -type d | sed 's/^\.//' | sort) >"$work/$c.install.txt"
  # The install's list as the package must hold it.
  {
    sed -E 's|^(.*/share/man/man[1-9][^/]*/[^/]*\.[1-9])$|\1.gz|' "$work/$c.install.txt"
    printf '%s\n' "$prefix/share/doc/$name/copyright" "$prefix/share/doc/$name/changelog.Debian.gz"
  } | sort >"$work/$c.expected.txt"
  if diff -u "$work/$c.expected.txt" "$work/$c.deb.txt" >"$work/$c.diff"; then
    echo "$(basename "$deb"): $(wc -l <"$work/$c.deb.txt") files, as cmake --install --component $c puts them" \
         "with Debian's copyright and changelog and the manual pages compressed"
  else
    echo "$(basename "$deb"): files differ from cmake --install --component $c with Debian's additions" \
         "(- expected, + package):" >&2
    cat "$work/$c.diff" >&2
    status=1
  fi
  # The same bytes, or the same text compressed.
  mkdir -p "$work/deb/$c" && dpkg-deb -x "$deb" "$work/deb/$c"
  while read -r f; do
    installed=$work/root/$c$f
    if [[ $f =~ /share/man/man[1-9][^/]*/[^/]*\.[1-9]$ ]]; then
      [ -f "$work/deb/$c$f.gz" ] && gzip -dc "$work/deb/$c$f.gz" | cmp -s - "$installed" && continue
      echo "$(basename "$deb"): $f.gz is not $f compressed" >&2
      status=1
    elif ! stripped_in_package "$installed" && [ -f "$work/deb/$c$f" ] && ! cmp -s "$work/deb/$c$f" "$installed"; then
      echo "$(basename "$deb"): $f differs from the installed file" >&2
      status=1
    fi
  done <"$work/$c.install.txt"
  if [ "$list" = --list ]; then
    dpkg-deb -I "$deb" | sed -n '/^ Package:/,$p'
    dpkg-deb -c "$deb"
  fi
done

# Debian's checker: no error; each warning listed in docs/maintaining.md.
if [ ${#debs_made[@]} -gt 0 ]; then
  lintian_status=0
  findings=$(lintian --fail-on error "${debs_made[@]}" 2>&1) || lintian_status=$?
  findings=$(grep -v '^running with root privileges is not recommended!$' <<<"$findings" || true)
  if [ "$lintian_status" -ne 0 ]; then
    echo "lintian failed ($lintian_status):" >&2
    echo "$findings" >&2
    status=1
  fi
  warnings=$(awk '$1 == "W:" { print $3 }' <<<"$findings" | sort -u)
  for tag in $warnings; do
    if ! grep -q "^- \`$tag\`" "$root/docs/maintaining.md"; then
      echo "lintian's warning $tag is not listed in docs/maintaining.md:" >&2
      grep " $tag" <<<"$findings" >&2
      status=1
    fi
  done
  [ "$lintian_status" -ne 0 ] ||
    echo "lintian: no error; warnings, each listed in docs/maintaining.md: $(echo ${warnings:-none} | tr ' ' ',')"
fi
exit "$status"

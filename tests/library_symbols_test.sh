#!/usr/bin/env bash
# The library's promise, checked by the link: the libvoralex.a that `cmake
# --install` puts in place from the build tree BUILD defines and references
# no symbol of the record layer or of the byte stream's writing half, and
# none of the calls that write or end a process.  Run on an optimised build
# without sanitizers: their run-time and the library's assertions reference
# abort themselves.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" --component voralex-dev >/dev/null
archive=$(find "$tmp/prefix" -name libvoralex.a)
[ -n "$archive" ] || { echo "no libvoralex.a installed" >&2; exit 1; }
nm -C "$archive" >"$tmp/symbols"
# Every symbol an object defines or needs, without its address and type.
awk 'NF >= 2 && $0 !~ /:$/ { $1 = ($1 ~ /^[0-9a-f]+$/) ? "" : $1; sub(/^ *[A-Za-z] /, ""); print }' \
  "$tmp/symbols" | sed 's/^ *//' | sort -u >"$tmp/names"
[ -s "$tmp/names" ] || { echo "no symbols read from $archive" >&2; exit 1; }
forbidden='^(voralex::recio::|voralex::io::OutBuffer|voralex::io::write_all|std::cout|std::cerr)|^(exit|_exit|_Exit|abort|write|fwrite|printf|puts|__printf_chk|__fwrite_chk)(@.*)?$'
if grep -E "$forbidden" "$tmp/names"; then
  echo "libvoralex.a defines or references the symbols above" >&2
  exit 1
fi
# The check itself reads the archive: its model is there.
grep -q '^voralex::SIMINT(' "$tmp/names" || { echo "SIMINT not found in $archive" >&2; exit 1; }

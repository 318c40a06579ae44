#!/usr/bin/env bash
# The web page: installs what it needs, builds the model in WebAssembly and
# the site, and serves it on this machine.
#
#   scripts/web.sh [--port N]     build into build-web/site and serve on 127.0.0.1:N (8000)
#   scripts/web.sh --build DIR    build the site into DIR (created if absent), no server
set -euo pipefail
source "$(dirname "$0")/lib.sh"

port=8000
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --build) out=${2:?--build needs a folder}; shift 2 ;;
    *) echo "usage: scripts/web.sh [--port N | --build DIR]" >&2; exit 2 ;;
  esac
done
case "$port" in ''|*[!0-9]*) echo "scripts/web.sh: --port wants a number" >&2; exit 2 ;; esac

"$root/scripts/deps.sh" cmake ninja-build emscripten python3 </dev/null
# Debian's emscripten finds its JavaScript modules there.
export NODE_PATH=/usr/share/nodejs

build="$root/build-web"
quietly emcmake cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORALEX_TESTS=OFF \
  -DVORALEX_WERROR=ON
quietly cmake --build "$build" -j "$jobs"

site=${out:-$build/site}
mkdir -p "$site"
cp "$root"/web/index.html "$root"/web/style.css "$root"/web/app.js "$root"/web/worker.js \
  "$root"/web/favicon.svg "$site"/
mkdir -p "$site/js"
cp "$root"/web/js/*.js "$site"/js/
# The program's version, for the page's report.
version=$(sed -n 's/^project(voralex VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
printf "// Written by scripts/web.sh from CMakeLists.txt.\nexport const VERSION = '%s';\n" "$version" >"$site/js/version.js"
cp "$build"/web/voralex.js "$build"/web/voralex.wasm "$site"/
cp "$root"/examples/sample-rates.dat "$site"/
if [ -n "$out" ]; then
  echo "scripts/web.sh: the site is in $site (open index.html through a local server: scripts/web.sh)"
  exit 0
fi
echo "scripts/web.sh: serving $site on http://127.0.0.1:$port/ (Ctrl-C ends)"
exec python3 "$root/web/serve.py" --port "$port" "$site"

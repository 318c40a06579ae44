#!/usr/bin/env bash
# The web page's tests: builds the site and the WebAssembly side of the
# differential test, the native side and voralex-batch (release preset), then
# runs the unit tests of the page's modules (node's test runner), the
# differential test under node and the browser test in headless Chromium.
# Prints one summary line for each.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$root/scripts/deps.sh" emscripten chromium nodejs npm python3 poppler-utils diction </dev/null
export NODE_PATH=/usr/share/nodejs
cd "$root"

# The page's modules that need no model: words, pictures, hashes, the address.
quietly node --test web/test/unit/
echo "web unit tests: passed ($(cd web/test/unit && echo *.test.mjs))"

"$root/scripts/web.sh" --build "$root/build-web/site" >/dev/null
configure release
build_preset release voralex-batch voralex_web_cases
(cd "$root/web/test" && quietly npm ci --no-audit --no-fund)

# Emscripten 3.1.6's loader fails under node 20 on its own fetch; the tests
# hand it the module's bytes, and node is kept from fetching anyway.
node_flags=()
if node --no-experimental-fetch -e 0 >/dev/null 2>&1; then node_flags=(--no-experimental-fetch); fi
node "${node_flags[@]}" web/test/differential.js build-release/tests/web/voralex_web_cases \
  build-web/web/tests/voralex-cases.js "$root"
node "${node_flags[@]}" web/test/browser.js build-web/site build-release/src/batch/voralex-batch \
  build-release/tests/web/voralex_web_cases "$root"

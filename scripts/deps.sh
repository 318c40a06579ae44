#!/usr/bin/env bash
# Installs, with apt-get, those of the Debian packages named as arguments that
# are missing.  A package counts as present when dpkg has it installed, or when
# the command it stands for is on the PATH already (a cmake or a compiler
# installed some other way is used as it is).  Without apt-get, names what is
# missing and leaves the rest to the build.  With DEPS_NO_RECOMMENDS=1 the
# packages come without those they merely recommend (devscripts, wanted for
# one script of its many, recommends dozens).
set -euo pipefail

# The command that shows a package is there without dpkg, for the packages
# that are mainly a command.
command_of() {
  case "$1" in
    cmake) echo cmake ;;
    ninja-build) echo ninja ;;
    make) echo make ;;
    g++) echo g++ ;;
    clang) echo clang++ ;;
    clang-tidy) echo clang-tidy ;;
    binutils) echo nm ;;
    valgrind) echo valgrind ;;
    groff-base) echo groff ;;
    man-db) echo man ;;
    dpkg-dev) echo dpkg-shlibdeps ;;
    time) echo /usr/bin/time ;;
    tmux) echo tmux ;;
    librsvg2-bin) echo rsvg-convert ;;
    emscripten) echo emcc ;;
    chromium) echo chromium ;;
    nodejs) echo node ;;
    npm) echo npm ;;
    python3) echo python3 ;;
    r-base-dev) echo R ;;
    devscripts) echo checkbashisms ;;
    libxml2-utils) echo xmllint ;;
    lintian) echo lintian ;;
    poppler-utils) echo pdftotext ;;
    diction) echo style ;;
    *) ;;
  esac
}

installed() {
  local cmd
  cmd=$(command_of "$1")
  if [ -n "$cmd" ] && command -v "$cmd" >/dev/null 2>&1; then return 0; fi
  command -v dpkg-query >/dev/null 2>&1 &&
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "$@"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if ! command -v apt-get >/dev/null 2>&1; then
  echo "deps.sh: not installed, and no apt-get to install them: ${missing[*]}" >&2
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq </dev/null
recommends=()
[ "${DEPS_NO_RECOMMENDS:-0}" != 1 ] || recommends=(--no-install-recommends)
$sudo apt-get install -y -qq "${recommends[@]}" "${missing[@]}" </dev/null >/dev/null

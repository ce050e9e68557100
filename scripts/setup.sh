#!/usr/bin/env bash
# Installs what the build and the checks need, once; quiet when all is there.
# Debian packages only: the MinGW cross compiler, 32-bit Wine, Xvfb, the native
# test libraries, clang's fuzzing/sanitizer runtime (the one of Debian's default
# clang), python3, which runs the trace, PE and report checks, GNU time,
# which measures their peak memory, Chromium, which opens the report
# headless, the header-only TOML parser of the load-board file and the
# header-only fmt, whose shortest digits the datalogs' numbers come from
# (both used by the MinGW build too).
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

pkgs=(cmake ninja-build g++ python3 g++-mingw-w64-i686 binutils-mingw-w64-i686 libtomlplusplus-dev libfmt-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      clang libclang-rt-dev valgrind time
      wine wine32:i386 wine64 xvfb xauth x11-utils
      chromium)
for p in "${pkgs[@]}"; do have "$p" || need+=("$p"); done
[ ${#need[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${need[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null

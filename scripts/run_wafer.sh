#!/usr/bin/env bash
# The main job: a simulated wafer through the real probe_program.dll in the
# virtual tester (TR6800.EXE) under Wine, on the built-in defaults.  Extra
# arguments go to TR6800.EXE (see --help); outputs land in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh pe
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
wine build/pe/TR6800.EXE --out out "$@" build/pe/probe_program.dll

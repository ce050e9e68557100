#!/usr/bin/env bash
# The main job: the real probe_program.dll in the virtual tester under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
wine build/pe/TR6800.EXE --scenario verify/golden/hooks.scn --trace - build/pe/probe_program.dll "$@"

#!/usr/bin/env bash
# Configures and builds the presets named (default: pe, then native, since
# the native checks run the DLLs under Wine).  Quiet unless it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p build
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(pe native)
for preset in "${presets[@]}"; do
  log="build/$preset.log"
  if ! { [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset"; } >"$log" 2>&1 ||
     ! cmake --build --preset "$preset" -j "$jobs" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "build: the $preset build failed (log above, also in $log)" >&2
    exit 1
  fi
done

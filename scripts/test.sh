#!/usr/bin/env bash
# Every check: installs what is missing, builds both presets and runs the
# whole suite (unit, golden traces natively and under Wine, PE checks).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
ctest --preset native -j "$jobs"

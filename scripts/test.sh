#!/usr/bin/env bash
# Every check: installs what is missing, builds both presets and runs the
# whole suite (unit, golden traces natively and under Wine, PE checks, a
# small wafer under valgrind's memcheck); then builds the sanitize preset
# (clang, AddressSanitizer and UBSan) and runs the native checks once more
# under it, with each fuzz target for its bounded time (verify/fuzz).
# FUZZ_SECONDS sets that time for the module and report targets (default 20:
# three targets, a minute); the three parser targets run 5 s each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
ctest --preset native -j "$jobs"

log=build/sanitize.log
if ! { [ -f build/sanitize/build.ninja ] || cmake --preset sanitize; } >"$log" 2>&1 ||
   ! cmake -B build/sanitize -DPROBE_FUZZ_SECONDS="${FUZZ_SECONDS:-20}" >>"$log" 2>&1 ||
   ! cmake --build --preset sanitize -j "$jobs" >>"$log" 2>&1; then
  cat "$log" >&2
  echo "test: the sanitize build failed (log above, also in $log)" >&2
  exit 1
fi
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --preset sanitize -j "$jobs"

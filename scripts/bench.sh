#!/usr/bin/env bash
# The three benchmark figures, on this machine, now:
#   1 module overhead: the module's touchdown against the replay floor, in
#     CPU time and (with valgrind) in instructions
#   2 simulation speed: a default wafer natively, against the replay floor
#     measured after each run, and under Wine
#   3 test time: virtual time per item against its waits, costs off and on
# Builds what it needs (Release, in build/bench unless BENCH_BUILD says
# where) and prints the figures; BENCH_REPETITIONS (15) and BENCH_RUNS (7)
# set how often each figure is measured.  Medians throughout: other jobs on
# the machine make single runs noisy.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
root="${BENCH_BUILD:-$PWD/build/bench}"
repetitions="${BENCH_REPETITIONS:-15}"
runs="${BENCH_RUNS:-7}"
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$root"

build() {  # preset, "configure options", targets...
  local preset=$1 options=$2 dir="$root/$1" log="$root/$1.log"
  shift 2
  # shellcheck disable=SC2086  # the options are words
  if ! { [ -f "$dir/build.ninja" ] || cmake --preset "$preset" -B "$dir" $options; } >"$log" 2>&1 ||
     ! cmake --build "$dir" -j "$jobs" --target "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "bench: the $preset build failed (log above, also in $log)" >&2
    exit 1
  fi
}
build pe "" tr6800 probe_program
build native "-DPE_DIR=$root/pe -DCMAKE_BUILD_TYPE=Release" tr6800 probe_program probe_bench

export WINEPREFIX="$root/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1

native="$root/native"
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "   commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD 2>/dev/null || echo ' + local changes')"

echo
echo "== 1. Module overhead (one touchdown against the replay of its host calls)"
"$native/verify/probe_bench" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true --benchmark_color=false
if command -v valgrind >/dev/null; then
  python3 bench/instructions.py "$native/verify/probe_bench"
else
  echo "(no valgrind: instructions not counted)"
fi

echo
echo "== 2. Simulation speed (default wafer)"
python3 bench/sim_speed.py --runs "$runs" --native "$native/tr6800" "$native/probe_program.so" \
  --wine "$root/pe/TR6800.EXE" "$root/pe/probe_program.dll" --floor "$native/verify/probe_bench"

echo
echo "== 3. Test time against its floor"
python3 bench/test_time.py report --program "$native/probe_program.so" -- "$native/tr6800"

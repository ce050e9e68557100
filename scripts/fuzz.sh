#!/usr/bin/env bash
# Fuzzes every target (or those named) for SECONDS each on all cores
# (FUZZ_JOBS to use fewer), from and into the corpus kept in the repository,
# verify/fuzz/corpus/<target>/.  Not part of the test suite: run it by hand
# and commit what it adds.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 600 s, every target)
#
# Figures and logs: build/fuzz-findings/<target>.logs/.  Afterwards each
# corpus is merged down to the inputs that add coverage.
# A finding (crash, broken check, leak, timeout) is copied into the target's
# corpus as well, so that the bounded run of scripts/test.sh replays it from
# then on and fails until it is fixed; its path is printed with the figures
# (runs, seconds, cores, findings) of each target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_item fuzz_flow fuzz_report fuzz_scenario fuzz_die_list fuzz_cli)
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

{ [ -f build/sanitize/build.ninja ] || cmake --preset sanitize; } >/dev/null
cmake --build --preset sanitize --target "${targets[@]}" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
summary=""
for target in "${targets[@]}"; do
  bin=$PWD/build/sanitize/verify/$target
  corpus=$PWD/verify/fuzz/corpus/$target
  found=$PWD/build/fuzz-findings/$target
  logs=$PWD/build/fuzz-findings/$target.logs
  log=$logs/merge.log
  rm -rf "$logs"
  mkdir -p "$corpus" "$found" "$logs"
  case $target in
    fuzz_item|fuzz_flow) lengths=(-max_len=4096 -len_control=0) ;;
    fuzz_report) lengths=(-max_len=32768) ;;
    *) lengths=(-max_len=4096) ;;
  esac
  before=$(ls "$found" | wc -l)
  began=$(date +%s)
  # One worker a core, each a process of its own for the whole time
  # (fuzz-N.log); a finding stops only its worker, the others go on.
  (cd "$logs" && "$bin" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" -timeout=10 \
    "${lengths[@]}" -artifact_prefix="$found/" "$corpus" >/dev/null 2>&1) || true
  took=$(( $(date +%s) - began ))
  runs=0
  for worker in "$logs"/fuzz-*.log; do
    n=$(grep -oE '^#[0-9]+' "$worker" | tail -1 | tr -d '#')
    runs=$((runs + ${n:-0}))
  done
  # Keep only the inputs that add coverage.
  merged=$(mktemp -d)
  "$bin" -merge=1 "${lengths[@]}" "$merged" "$corpus" >>"$log" 2>&1 || true
  if [ -n "$(ls "$merged")" ]; then
    rm -f "$corpus"/*
    cp "$merged"/* "$corpus"/
  fi
  rm -rf "$merged"
  findings=0
  for f in "$found"/*; do
    [ -f "$f" ] || continue
    findings=$((findings + 1))
    cp "$f" "$corpus/$(sha1sum "$f" | cut -c1-40)"
    echo "fuzz: $target: finding $f (kept in $corpus)" >&2
  done
  new=$((findings - before))
  summary+="$target: ${runs:-0} runs in $took s on $jobs cores, $findings findings ($new new), corpus $(ls "$corpus" | wc -l) inputs"$'\n'
done
printf '%s' "$summary"

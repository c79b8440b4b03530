#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (every library instrumented) into
# build-fuzz/ (scripts/asan-build.sh, the tree the sanitizer test run shares)
# and runs them all within one wall-clock budget: the first argument is the budget of the whole run step in seconds (default 240).
# The targets run VORTANA_FUZZ_JOBS at a time (default half the cores: a
# sanitizer build under full load slows single inputs down enough to look
# like hangs), each for budget / ceil(targets / jobs) seconds, at least
# VORTANA_FUZZ_MIN_SECONDS (default 5). VORTANA_FUZZ_SECONDS, when set, gives
# every target that many seconds instead (long local runs).
# Findings (crash-, timeout-, leak-, oom- files) land in
# build-fuzz/fuzz-artifacts/, never in the source tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VORTANA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
budget="${1:-240}"
jobs="${VORTANA_FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}"
bash "$root/scripts/asan-build.sh" \
  -DVORTANA_FUZZ_BUDGET="$budget" -DVORTANA_FUZZ_JOBS="$jobs" \
  -DVORTANA_FUZZ_MIN_SECONDS="${VORTANA_FUZZ_MIN_SECONDS:-5}" \
  -DVORTANA_FUZZ_SECONDS="${VORTANA_FUZZ_SECONDS:-}" || exit 3
# Exit status 3: the sanitizer build itself failed (a fault in the code, not
# a finding of the run).
cd "$build"
# A backstop for the budget: CTest stops whatever still runs 60 s past it
# (replaying a large kept corpus is not bounded by libFuzzer's own time
# limit). The stop is a time of day, so a run that would cross midnight goes
# without it, as do runs with VORTANA_FUZZ_SECONDS.
stop=()
stop_epoch=$(( $(date +%s) + budget + 60 ))
if [ -z "${VORTANA_FUZZ_SECONDS:-}" ] && [ "$(date -d "@$stop_epoch" +%F)" = "$(date +%F)" ]; then
  stop=(--stop-time "$(date -d "@$stop_epoch" +%H:%M:%S)")
fi
ctest -L fuzz --output-on-failure -j "$jobs" "${stop[@]}"

#!/usr/bin/env bash
# Install what is needed, build, and run every module's tests with CTest.
# CTest's output is kept in the build folder (ctest-output.log) so that a run
# whose log is cut (CI shows its end) can print its failures again last:
# scripts/failed-tests.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VORTANA_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The long tests start first in a tree that has no run times of its own yet.
bash "$root/scripts/seed-test-costs.sh" "$build" "$root/scripts/ctest-costs/plain.txt"
cd "$build"
# Route-event sounds play on SDL's silent driver: no sound device is needed.
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
rc=0
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@" 2>&1 | tee "$build/ctest-output.log" || rc=$?
exit "$rc"

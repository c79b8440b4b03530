#!/usr/bin/env bash
# Configures and builds the clang tree that the fuzz run and the
# AddressSanitizer/UndefinedBehaviorSanitizer test run share (build-fuzz/, or
# VORTANA_FUZZ_BUILD_DIR): every library instrumented for the fuzzer's
# coverage and both sanitizers, the fuzz targets, and the test executables.
# One build serves both steps; the instrumentation for coverage costs the
# tests little beside the sanitizers'. Arguments go to CMake (the fuzz run's
# budget settings; they change no compiled file).
# VORTANA_BUILD_JOBS: the build's parallelism (default every core).
# Exit status 3: the tree did not configure or build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VORTANA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORTANA_FUZZ=ON -DVORTANA_SANITIZE=OFF -DVORTANA_BUILD_TESTS=ON -DVORTANA_BUILD_BENCH=OFF "$@" >/dev/null || exit 3
cmake --build "$build" -j "${VORTANA_BUILD_JOBS:-$(nproc)}" -- -k 0 || exit 3

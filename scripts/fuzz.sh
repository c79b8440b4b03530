#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (every library instrumented) into
# build-fuzz/ and runs each for a bounded time: seconds per target as the
# first argument (default 20).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VORTANA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-20}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORTANA_FUZZ=ON -DVORTANA_BUILD_TESTS=OFF -DVORTANA_BUILD_BENCH=OFF -DVORTANA_FUZZ_SECONDS="$seconds"
cmake --build "$build" -j "$(nproc)"
cd "$build"
# Half the cores: sanitizer builds under full load slow single inputs down
# enough to look like hangs.
ctest -L fuzz --output-on-failure -j "$(( ($(nproc) + 1) / 2 ))"

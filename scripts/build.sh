#!/usr/bin/env bash
# Configures and builds the whole system into build/ (Ninja, ccache when present).
# Extra arguments go to CMake's configure step, e.g. -DVORTANA_SANITIZE=ON.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VORTANA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja "$@"
cmake --build "$build" -j "$(nproc)"

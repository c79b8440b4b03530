#!/usr/bin/env bash
# The main job: install what is needed, build every deliverable.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "Built into ${VORTANA_BUILD_DIR:-$root/build}. The desktop program is not there yet: see README.md."

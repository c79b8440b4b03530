#!/usr/bin/env bash
# The main job: install what is needed, build every deliverable, then make
# the demo territory under $VORTANA3D_HOME/data/DemoTerritory (again only when
# the generator's version stamp differs) and draw its three views headless
# into $VORTANA3D_HOME/renders (top.png, oblique.png, low.png).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
build="${VORTANA_BUILD_DIR:-$root/build}"
export VORTANA3D_HOME="${VORTANA3D_HOME:-$HOME/.vortana3d}"
"$build/tools/demoterritory/vortana3d-demo" "$@"
echo "Built into $build. The desktop program is not there yet: see README.md."

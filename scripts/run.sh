#!/usr/bin/env bash
# The main job: install what is needed, build every deliverable, make the
# demo territory under $VORTANA3D_HOME/data/DemoTerritory (again only when the
# generator's version stamp differs) and draw its three views headless into
# $VORTANA3D_HOME/renders (top.png, oblique.png, low.png); then, with a
# display, point the program's "Path" at the demo territory when the ini
# names none, and start the desktop program Vortana3D (it registers the
# controls of its build for this user itself).
# Arguments go to the demo generator (--seed N, --radius METRES).
# VORTANA_BUILD_DIR names the build folder (default build/); a folder that
# is configured already keeps its own build type and options.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${VORTANA_BUILD_DIR:-$root/build}"
if [ -f "$build/CMakeCache.txt" ]; then
  bash "$root/scripts/build.sh"
else
  bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
export VORTANA3D_HOME="${VORTANA3D_HOME:-$HOME/.vortana3d}"
demo="$VORTANA3D_HOME/data/DemoTerritory"

has_display() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then return 0; fi
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

"$build/tools/demoterritory/vortana3d-demo" "$@"
if ! has_display; then
  echo "No display here: the demo territory was drawn headless into $VORTANA3D_HOME/renders."
  exit 0
fi

# "Path" answers with the project address; a "file://" path is read from
# disk, so a file naming the demo folder (no line break) does it.
profile="$VORTANA3D_HOME/profile"
mkdir -p "$profile"
ini="$profile/Vortana3D.ini"
where="$profile/DemoTerritory.where"
has_path() {
  [ -f "$ini" ] && awk '
    /^[ \t]*\[/ { s = tolower($0); gsub(/[ \t]/, "", s); insec = (s == "[vortana3d]"); next }
    insec && tolower($0) ~ /^[ \t]*path[ \t]*=/ { found = 1 }
    END { exit found ? 0 : 1 }' "$ini"
}
if ! has_path; then
  printf '%s' "$demo" > "$where"
  tmp="$(mktemp "$profile/.Vortana3D.ini.XXXXXX")"
  if [ -f "$ini" ] && grep -qi '^[ \t]*\[vortana3d\][ \t]*$' "$ini"; then
    awk -v line="Path=file://$where" '
      { print }
      !done && tolower($0) ~ /^[ \t]*\[vortana3d\][ \t]*$/ { print line; done = 1 }' "$ini" > "$tmp"
  else
    { [ -f "$ini" ] && cat "$ini"; printf '[Vortana3D]\nPath=file://%s\n' "$where"; } > "$tmp"
  fi
  mv "$tmp" "$ini"
  echo "Path of $ini set to the demo territory ($demo)."
fi

echo "Starting $build/apps/Vortana3D/Vortana3D"
exec "$build/apps/Vortana3D/Vortana3D"

# The set-up shared by the tests that start the real program on a virtual
# display. Sourced by each script after `set -euo pipefail`:
#   e2e_need TOOL...               skip the test (exit 77) unless every tool
#                                  is installed
#   e2e_fresh_home PREFIX          a temporary folder $work, removed at exit
#                                  (a script with more to clean sets its own
#                                  trap afterwards), holding a fresh home and
#                                  XDG folders, exported
#   e2e_demo_profile BUILD CACHE   the demo territory made in CACHE (made
#                                  again only when its generator changes; its
#                                  files are read there, never copied) and the
#                                  fresh profile's Path pointing at it
# Every virtual display goes through our own xvfb-run, where the X server
# picks a free display itself.
PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")/../xvfb" && pwd):$PATH"

e2e_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

e2e_fresh_home() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  export VORTANA3D_HOME="$work/home"
  export XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$VORTANA3D_HOME/profile" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

e2e_demo_profile() {
  mkdir -p "$2"
  VORTANA3D_HOME="$2" "$1/tools/demoterritory/vortana3d-demo" --generate-only >"$work/generate.log" 2>&1
  printf '%s' "$2/data/DemoTerritory" >"$VORTANA3D_HOME/profile/DemoTerritory.where"
  printf '[Vortana3D]\nPath=file://%s\n' "$VORTANA3D_HOME/profile/DemoTerritory.where" \
    >"$VORTANA3D_HOME/profile/Vortana3D.ini"
}

# The session scripts' own helpers (place, finish, message_box, the pixel
# check), for them to source; the pixel check serves the test scripts too.
export E2E_SESSION
E2E_SESSION="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/ProgramSession.sh"
. "$E2E_SESSION"

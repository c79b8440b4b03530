# The set-up shared by the tests that start the real program on a virtual
# display. Sourced by each script after `set -euo pipefail`:
#   e2e_need TOOL...               skip the test (exit 77) unless every tool
#                                  is installed
#   e2e_fresh_home PREFIX          a temporary folder $work, removed at exit
#                                  (a script with more to clean sets its own
#                                  trap afterwards), holding a fresh home and
#                                  XDG folders, exported
#   e2e_make_territory BUILD CACHE the demo territory made in CACHE (made
#                                  again only when its generator changes);
#                                  a generator that fails ends the test with
#                                  its status and output
#   e2e_demo_profile BUILD CACHE   the demo territory made in CACHE (made
#                                  again only when its generator changes; its
#                                  files are read there, never copied) and the
#                                  fresh profile's Path pointing at it
#   e2e_plxserver_port PID LOG     waits until the plxserver of PID (a child
#                                  of the calling shell) has named its HTTP
#                                  port in LOG and that port takes a
#                                  connection, and sets $port to it; fails
#                                  (status 1, saying why, with the server's
#                                  output) when the server exits first or is
#                                  not ready within 30 s times
#                                  VORTANA_TIMEOUT_FACTOR
#   e2e_plx_demo BUILD CACHE PASSWORD
#                                  a raster exchange theme "isola" over the
#                                  demo island made in $work/plx for the
#                                  catalogue user "dorev" with PASSWORD, its
#                                  server started (its pid in $server, for
#                                  the caller's trap; its port in $port), and
#                                  the fresh profile's Vortana3D.ini pointing
#                                  at the demo territory in CACHE and at the
#                                  server
#   e2e_server_cleanup             an EXIT trap for a script with a server
#                                  child in $server: the server is ended
#                                  and waited for, and $work removed (kept
#                                  and named when KEEP_WORK is set)
#   e2e_register_build_controls BUILD
#                                  every control module of BUILD registered
#                                  for the fresh home's user, as the
#                                  desktop program's first start would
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

e2e_make_territory() {
  local rc=0
  mkdir -p "$2"
  VORTANA3D_HOME="$2" "$1/tools/demoterritory/vortana3d-demo" --generate-only >"$work/generate.log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "FAIL: the demo territory was not made in $2 (status $rc):"
    cat "$work/generate.log"
    exit 1
  fi
}

e2e_demo_profile() {
  e2e_make_territory "$1" "$2"
  printf '%s' "$2/data/DemoTerritory" >"$VORTANA3D_HOME/profile/DemoTerritory.where"
  printf '[Vortana3D]\nPath=file://%s\n' "$VORTANA3D_HOME/profile/DemoTerritory.where" \
    >"$VORTANA3D_HOME/profile/Vortana3D.ini"
}

e2e_plxserver_port() {
  local pid="$1" log="$2" rc=0
  port=""
  # An instrumented build opens its database several times slower: the
  # bound grows with the build's factor.
  local bound=$(( 30 * ${VORTANA_TIMEOUT_FACTOR:-1} ))
  local until=$(( $(date +%s) + bound ))
  while [ "$(date +%s)" -le "$until" ]; do
    kill -0 "$pid" 2>/dev/null || break
    port="$(sed -n 's/.*HTTP on [0-9.]*:\([0-9]*\),.*/\1/p' "$log")"
    if [ -n "$port" ] &&
       python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' \
         "$port" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: plxserver did not answer within $bound s" >&2
  else
    wait "$pid" || rc=$?
    echo "FAIL: plxserver exited (status $rc) before it answered" >&2
  fi
  echo "plxserver output:" >&2
  cat "$log" >&2
  port=""
  return 1
}

# The session scripts' own helpers (place, finish, message_box, the pixel
# check), for them to source; the pixel check serves the test scripts too.
export E2E_SESSION
E2E_SESSION="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/ProgramSession.sh"
. "$E2E_SESSION"

e2e_plx_demo() {
  local build="$1" cache="$2" password="$3"
  "$build/outside/plxserver/plx-make-theme" "$work/plx" dorev "$password" isola \
    600000 3930000 627000 3963600 30 E61EC8 >"$work/make.log" 2>&1 || { echo "FAIL: no theme"; cat "$work/make.log"; exit 1; }
  "$build/outside/plxserver/plxserver" "$work/plx/config.mdb" --http 0 --socket 0 >"$work/plxserver.log" 2>&1 &
  server=$!
  e2e_plxserver_port "$server" "$work/plxserver.log" || exit 1
  printf '%s' "$cache/data/DemoTerritory" >"$VORTANA3D_HOME/profile/DemoTerritory.where"
  printf '[Vortana3D]\nPath=file://%s\nServerURL=http://127.0.0.1:%s\nServerType=2\nServerPassword=%s\n' \
    "$VORTANA3D_HOME/profile/DemoTerritory.where" "$port" "$password" >"$VORTANA3D_HOME/profile/Vortana3D.ini"
}

e2e_server_cleanup() {
  if [ -n "${server:-}" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if [ -n "${KEEP_WORK:-}" ]; then echo "work kept in $work"; else rm -rf "$work"; fi
}

e2e_register_build_controls() {
  local module
  while IFS= read -r module; do
    if nm -D --defined-only "$module" 2>/dev/null | grep -w DllRegisterServer >/dev/null; then
      "$1/apps/Vortana3D/vortana3d-regsvr" "$module" >/dev/null
    fi
  done < <(find "$1" -name 'lib*.so' -type f -not -path '*/tests/*' -not -name 'liblauncher_test_control.so')
}

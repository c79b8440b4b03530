#!/usr/bin/env bash
# The desktop program streaming the demo from vortana3d-projectserver on
# 127.0.0.1 under a virtual X server, the server then ended in mid-flight and
# started again on the same port.
#
# Pixel check, in the top right of the program's window where the fly-data
# block is drawn: its line "Server non risponde" is light red (R > 80%,
# G < 55%, B < 45%), a colour neither the block's white text nor the island
# and sea behind it have. MIN_RED more such pixels than before the server
# went while it is gone and the view asks for tiles (turned with the arrow
# key), and fewer than half of that again once the server is back.
#
# Usage: ProgramServerGone.sh BUILD_DIR DEMO_HOME [SHOT.png]; exit 77
# (skipped) when xvfb-run, xdotool or ImageMagick is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
cache="$2"
shot="${3:-$build/apps/Vortana3D/e2e/server-gone.png}"
factor="${VORTANA_TIMEOUT_FACTOR:-1}"
settle="$(( ${SETTLE:-60} * factor ))"
min_red="${MIN_RED:-60}"
e2e_need Xvfb xauth import convert xwininfo xdotool

e2e_fresh_home vortana3d-gone-e2e
server=""
trap e2e_server_cleanup EXIT
mkdir -p "$(dirname "$shot")"
e2e_make_territory "$build" "$cache"
demo="$cache/data/DemoTerritory"
templ="$VORTANA3D_HOME/data/Vortana3Dplugin/P3D"
mkdir -p "$templ/XXX"
sed 's/^AirplanePositionZ=.*/AirplanePositionZ=450.000000/' "$demo/XXX.p3d" >"$templ/XXX.p3d"
cp -r "$demo/Demo/Model" "$templ/XXX/Model"
key="GoneKey$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
( umask 077; printf '%s\n' "$key" >"$work/handshake.key" )
start_server() {
  "$build/outside/projectserver/vortana3d-projectserver" "$demo" --key-file "$work/handshake.key" --log-requests \
    "$@" >"$work/server.out" 2>>"$work/server.log" &
  server=$!
  for _ in $(seq $(( 50 * factor ))); do [ -s "$work/server.out" ] && break; sleep 0.1; done
}
start_server
address="$(head -n1 "$work/server.out")"
case "$address" in http://127.0.0.1:*) ;; *) echo "FAIL: the server did not start"; cat "$work/server.log"; exit 1 ;; esac
port="${address##*:}"
e2e_register_build_controls "$build"
printf '%s' "$address" >"$VORTANA3D_HOME/profile/Project.where"
printf '[Vortana3D]\nPath=file://%s\nHandshakeKey=%s\n' "$VORTANA3D_HOME/profile/Project.where" "$key" \
  >"$VORTANA3D_HOME/profile/Vortana3D.ini"

# The session tells the test (through files in $work) when to end and start
# the server; the server belongs to this shell.
cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
# $1 program, $2 work, $3 settle seconds, $4 shot
"$1" >"$2/program.log" 2>&1 &
program=$!
. "$E2E_SESSION"
wait_for_terrain "$program" "$3" "$4.loaded.png" 0.05 || finish
turn() {
  win="$(xdotool search --name '^Vortana 3D - Dravenna$' | head -n1)"
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  eval "$(xdotool getwindowgeometry --shell "$win" | head -n 5)"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 3)) click 1
  xdotool keydown Left; sleep "$1"; xdotool keyup Left
}
sleep 3
win="$(xdotool search --name '^Vortana 3D - Dravenna$' | head -n1)"
xdotool getwindowgeometry --shell "$win" | head -n 5 >"$2/geometry"
import -window root "png:$4.before.png"
: >"$2/stop"; for _ in $(seq 50); do [ -e "$2/stopped" ] && break; sleep 0.2; done
turn 4; sleep 3
import -window root "png:$4.gone.png"
: >"$2/start"; for _ in $(seq 50); do [ -e "$2/started" ] && break; sleep 0.2; done
turn 2; sleep 6
import -window root "png:$4.back.png"
finish
SESSION
chmod +x "$work/session.sh"
rm -f "$shot" "$shot".*.png
( timeout $((settle + 90)) xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" || true ) &
session=$!
for _ in $(seq $(( (settle + 90) * 5 ))); do [ -e "$work/stop" ] && break; kill -0 "$session" 2>/dev/null || break; sleep 0.2; done
if [ -e "$work/stop" ]; then
  kill "$server"; wait "$server" 2>/dev/null || true; server=""; : >"$work/stopped"
  for _ in $(seq $(( (settle + 90) * 5 ))); do [ -e "$work/start" ] && break; sleep 0.2; done
  start_server --port "$port"; : >"$work/started"
fi
wait "$session" || true

# Only the top right of the program's window, where the block is drawn.
[ -s "$work/geometry" ] || { echo "FAIL: the program's window was not found"; exit 1; }
. "$work/geometry"
region="420x$((HEIGHT / 2))+$((X + WIDTH - 420))+$Y"
red() { convert "$1" -crop "$region" +repage -fx 'r > 0.8 && g < 0.55 && b < 0.45 ? 1 : 0' -format '%[fx:round(mean*w*h)]' info:; }
for s in before gone back; do
  [ -s "$shot.$s.png" ] || { echo "FAIL: no screenshot '$s'"; tail -20 "$work/program.log"; exit 1; }
done
before="$(red "$shot.before.png")"; gone="$(red "$shot.gone.png")"; back="$(red "$shot.back.png")"
echo "light red pixels: server answering $before, server gone $gone (needs >= before + $min_red), back $back"
cp -f "$shot.gone.png" "$shot"
fail=0
[ "$gone" -ge $((before + min_red)) ] || { echo "FAIL: no message while the server was gone"; fail=1; }
[ "$back" -lt $((before + min_red / 2)) ] || { echo "FAIL: the message stayed after the server came back"; fail=1; }
[ "$fail" -eq 0 ] || { tail -20 "$work/server.log"; tail -20 "$work/program.log"; exit 1; }
echo "PASS: the server's absence was told once and cleared on its return"

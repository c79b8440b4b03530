#!/usr/bin/env bash
# The real program whose catalogue names a raster exchange server
# (ServerType 2) at an address on 127.0.0.1 where nothing listens. The
# program starts on the demo territory with the vector panel open; every
# message box it shows meanwhile is captured (SHOT with "-message"), its
# window name and text kept, and answered with Escape (the box's "No" or
# its only button), so that a retry prompt ends the attempt. Once the
# project shows, the panel's refresh button ("Aggiorna visualizzazione
# 3D") is pressed, which asks the map control to drape the catalogue's
# choice from that server; the screen is captured after it (SHOT).
#
# Checks: the program is still running at the end; at least one message
# box, or a line of the program's output naming the address and the
# failure of the connection ("... collegato al server ADDRESS: REASON"); a
# retry prompt, if one came, was answered and did not come back more than
# MAX_BOXES times; and the terrain shows: at least MIN_COLOURED of the
# screen's pixels have an HSL saturation above 25 % (the program's own
# windows are grey or black, the terrain and sea are coloured).
#
# With MODE=gone the server first runs (plxserver on 127.0.0.1 with one
# theme over the demo territory, made by plx-make-theme): the catalogue
# lists it, the theme is chosen in the panel's tree, then the server is
# stopped before the refresh button is pressed, so that the map control's
# drape finds nobody there; the connection message is then not required
# (the catalogue did connect), the other checks hold.
#
# Usage: [MODE=gone] RasterExchangeUnreachable.sh BUILD_DIR [SHOT.png]; exit 77
# (skipped) when xvfb-run, xdotool, python3 or ImageMagick is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
shot="${2:-$build/apps/Vortana3D/e2e/raster-exchange-unreachable.png}"
settle="${SETTLE:-40}"
min_coloured="${MIN_COLOURED:-40000}"
max_boxes="${MAX_BOXES:-6}"
e2e_need xvfb-run import convert xwininfo xdotool python3

e2e_fresh_home vortana3d-plxdown
trap 'if [ -s "$work/server.pid" ]; then kill "$(cat "$work/server.pid")" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
mkdir -p "$(dirname "$shot")"

cache="$(dirname "$shot")/demo-home"
e2e_make_territory "$build" "$cache"

mode="${MODE:-down}"
if [ "$mode" = gone ]; then
  "$build/outside/plxserver/plx-make-theme" "$work/plx" dorev prova-plx isola \
    600000 3930000 627000 3963600 30 E61EC8 >"$work/make.log" 2>&1 || { echo "FAIL: no theme"; cat "$work/make.log"; exit 1; }
  "$build/outside/plxserver/plxserver" "$work/plx/config.mdb" --http 0 --socket 0 >"$work/plxserver.log" 2>&1 &
  echo $! >"$work/server.pid"
  e2e_plxserver_port "$(cat "$work/server.pid")" "$work/plxserver.log" || exit 1
else
  # A port the system just gave and took back: nothing listens on it.
  port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
fi
printf '%s' "$cache/data/DemoTerritory" >"$VORTANA3D_HOME/profile/DemoTerritory.where"
printf '[Vortana3D]\nPath=file://%s\nServerURL=http://127.0.0.1:%s\nServerType=2\nServerPassword=prova-plx\n' \
  "$VORTANA3D_HOME/profile/DemoTerritory.where" "$port" >"$VORTANA3D_HOME/profile/Vortana3D.ini"
printf '[Settings]\nVectorOpen=1\n' >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
# session.sh PROGRAM WORK SETTLE SHOT
"$1" >"$2/program.log" 2>&1 &
program=$!
work="$2"
title="Vortana 3D - Dravenna"
. "$E2E_SESSION"
# Every visible framed window other than the program's and the splash is a
# box: captured once, named in "boxes", answered with Escape.
answer_boxes() {
  local found=1
  for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    name="$(xdotool getwindowname "$w" 2>/dev/null || true)"
    case "$name" in "$title"|"Banner"|"") continue ;; esac
    eval "$(xdotool getwindowgeometry --shell "$w" | head -n 5)"
    [ "$WIDTH" -ge 150 ] && [ "$HEIGHT" -ge 60 ] || continue
    [ -s "$work/message.png" ] || import -window root "png:$work/message.png" 2>/dev/null || true
    echo "$name" >>"$work/boxes"
    xdotool windowactivate --sync "$w" key Escape 2>/dev/null || xdotool key Escape
    found=0
    sleep 1
  done
  return $found
}
for _ in $(seq 1 "$3"); do
  answer_boxes || true
  xwininfo -name "$title" 2>/dev/null | grep -q IsViewable && break
  sleep 1
done
place "$title" x 5 || finish
! xwininfo -name "Banner" 2>/dev/null | grep -q IsViewable || sleep 5
for _ in $(seq 1 8); do answer_boxes || sleep 1; done
place "$title" x 5 || finish
echo "$X $Y $WIDTH $HEIGHT" >"$work/main"
if [ -s "$work/server.pid" ]; then
  # The theme (the tree's second row) chosen while the server answers, then
  # the server stopped.
  xdotool mousemove "$((X + WIDTH - 169))" "$((Y + 138))" click 1
  sleep 1
  kill "$(cat "$work/server.pid")" 2>/dev/null || true
  sleep 1
fi
# The panel's refresh button: 209 px left of the window's right edge, 76 px
# below its top.
xdotool mousemove "$((X + WIDTH - 209))" "$((Y + 76))" click 1
for _ in $(seq 1 20); do answer_boxes || sleep 1; done
import -window root "png:$4" 2>/dev/null || true
finish
SESSION
chmod +x "$work/session.sh"
message_shot="${shot%.png}-message.png"
rm -f "$shot" "$message_shot"
timeout $((settle + 120)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" || true
[ -s "$work/message.png" ] && cp "$work/message.png" "$message_shot"

status=0
boxes="$(grep -c . "$work/boxes" 2>/dev/null || true)"
echo "message boxes: ${boxes:-0} ($(sort "$work/boxes" 2>/dev/null | uniq -c | tr '\n' ';')); screenshots: $message_shot $shot"
echo "program output about the connection:"
grep -i "collegato\|connession\|connect" "$work/program.log" | head -n 5 || true
[ -s "$work/alive" ] || { echo "FAIL: the program did not survive"; status=1; }
if [ "$mode" = gone ]; then
  echo "plxserver requests before it was stopped: $(grep -c . "$work/plxserver.log" || true) log lines"
fi
[ -s "$work/main" ] || { echo "FAIL: the program's window did not show"; status=1; }
if [ "$mode" != gone ] && [ "${boxes:-0}" -eq 0 ] && ! grep -q "collegato al server http://127.0.0.1:$port: .*$port" "$work/program.log"; then
  echo "FAIL: nothing told of the failed connection"; status=1
fi
[ "${boxes:-0}" -le "$max_boxes" ] || { echo "FAIL: $boxes boxes: a prompt keeps coming back"; status=1; }
if [ -s "$shot" ]; then
  coloured="$(coloured_pixels "$shot")"
  echo "coloured pixels: $coloured (needs >= $min_coloured)"
  [ "$coloured" -ge "$min_coloured" ] || { echo "FAIL: the terrain does not show"; status=1; }
else
  echo "FAIL: the screen was not captured"; status=1
fi
if [ "$status" -ne 0 ]; then tail -n 30 "$work/program.log"; exit 1; fi
echo "PASS: with the raster exchange server unreachable the program runs, shows the terrain and says why"

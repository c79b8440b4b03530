#!/usr/bin/env bash
# A raster exchange catalogue in the real program: plxserver on 127.0.0.1
# serves a configuration database with one theme ("isola", a single magenta
# (230, 30, 200) picture over the whole demo territory, made by
# plx-make-theme); the program starts on the demo territory with the vector
# panel open and its catalogue connected to that server (ServerType 2). The
# screen is captured once the project shows (SHOT with "-listed"), the
# theme is chosen in the vector panel's tree and the panel's refresh button
# pressed, and the screen is captured again (SHOT).
#
# Pixel checks: in the vector panel's tree (205 x 195 px from 220 px left of
# the window's right edge, 105 px below its top) the theme list shows, at
# least MIN_LIGHT light pixels. On a 120 x 120 px square at the middle of the
# island in the 3D view (511 px left of the window's right edge, 259 px below
# its top) the share of magenta pixels (red and blue above 70 %, green below
# 30 %) is below 0.05 before the choice and above 0.5 after it.
#
# Usage: RasterExchangeDrape.sh BUILD_DIR [SHOT.png]; exit 77 (skipped) when
# xvfb-run, xdotool, python3 or ImageMagick is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
shot="${2:-$build/apps/Vortana3D/e2e/raster-exchange.png}"
settle="${SETTLE:-40}"
min_light="${MIN_LIGHT:-300}"
e2e_need xvfb-run import convert xwininfo xdotool python3

e2e_fresh_home vortana3d-plx
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$(dirname "$shot")"

cache="$(dirname "$shot")/demo-home"
e2e_make_territory "$build" "$cache"

# The catalogue logs in as "dorev" with the configured catalogue password.
password="prova-plx"
e2e_plx_demo "$build" "$cache" "$password"
printf '[Settings]\nVectorOpen=1\n' >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
# session.sh PROGRAM WORK SETTLE SHOT LISTED_SHOT
"$1" >"$2/program.log" 2>&1 &
program=$!
title="Vortana 3D - Dravenna"
. "$E2E_SESSION"
place "$title" x "$3" || finish
! xwininfo -name "Banner" 2>/dev/null | grep -q IsViewable || sleep 5
sleep 8
place "$title" x 5 || finish
echo "$X $Y $WIDTH $HEIGHT" >"$2/main"
import -window root "png:$5" 2>/dev/null || true
# The theme's choice: the second row of the tree, under the server's row;
# then the panel's first button, "Aggiorna visualizzazione 3D" (209 px left
# of the window's right edge, 76 px below its top).
xdotool mousemove "$((X + WIDTH - 169))" "$((Y + 138))" click 1
sleep 1
xdotool mousemove "$((X + WIDTH - 209))" "$((Y + 76))" click 1
sleep 15
import -window root "png:$4" 2>/dev/null || true
finish
SESSION
chmod +x "$work/session.sh"
listed_shot="${shot%.png}-listed.png"
rm -f "$shot" "$listed_shot"
timeout $((settle + 60)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" "$listed_shot" || true

if [ ! -s "$work/main" ] || [ ! -s "$shot" ] || [ ! -s "$listed_shot" ]; then
  echo "FAIL: the program's window was not captured"; cat "$work/program.log"; exit 1
fi
read -r mx my mw mh <"$work/main"
tree="205x195+$((mx + mw - 220))+$((my + 105))"
light="$(convert "$listed_shot" -crop "$tree" +repage -colorspace Gray -threshold 78% -format '%[fx:round(mean*w*h)]' info:)"
island="120x120+$((mx + mw - 571))+$((my + 199))"
magenta() { convert "$1" -crop "$island" +repage -fx '(r>0.7 && b>0.7 && g<0.3) ? 1 : 0' -format '%[fx:mean]' info:; }
before="$(magenta "$listed_shot")"
after="$(magenta "$shot")"
echo "vector panel tree $tree: $light light pixels (needs >= $min_light); island square $island: magenta share $before before the choice (needs < 0.05), $after after it (needs > 0.5); screenshots: $listed_shot $shot"
if [ "$light" -ge "$min_light" ] &&
   awk -v b="$before" -v a="$after" 'BEGIN { exit (b < 0.05 && a > 0.5) ? 0 : 1 }'; then
  echo "PASS: the raster exchange theme chosen in the catalogue drapes the terrain"
else
  echo "FAIL: the raster exchange theme does not drape the terrain"; tail -n 20 "$work/program.log"; exit 1
fi

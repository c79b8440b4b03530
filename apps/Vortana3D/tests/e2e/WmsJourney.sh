#!/usr/bin/env bash
# A map service laid over the terrain as a user lays it, in the normal
# interface at the program's own window size, with a window manager. A WMS
# server on 127.0.0.1 (a Python script written here) offers the layers
# "Strato 01" to "Strato 24" (one with a title wider than the tree) and
# "Isola" only in EPSG:4326 and EPSG:3857
# (not in the territory's EPSG:32632), answers every GetMap with a picture
# of the size asked, opaque red (220, 20, 20), and records the requests.
#
#  1. "Impostazioni per l'accesso ai dati vettoriali" opens the panel "Dati
#     sovrapposti alla visualizzazione 3D...", "Aggiungi WMS..." the chooser;
#  2. the server's address is typed into the address box (name 1128) and
#     "Elenca i Layer del servizio WMS" clicked;
#  3. the chooser's tree is scrolled with the wheel until "Isola" shows, its
#     title clicked (the row selected), then its box (the row's left end):
#     SHOT with "-chooser";
#  4. the layer is named "Isola WMS" and taken with OK, the panel closed;
#  5. in the vector panel's tree the wheel scrolls down as far as it goes
#     (when it scrolls at all), then the box of "Isola WMS" is clicked: the
#     terrain is draped (SHOT).
#
# Checks: the address box is at least MIN_ADDRESS px wide; after the
# selection and after each of the two ticks the row is where it was before
# the click (the tree kept
# its scroll position; the first tree really was scrolled: "Strato 01" is no
# longer shown) and its box changed (at least MIN_TICK of its 20 x 20 px
# differ); the server saw a GetCapabilities and GetMap requests, each for
# the layer "isola" in EPSG:4326 (a system it lists) and none in another
# system; on a square of 120 x 120 px at the middle of the 3D view the share
# of red pixels (red above 60 %, green and blue below 35 %) is below 0.05
# before the tick and above MIN_RED after it.
#
# Usage: WmsJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped) without
# xvfb-run, xdotool, openbox, python3 or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
min_address="${MIN_ADDRESS:-250}"
min_tick="${MIN_TICK:-0.1}"
min_red="${MIN_RED:-0.5}"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop python3

j_demo_home vortana3d-wmsjourney "$build" "$shot" 0
printf '[Settings]\nVectorOpen=1\nInterfaceTouch=0\n' >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

j_wms_server --srs EPSG:4326,EPSG:3857 --many-layers || exit 1

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM URL
work="$1"
main="Vortana 3D - Dravenna"
panel="Dati sovrapposti alla visualizzazione 3D..."
chooser="Seleziona un servizio WMS da caricare..."
j_start "$2"
j_window "$main" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 3
j_widget name=5001 "$main" || exit 1
echo "$WX $WY $WW $WH" >"$work/view"
j_click_widget name=229 "$main" || exit 1
j_dialog "$panel" 20 || { echo "FAIL: the overlay panel did not open"; exit 1; }
j_click_widget "text=Aggiungi WMS..." "$panel" || exit 1
j_dialog "$chooser" 20 || { echo "FAIL: the WMS chooser did not open"; exit 1; }
sleep 1
j_widget name=1128 "$chooser" || exit 1
echo "$WW" >"$work/address-width"
j_click "$WCX" "$WCY"
j_keys ctrl+a
j_type "$3"
j_click_widget "text=Elenca i Layer del servizio WMS" "$chooser" || exit 1
j_widget "item=Strato 01" "$chooser" 20 || { echo "FAIL: the chooser listed no layer"; exit 1; }
j_shot "$work/listed.png"
# The wheel over the tree, a few notches at a time, until "Isola" shows.
wx=$WCX wy=$WCY
for _ in $(seq 1 12); do
  j_widget "item=Isola" "$chooser" 1 2>/dev/null && break
  j_wheel "$wx" "$wy" -3
  sleep 0.7
done
j_widget "item=Isola" "$chooser" 2 || { echo "FAIL: the wheel did not bring the layer into view"; exit 1; }
# On to the end of the list: the last row whole at the bottom, where a
# tree that loses its place is pulled back.
j_wheel "$wx" "$wy" -10
sleep 1
j_widget "item=Isola" "$chooser" || exit 1
echo "$WX $WY $WW $WH" >"$work/chooser-before"
j_widget "item=Strato 01" "$chooser" 0 2>/dev/null && echo shown >"$work/chooser-first-shown"
j_shot "$work/chooser-before.png"
# Its title first (the row is selected), then its box.
bx=$((WX + 12)) by=$WCY
j_click "$((WX + WW - 15))" "$WCY"
sleep 1.5
j_widget "item=Isola" "$chooser" 2 && echo "$WX $WY $WW $WH" >"$work/chooser-selected"
j_click "$bx" "$by"
sleep 1.5
j_widget "item=Isola" "$chooser" 2 && echo "$WX $WY $WW $WH" >"$work/chooser-after"
j_shot "$work/chooser-after.png"
j_click_widget name=6137 "$chooser" || exit 1
j_keys ctrl+a
j_type "Isola WMS"
j_click_widget name=1 "$chooser" || exit 1
j_gone "$chooser" 20 || { echo "FAIL: the chooser stayed open"; xwininfo -root -tree | grep '"' | head -20; exit 1; }
j_click_widget text=Chiudi "$panel" || exit 1
j_gone "$panel" 20 || { echo "FAIL: the overlay panel stayed open"; exit 1; }
sleep 4
# The vector panel's tree scrolled down as far as the wheel takes it (at
# this size it holds too few rows to scroll).
j_widget "item=Visualizzazione dati" "$main" 10 || { echo "FAIL: no vector catalogue"; exit 1; }
j_wheel "$((WX + 40))" "$((WY + 20))" -10
sleep 1.5
last="Isola WMS"
j_widget "item=$last" "$main" 10 || { echo "FAIL: the new theme is not in the vector panel's tree"; exit 1; }
echo "$WX $WY $WW $WH" >"$work/panel-before"
j_shot "$work/panel-before.png"
bx=$((WX + 8)) by=$WCY
j_click "$((WX + WW - 15))" "$WCY"
sleep 1.5
j_widget "item=$last" "$main" 2 && echo "$WX $WY $WW $WH" >"$work/panel-selected"
j_click "$bx" "$by"
sleep 1.5
j_widget "item=$last" "$main" 2 && echo "$WX $WY $WW $WH" >"$work/panel-after"
j_shot "$work/panel-after.png"
sleep 15
j_shot "$work/draped.png"
SESSION
rc=0
journey_run 280 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" "$url" || rc=$?
for f in chooser-after:-chooser draped:; do
  [ -s "$work/${f%%:*}.png" ] && cp "$work/${f%%:*}.png" "${shot%.png}${f#*:}.png"
done
if [ "$rc" -ne 0 ] || [ ! -s "$work/draped.png" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"; exit 1
fi

failed=0
width="$(cat "$work/address-width")"
echo "address box: $width px wide (needs >= $min_address)"
[ "$width" -ge "$min_address" ] || { echo "FAIL: the address box is narrow"; failed=1; }

# A tick: the row stays where it was and its box changes.
ticked() {
  local what="$1" before after x y w h share
  read -r x y w h <"$work/$what-before"
  before="$x $y $w $h"
  after="$(cat "$work/$what-after" 2>/dev/null || echo "not shown")"
  share="$(j_changed_share "$work/$what-before.png" "$work/$what-after.png" "20x20+$((x + 2))+$((y + h / 2 - 10))")"
  echo "$what tree: row at '$before' before the click, '$after' after it; box changed over $share (needs >= $min_tick)"
  [ "$before" = "$after" ] || { echo "FAIL: the $what tree moved when the box was clicked"; return 1; }
  j_at_least "$share" "$min_tick" || { echo "FAIL: the box in the $what tree was not ticked"; return 1; }
}
if [ -e "$work/chooser-first-shown" ]; then
  echo "FAIL: the chooser's tree was not scrolled (its first layer still shows)"; failed=1
fi
for what in chooser panel; do
  selected="$(cat "$work/$what-selected" 2>/dev/null || echo "not shown")"
  echo "$what tree: row at '$selected' after its title was clicked"
  [ "$selected" = "$(cat "$work/$what-before")" ] || { echo "FAIL: the $what tree moved when a row was selected"; failed=1; }
done
ticked chooser || failed=1
ticked panel || failed=1

gets="$(grep -ci 'REQUEST=GetCapabilities' "$work/requests.log" || true)"
getmaps="$(grep -i 'REQUEST=GetMap' "$work/requests.log" || true)"
read -r maps listed other <<<"$(printf '%s\n' "$getmaps" | python3 -c '
import sys, urllib.parse
maps = listed = other = 0
for line in sys.stdin:
    line = line.strip()
    if not line: continue
    q = {k.upper(): v for k, v in urllib.parse.parse_qsl(urllib.parse.urlsplit(line).query)}
    maps += 1
    try:
        x0, y0, x1, y1 = (float(v) for v in q.get("BBOX", "").split(","))
        box = -180 <= x0 < x1 <= 180 and -90 <= y0 < y1 <= 90
    except ValueError:
        box = False
    if q.get("SRS") == "EPSG:4326" and q.get("LAYERS") == "isola" and box: listed += 1
    elif q.get("SRS") not in ("EPSG:4326", "EPSG:3857"): other += 1
print(maps, listed, other)')"
echo "requests: $gets GetCapabilities, $maps GetMap ($listed for isola in EPSG:4326 with a box in degrees, $other in a system not listed)"
printf '%s\n' "$getmaps" | sed -n 1,2p
if [ "$gets" -lt 1 ] || [ "$maps" -lt 1 ] || [ "$listed" -ne "$maps" ] || [ "$other" -ne 0 ]; then
  echo "FAIL: the service was not asked in a system it lists"; failed=1
fi

read -r vx vy vw vh <"$work/view"
square="120x120+$((vx + vw / 2 - 60))+$((vy + vh / 2 - 20))"
red() { convert "$1" -crop "$square" +repage -fx '(r>0.6 && g<0.35 && b<0.35) ? 1 : 0' -format '%[fx:mean]' info:; }
red_before="$(red "$work/panel-before.png")"
red_after="$(red "$work/draped.png")"
echo "3D view square $square: red share $red_before before the tick, $red_after after it (needs < 0.05, then > $min_red)"
j_at_most "$red_before" 0.05 || { echo "FAIL: red before the tick"; failed=1; }
j_at_least "$red_after" "$min_red" || { echo "FAIL: the served picture is not on the terrain"; failed=1; }
echo "screenshots: ${shot%.png}-chooser.png $shot"
[ "$failed" -eq 0 ] && echo "PASS: the WMS layer offered in other systems is ticked in both trees without them moving, and drapes the terrain"
exit "$failed"

#!/usr/bin/env bash
# The search box of the main bar, used as a user uses it on the demo
# territory (normal interface, 1280x1024 screen, window manager running):
#
#  1. a click in the box (control 218), then the first letters of a town
#     picked at random from the control's gazetteer typed there;
#  2. the completion list opens under the box; a click on its second row
#     takes that entry, and the bar flies there.
#
# Checks:
#  - after the typing, the widget map shows the list (a window of its own,
#    id 1000) touching the box's bottom edge, and in the capture the region
#    under the box (the box's width, ROWS_PX high) differs from the capture
#    taken before the typing over at least MIN_LIST of its pixels: the rows
#    are painted there, where before the typing the bar's background showed;
#  - after the click the box holds an entry that starts with the typed
#    letters and is one of the gazetteer's towns, and the list is gone;
#  - after the flight the middle of the view (200x120 px) changed from the
#    start over MIN_MOVED and at most MAX_SEA of it has the sea drape's
#    colour: the view flew to the town, over the island's ground.
#
# Usage: PlaceSearchJourney.sh BUILD_DIR SHOT.png (SHOT: the list open;
# SHOT-flown.png: after the flight); exit 77 (skipped) without xvfb-run,
# xdotool, openbox, python3 or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
touch_ui="${TOUCH:-0}"
min_list="${MIN_LIST:-0.3}"
rows_px="${ROWS_PX:-120}"
max_sea="${MAX_SEA:-0.2}"
min_moved="${MIN_MOVED:-0.3}"
e2e_need xvfb-run xdotool openbox import convert python3 xwininfo xprop

j_demo_home vortana3d-placesearch "$build" "$shot" "$touch_ui"
territory="$(dirname "$shot")/demo-home/data/DemoTerritory"
gazetteer="$build/plugin/plugin_resources/capoluoghi_255.dat"
[ -s "$gazetteer" ] || { echo "FAIL: no gazetteer at $gazetteer"; exit 1; }

# A town at random and the letters typed: its name up to and with the
# first two letters of its second word (or its first four letters), so that
# the list holds several entries; the gazetteer's names go to a file for the
# verdict on the chosen entry.
python3 - "$gazetteer" "$work/towns" >"$work/pick" <<'PY'
import random, sqlite3, sys
names = [r[0] for r in sqlite3.connect(sys.argv[1]).execute("SELECT Nome FROM Capoluoghi")]
open(sys.argv[2], "w", encoding="utf-8").write("\n".join(names) + "\n")
name = random.choice(names)
words = name.split(" ")
print(words[0] + " " + words[1][:2] if len(words) > 1 else name[:4])
PY
typed="$(cat "$work/pick")"
echo "typed: \"$typed\""
sea="$(convert "$territory/Demo/Model/Drape/Mare.jpg" -resize 1x1\! -format '#%[hex:u.p{0,0}]' info: | cut -c1-7)"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM TYPED
work="$1"
main="Vortana 3D - Dravenna"
j_start "$2"
j_window "$main" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 2
j_widget name=5001 "$main" || exit 1
echo "$WX $WY $WW $WH" >"$work/view"
j_widget name=218 "$main" || { echo "FAIL: no search box in the bar"; exit 1; }
echo "$WX $WY $WW $WH" >"$work/box"
j_shot "$work/start.png"
j_click "$WCX" "$WCY"
sleep 0.5
j_type "$3"
sleep 1.5
j_shot "$work/list.png"
# The list's window, from the map written after the typing.
sleep 0.5
awk -F'\t' '$4 == "1000" && $2 == "" { print $6, $7, $8, $9; exit }' "$work/widgets.tsv" >"$work/listrect"
read -r lx ly lw lh <"$work/listrect" || { echo "FAIL: no completion list on screen"; exit 1; }
# The second row: 21 px under the list's 1-px border lies in it for any
# row height from 11 to 21 px (the fonts the list paints with).
j_click "$((lx + lw / 3))" "$((ly + 1 + 21))"
sleep 1
j_widget name=218 "$main" || exit 1
awk -F'\t' '$4 == "218" { print $5; exit }' "$work/widgets.tsv" >"$work/chosen"
awk -F'\t' '$4 == "1000" && $2 == "" { print "shown" }' "$work/widgets.tsv" >"$work/after-click"
# The flight and the tiles of the place it reaches.
sleep 12
j_shot "$work/flown.png"
SESSION
rc=0
journey_run 200 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" "$typed" || rc=$?
[ -s "$work/list.png" ] && cp "$work/list.png" "$shot"
[ -s "$work/flown.png" ] && cp "$work/flown.png" "${shot%.png}-flown.png"
if [ "$rc" -ne 0 ] || [ ! -s "$work/flown.png" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"; exit 1
fi

failed=0
read -r bx by bw bh <"$work/box"
read -r lx ly lw lh <"$work/listrect"
echo "box ${bw}x${bh}+${bx}+${by}, list ${lw}x${lh}+${lx}+${ly}"
if [ "$lx" -ne "$bx" ] || [ "$ly" -ne "$((by + bh))" ]; then
  echo "FAIL: the list is not under the box"; failed=1
fi
under="${bw}x${rows_px}+${bx}+$((by + bh))"
drawn="$(j_changed_share "$work/start.png" "$work/list.png" "$under")"
echo "the region under the box changed over $drawn (needs >= $min_list)"
j_at_least "$drawn" "$min_list" || { echo "FAIL: no list painted under the box"; failed=1; }
chosen="$(cat "$work/chosen")"
echo "box after the click: \"$chosen\""
case "$chosen" in
  "$typed"*) grep -qxF -- "$chosen" "$work/towns" || { echo "FAIL: the box holds no town of the gazetteer"; failed=1; } ;;
  *) echo "FAIL: the click took no entry of the list"; failed=1 ;;
esac
[ -s "$work/after-click" ] && { echo "FAIL: the list stayed open after the click"; failed=1; }
read -r vx vy vw vh <"$work/view"
middle="200x120+$((vx + vw / 2 - 100))+$((vy + vh / 2 - 60))"
share="$(j_colour_share "$work/flown.png" "$middle" "$sea" 6)"
echo "sea share of the view's middle after the flight: $share (at most $max_sea)"
j_at_most "$share" "$max_sea" || { echo "FAIL: the flight ended over the sea"; failed=1; }
moved="$(j_changed_share "$work/start.png" "$work/flown.png" "$middle")"
echo "the view's middle changed over $moved (needs >= $min_moved)"
j_at_least "$moved" "$min_moved" || { echo "FAIL: the view did not fly"; failed=1; }
echo "screenshots: $shot, ${shot%.png}-flown.png"
[ "$failed" -eq 0 ] && echo "PASS: the bar's list opens under the box and its clicked entry is flown to"
exit "$failed"

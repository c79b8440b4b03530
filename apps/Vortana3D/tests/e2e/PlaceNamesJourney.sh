#!/usr/bin/env bash
# The place names of a town's municipality, found as a user finds them on
# the demo territory:
#
#  1. the advanced search button opens "Ricerca località o punto di
#     interesse..."; a town picked at random from the control's gazetteer is
#     typed and taken from the completion list with the Down key;
#  2. "Ricerca toponimi del comune selezionato..." opens the municipality's
#     list, read from the demo's "Toponimi/<code>.zip";
#  3. the first place name of the list is chosen and OK flies there.
#
# Checks:
#  - the list shows, as rows of its own (the widget map's list entries), the
#    first three place names of the municipality's archive, read here with
#    python's zipfile from the territory's files;
#  - the list's area of the capture holds text: at least MIN_TEXT of its
#    pixels are dark (the rows' letters), where an empty list is all light;
#  - after the flight, the middle of the view (a box of 200x120 px, where
#    the camera looks) is the island's ground, not the sea: at most MAX_SEA
#    of its pixels have the colour of the sea drape (its mean colour, from
#    ImageMagick), and the view changed from the start over MIN_MOVED.
#
# Usage: PlaceNamesJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped) without
# xvfb-run, xdotool, openbox, python3 or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
min_text="${MIN_TEXT:-0.02}"
max_sea="${MAX_SEA:-0.2}"
min_moved="${MIN_MOVED:-0.3}"
e2e_need xvfb-run xdotool openbox import convert python3 xwininfo xprop

e2e_fresh_home vortana3d-placenames
mkdir -p "$(dirname "$shot")"
demo="$(dirname "$shot")/demo-home"
e2e_demo_profile "$build" "$demo"
territory="$demo/data/DemoTerritory"
gazetteer="$build/plugin/plugin_resources/capoluoghi_255.dat"
[ -s "$gazetteer" ] || { echo "FAIL: no gazetteer at $gazetteer"; exit 1; }

# A town at random whose name no other town's name starts with (so that the
# completion's first entry is the town itself), its municipality's code and
# the first place names of that municipality's archive.
python3 - "$gazetteer" "$territory/Demo/Toponimi" >"$work/pick" <<'PY'
import random, sqlite3, sys, zipfile
rows = sqlite3.connect(sys.argv[1]).execute("SELECT Nome, CODISTAT FROM Capoluoghi ORDER BY Nome").fetchall()
alone = [r for i, r in enumerate(rows) if i + 1 == len(rows) or not rows[i + 1][0].startswith(r[0])]
name, code = random.choice(alone)
lines = zipfile.ZipFile(f"{sys.argv[2]}/{code}.zip").read(f"{code}.txt").decode("latin-1").splitlines()
print(name)
print(code)
for n in lines[1:6:2]:
    print(n)
PY
mapfile -t pick <"$work/pick"
town="${pick[0]}"
names_title="Ricerca dei toponimi del comune di $town..."
code="${pick[1]}"
echo "town: $town, municipality $code, first place names: ${pick[2]} | ${pick[3]} | ${pick[4]}"
sea="$(convert "$territory/Demo/Model/Drape/Mare.jpg" -resize 1x1\! -format '#%[hex:u.p{0,0}]' info: | cut -c1-7)"
echo "sea drape colour: $sea"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM TOWN FIRST SECOND THIRD
work="$1"
town="$3"
main="Vortana 3D - Dravenna"
search="Ricerca località o punto di interesse..."
names="Ricerca dei toponimi del comune di $town..."
j_start "$2"
j_window "$main" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 2
j_widget name=5001 "$main" || exit 1
echo "$WX $WY $WW $WH" >"$work/view"
j_shot "$work/start.png"
j_click_widget name=258 "$main" || { echo "FAIL: no advanced search button"; exit 1; }
j_dialog "$search" 20 || { echo "FAIL: the search dialog did not open"; exit 1; }
sleep 1
j_type "$town"
sleep 1
j_keys Down
sleep 2
j_click_widget name=299 "$search" || { echo "FAIL: no place-name button"; exit 1; }
j_dialog "$names" 20 || { echo "FAIL: the place-name dialog of $town did not open"; exit 1; }
sleep 1
for n in "$4" "$5" "$6"; do
  j_widget "item=$n" "$names" 10 || { echo "FAIL: the list shows no row \"$n\""; exit 1; }
done
j_widget name=6119 "$names" || exit 1
echo "$WX $WY $WW $WH" >"$work/list"
j_shot "$work/names.png"
j_click_widget "item=$4" "$names" || exit 1
sleep 0.5
j_click_widget text=OK "$names" || exit 1
j_gone "$names" 10 || { echo "FAIL: the place-name dialog stayed"; exit 1; }
j_gone "$search" 10 || { echo "FAIL: the search dialog stayed"; exit 1; }
# The flight and the tiles of the place it reaches.
sleep 12
j_shot "$work/flown.png"
SESSION
rc=0
journey_run 200 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" "$town" \
  "${pick[2]}" "${pick[3]}" "${pick[4]}" || rc=$?
[ -s "$work/names.png" ] && cp "$work/names.png" "$shot"
[ -s "$work/flown.png" ] && cp "$work/flown.png" "${shot%.png}-flown.png"
if [ "$rc" -ne 0 ] || [ ! -s "$work/flown.png" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"
  grep -F "$names_title" "$work/widgets.tsv" 2>/dev/null | head -n 40 || true
  exit 1
fi

failed=0
read -r lx ly lw lh <"$work/list"
# The rows' letters are black on the list's light ground.
text="$(j_colour_share "$work/names.png" "${lw}x${lh}+${lx}+${ly}" '#000000' 30)"
echo "dark share of the list: $text (needs >= $min_text)"
j_at_least "$text" "$min_text" || { echo "FAIL: the list shows no rows"; failed=1; }
read -r vx vy vw vh <"$work/view"
middle="200x120+$((vx + vw / 2 - 100))+$((vy + vh / 2 - 60))"
share="$(j_colour_share "$work/flown.png" "$middle" "$sea" 6)"
echo "sea share of the view's middle after the flight: $share (at most $max_sea)"
j_at_most "$share" "$max_sea" || { echo "FAIL: the flight ended over the sea"; failed=1; }
moved="$(j_changed_share "$work/start.png" "$work/flown.png" "$middle")"
echo "the view's middle changed over $moved (needs >= $min_moved)"
j_at_least "$moved" "$min_moved" || { echo "FAIL: the view did not fly"; failed=1; }
echo "screenshots: $shot, ${shot%.png}-flown.png"
[ "$failed" -eq 0 ] && echo "PASS: the municipality's place names are listed and the chosen one is flown to over land"
exit "$failed"

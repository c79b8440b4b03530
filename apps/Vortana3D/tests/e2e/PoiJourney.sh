#!/usr/bin/env bash
# Points of interest placed as a user places them, in the normal interface
# (the tool button "Inserisce o modifica un Punto di Interesse POI") or with
# TOUCH=1 in the touch interface (the advanced tools, then "Gestione di punti
# di interesse"), on the demo territory with a window manager running:
#
#  1. the left button held on the terrain (1 s): the identify opens the
#     dialog "Aggiungi un punto di interesse..." while the button is still
#     down, so the release goes to the dialog; the name is typed, Return
#     (in the touch interface: clicked on the on-screen keyboard the
#     dialog's edit opens, the keyboard's OK, then Return);
#  2. a second point the same way, elsewhere, with a click on the view
#     while its dialog is open (the modal dialog keeps it from the view);
#  3. a third press answered with Escape (nothing is added), then a press
#     dragged out of the window and released outside it (the tool takes
#     its point at the press: its dialog, answered with Escape);
#  4. a fourth point the same way as the first two.
#
# Checks (the captures are of the whole screen; boxes of 70x70 px whose
# bottom edge lies 16 px below the held point, where the point's picture
# stands on it):
#  - each accepted point's box differs from the capture before it over at
#    least MIN_MARKER of its pixels (its picture, about 24x24 px, is drawn
#    at once) and stays so in the last capture (no point taken away);
#  - the box of the press answered with Escape stays as it was (at most
#    MAX_QUIET changed);
#  - the sky strip of the view (its top 40 rows) does not change over the
#    journey (at most MAX_QUIET): the view did not move, so what changed
#    is the points;
#  - the points' rows in the program's POI database, read with sqlite3,
#    are exactly the three names typed.
#
# Usage: PoiJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped) without
# xvfb-run, xdotool, openbox, sqlite3 or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
touch_ui="${TOUCH:-0}"
min_marker="${MIN_MARKER:-0.06}"
max_quiet="${MAX_QUIET:-0.01}"
e2e_need xvfb-run xdotool openbox import convert sqlite3 xwininfo xprop

j_demo_home vortana3d-poi "$build" "$shot" "$touch_ui"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM TOUCH
work="$1"
j_start "$2"
j_window "Vortana 3D - Dravenna" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 2
j_widget name=5001 "Vortana 3D - Dravenna" || exit 1
echo "$WX $WY $WW $WH" >"$work/view"
vx=$WX vy=$WY vw=$WW vh=$WH
if [ "$3" = 1 ]; then
  j_click_widget name=243 || exit 1
  sleep 1
  j_click_widget name=246 || exit 1
else
  j_click_widget name=221 || exit 1
fi
sleep 1
j_shot "$work/shot-0.png"
# The four presses, at points of the terrain well apart.
points=("$((vx + vw / 2)) $((vy + vh / 2 + 40))" "$((vx + vw / 3)) $((vy + vh / 2 + 60))"
        "$((vx + 2 * vw / 3)) $((vy + vh / 2 + 70))" "$((vx + vw / 2 + 60)) $((vy + vh - 60))")
names=("Rifugio alto" "Seconda sosta" "" "Fonte d'Orsa")
[ "$3" = 1 ] && names=("rifugio alto" "seconda sosta" "" "fonte d'orsa")
dialog="Aggiungi un punto di interesse..."
keyboard="Tastiera Touch Screen"
# In the touch interface the name goes in as a touch user enters it: the
# on-screen keyboard the dialog's edit opens, its keys clicked one by one
# (the space bar for a space), its OK, then the dialog's own Return.
touch_name() {
  local text="$1" c k
  j_window "$dialog" 10 || { echo "FAIL: no dialog"; return 1; }
  if ! j_window "$keyboard" 3; then
    # The keyboard hides when another window is made active (a press on
    # the view); a tap on the dialog's edit brings it back.
    j_click_widget class=QLineEdit "$dialog" || { echo "FAIL: no edit in the dialog"; return 1; }
  fi
  j_window "$keyboard" 10 || { echo "FAIL: no touch keyboard for the dialog's edit"; return 1; }
  for ((k = 0; k < ${#text}; k++)); do
    c="${text:k:1}"
    if [ "$c" = " " ]; then
      j_click_widget name=2003 "$keyboard" || return 1
    else
      j_click_widget "text=$c" "$keyboard" || { echo "FAIL: no key \"$c\""; return 1; }
    fi
    sleep 0.2
  done
  j_click_widget name=1 "$keyboard" || { echo "FAIL: no OK on the keyboard"; return 1; }
  j_gone "$keyboard" 5 || { echo "FAIL: the keyboard stayed after its OK"; return 1; }
  j_dialog "$dialog" 5 || return 1
  j_keys Return
}
for i in 0 1 2 3; do
  read -r px py <<<"${points[$i]}"
  echo "$px $py" >>"$work/points"
  if [ "$i" = 3 ]; then
    # A press that leaves the window and is released outside it, over the
    # desktop: the tool takes its point at the press, so its dialog opens;
    # answered with Escape, and the next held press must still be taken.
    j_drag "$((vx + vw / 2))" "$((vy + vh / 2))" "$((vx + vw + 120))" "$((vy + vh / 2))" 1 6 300
    j_dismiss "$dialog" 10 || { echo "FAIL: the press released outside the window opened no dialog"; exit 1; }
    j_gone "$dialog" 10 || { echo "FAIL: the dialog stayed after Escape"; exit 1; }
    sleep 1
  fi
  j_hold "$px" "$py" 1000
  if [ "$i" = 1 ]; then
    # A second press on the view while the dialog is open: the modal dialog
    # keeps it from the view, and the dialog stays to be answered.
    j_window "$dialog" 10 || { echo "FAIL: press 2 opened no dialog"; exit 1; }
    covers=("$X $Y $WIDTH $HEIGHT")
    if [ "$3" = 1 ]; then
      j_window "$keyboard" 10 || { echo "FAIL: no touch keyboard for the dialog's edit"; exit 1; }
      covers+=("$X $Y $WIDTH $HEIGHT")
    fi
    # A corner of the view that neither the dialog nor the keyboard covers.
    clicked=0
    for at in "$((vx + 40)) $((vy + 40))" "$((vx + vw - 40)) $((vy + 40))" \
              "$((vx + 40)) $((vy + vh - 40))" "$((vx + vw - 40)) $((vy + vh - 40))"; do
      read -r cx cy <<<"$at"
      free=1
      for c in "${covers[@]}"; do
        read -r wx wy ww wh <<<"$c"
        if [ "$cx" -ge $((wx - 10)) ] && [ "$cx" -lt $((wx + ww + 10)) ] && [ "$cy" -ge $((wy - 40)) ] && [ "$cy" -lt $((wy + wh + 10)) ]; then free=0; fi
      done
      if [ "$free" = 1 ]; then j_click "$cx" "$cy"; clicked=1; break; fi
    done
    [ "$clicked" = 1 ] || { echo "FAIL: no corner of the view was free for the second press"; exit 1; }
    sleep 0.5
  fi
  if [ -n "${names[$i]}" ] && [ "$3" = 1 ]; then
    touch_name "${names[$i]}" || { echo "FAIL: press $((i + 1)): the name did not go in"; exit 1; }
  elif [ -n "${names[$i]}" ]; then
    j_answer "$dialog" "${names[$i]}" 10 || { echo "FAIL: press $((i + 1)) opened no dialog"; exit 1; }
  else
    j_dismiss "Aggiungi un punto di interesse..." 10 || { echo "FAIL: press $((i + 1)) opened no dialog"; exit 1; }
  fi
  j_gone "Aggiungi un punto di interesse..." 10 || { echo "FAIL: the dialog stayed after press $((i + 1))"; exit 1; }
  sleep 2
  j_shot "$work/shot-$((i + 1)).png"
done
SESSION
rc=0
journey_run 180 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" "$touch_ui" || rc=$?
[ -s "$work/shot-0.png" ] && cp "$work/shot-0.png" "${shot%.png}-before.png"
[ -s "$work/shot-4.png" ] && cp "$work/shot-4.png" "$shot"
if [ "$rc" -ne 0 ] || [ ! -s "$work/shot-4.png" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"; exit 1
fi

read -r vx vy vw vh <"$work/view"
mapfile -t points <"$work/points"
failed=0
box() { read -r px py <<<"${points[$1]}"; echo "70x70+$((px - 35))+$((py - 54))"; }
for i in 0 1 3; do
  change="$(j_changed_share "$work/shot-$i.png" "$work/shot-$((i + 1)).png" "$(box "$i")")"
  kept="$(j_changed_share "$work/shot-0.png" "$work/shot-4.png" "$(box "$i")")"
  echo "point $((i + 1)) at ${points[$i]}: its box changed over $change when added, $kept at the end (needs >= $min_marker)"
  j_at_least "$change" "$min_marker" && j_at_least "$kept" "$min_marker" || { echo "FAIL: point $((i + 1)) is not drawn"; failed=1; }
done
escaped="$(j_changed_share "$work/shot-2.png" "$work/shot-3.png" "$(box 2)")"
echo "press answered with Escape at ${points[2]}: its box changed over $escaped (at most $max_quiet)"
j_at_most "$escaped" "$max_quiet" || { echo "FAIL: a point was drawn though the dialog was dismissed"; failed=1; }
sky="$(j_changed_share "$work/shot-0.png" "$work/shot-4.png" "${vw}x40+${vx}+${vy}")"
echo "sky strip of the view changed over $sky (at most $max_quiet)"
j_at_most "$sky" "$max_quiet" || { echo "FAIL: the view moved during the journey"; failed=1; }
names="$(sqlite3 "$VORTANA3D_HOME/data/Vortana3Dplugin/Vortana3Dpoi.dat" 'SELECT Nome FROM POI ORDER BY ID' | paste -sd'|')"
echo "stored points: $names"
expected="Rifugio alto|Seconda sosta|Fonte d'Orsa"
[ "$touch_ui" = 1 ] && expected="rifugio alto|seconda sosta|fonte d'orsa"
[ "$names" = "$expected" ] || { echo "FAIL: the stored points are not the three typed"; failed=1; }
echo "screenshots: ${shot%.png}-before.png, $shot"
[ "$failed" -eq 0 ] && echo "PASS: each point entered through its dialog is drawn at once"
exit "$failed"

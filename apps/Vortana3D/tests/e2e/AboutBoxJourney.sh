#!/usr/bin/env bash
# The about box as the user opens it: "Mostra informazioni sul programma"
# clicked in the normal interface (or with TOUCH=1 in the touch one), with a
# window manager running. The screen is captured before the click and once
# the box shows (SHOT); then a control of the main window outside the box
# (the search choice "Località"; the fly tool in the touch interface)
# is clicked while the box is up.
#
# Checks:
#  - on the box's rectangle, more than MIN_PICTURE of the pixels differ
#    from the capture before it (its picture shows; a mask the wrong way
#    round shows only the four corner pieces, a few per cent);
#  - the key colour the shape is cut from (255, 155, 133) covers at most 1 %
#    of the rectangle (a mask the wrong way round shows just that colour);
#  - nothing grabs the mouse while the box is up (the widget map's input
#    state), and the click on that control reaches it (the program's input
#    trace names it as the press's receiver) and the box closes;
#  - then "Apri help su Vortana 3D", with no help address configured, brings
#    a message box naming the setting to set (HelpURL in Vortana3D.ini),
#    which Escape closes.
#
# Usage: AboutBoxJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped) without
# xvfb-run, xdotool, openbox or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
touch_ui="${TOUCH:-0}"
min_picture="${MIN_PICTURE:-0.5}"
e2e_need xvfb-run xdotool openbox import convert compare xwininfo xprop

j_demo_home vortana3d-about "$build" "$shot" "$touch_ui"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM TOUCH
work="$1"
about="Informazioni su Vortana 3D"
VORTANA3D_INPUT_TRACE=1 j_start "$2"
j_window "Vortana 3D - Dravenna" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 2
j_widget name=211 "Vortana 3D - Dravenna" || exit 1
bx=$WCX by=$WCY
# The pointer waits over the button, so the capture before has what the
# capture after has under the box but the box.
xdotool mousemove --sync "$bx" "$by"
sleep 1
j_shot "$work/before.png"
j_click "$bx" "$by"
j_window "$about" 10 || { echo "FAIL: no about box"; exit 1; }
echo "${WIDTH}x${HEIGHT}+${X}+${Y}" >"$work/box"
sleep 2
j_shot "$work/shot.png"
cp "$work/widgets.tsv" "$work/box-widgets.tsv"
target=212
[ "$3" = 1 ] && target=237
j_widget name=$target "Vortana 3D - Dravenna" || exit 1
echo "$target $WCX $WCY" >"$work/target"
j_click "$WCX" "$WCY"
j_gone "$about" 10 && echo closed >"$work/closed"
sleep 1
cp "$work/widgets.tsv" "$work/after-widgets.tsv"
j_click_widget name=216 "Vortana 3D - Dravenna" || exit 1
j_dialog "Vortana 3D" 10 || { echo "FAIL: the help button said nothing"; exit 1; }
j_widget class=QLabel "Vortana 3D" 5 || true
sleep 1
cp "$work/widgets.tsv" "$work/help-widgets.tsv"
j_shot "$work/help.png"
j_keys Escape
j_gone "Vortana 3D" 10 || { echo "FAIL: Escape left the help message up"; exit 1; }
SESSION
rc=0
journey_run 150 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" "$touch_ui" || rc=$?
[ -s "$work/shot.png" ] && cp "$work/shot.png" "$shot"
if [ "$rc" -ne 0 ] || [ ! -s "$work/shot.png" ] || [ ! -s "$work/box" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 20 "$work/program.log"; exit 1
fi
geometry="$(cat "$work/box")"
read -r bw bh bx by <<<"$(tr 'x+' '  ' <<<"$geometry")"
failed=0
picture="$(j_changed_share "$work/before.png" "$work/shot.png" "$geometry")"
key="$(j_colour_share "$work/shot.png" "$geometry" '#FF9B85' 3)"
echo "about box $geometry: $picture of it changed (needs > $min_picture), key colour share $key (at most 0.01); screenshot: $shot"
j_at_least "$picture" "$min_picture" || { echo "FAIL: the about box does not show its picture"; failed=1; }
j_at_most "$key" 0.01 || { echo "FAIL: the key colour shows"; failed=1; }
if grep -q $'\t#grabber\t' "$work/box-widgets.tsv"; then
  echo "FAIL: something grabs the mouse while the about box is up: $(grep $'\t#grabber\t' "$work/box-widgets.tsv" | cut -f4)"
  failed=1
fi
[ -s "$work/closed" ] || { echo "FAIL: the click on the program left the about box up"; failed=1; }
read -r target tx ty <"$work/target"
if grep -q "^input: 2 at $tx,$ty to [A-Za-z]*:$target " "$work/program.log"; then
  echo "the click at $tx,$ty reached control $target"
else
  echo "FAIL: the click at $tx,$ty did not reach control $target:"; grep "^input: 2" "$work/program.log" | tail -n 3
  failed=1
fi
help="$(awk -F'\t' '$2 == "Vortana 3D" { print $5 }' "$work/help-widgets.tsv" | grep -F HelpURL || true)"
echo "help message: ${help:-none}"
case "$help" in *HelpURL*Vortana3D.ini*) ;; *) echo "FAIL: the help message does not name the setting"; failed=1 ;; esac
[ "$failed" -eq 0 ] && echo "PASS: the about box shows its picture and leaves the mouse to the program"
exit "$failed"

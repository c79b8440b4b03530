#!/usr/bin/env bash
# Drapes kept across the overlay-data panel, as a user meets it, in the
# normal interface (or with TOUCH=1 the touch one), with a window manager:
# plxserver on 127.0.0.1 serves one theme ("isola", a single magenta picture
# (230, 30, 200) over the whole demo territory, made by plx-make-theme); the
# program starts with the vector panel open, its catalogue on that server.
#
#  1. the theme ("Tema di prova") is ticked in the catalogue's tree (its row, found in the
#     widget map) and "Aggiorna visualizzazione 3D" clicked: the terrain is
#     draped (SHOT with "-draped");
#  2. "Impostazioni per l'accesso ai dati vettoriali" opens the modal panel
#     "Dati sovrapposti alla visualizzazione 3D...", which is closed with
#     Escape without changing anything (SHOT);
#  3. once more, opened and closed (SHOT with "-again").
#
# Checks, on a square of 120 x 120 px at the middle of the 3D view: the
# share of magenta pixels (red and blue above 70 %, green below 30 %) is
# above MIN_DRAPE after step 1 and still above it after steps 2 and 3 (the
# catalogue still shows the theme ticked, so the terrain keeps its drape).
#
# Usage: DrapeJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped) without
# xvfb-run, xdotool, openbox, python3 or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
touch_ui="${TOUCH:-0}"
min_drape="${MIN_DRAPE:-0.5}"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop python3

e2e_fresh_home vortana3d-drape
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$(dirname "$shot")"
cache="$(dirname "$shot")/demo-home"
e2e_make_territory "$build" "$cache"

password="prova-plx"
e2e_plx_demo "$build" "$cache" "$password"
printf '[Settings]\nVectorOpen=1\nInterfaceTouch=%s\n' "$touch_ui" >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM
work="$1"
panel="Dati sovrapposti alla visualizzazione 3D..."
j_start "$2"
j_window "Vortana 3D - Dravenna" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 3
j_widget name=5001 "Vortana 3D - Dravenna" || exit 1
echo "$WX $WY $WW $WH" >"$work/view"
j_widget "item=Tema di prova" "Vortana 3D - Dravenna" 20 || { cp "$work/widgets.tsv" "$work/widgets-listed.tsv"; exit 1; }
# The tick box sits at the row's left end.
j_click "$((WX + 8))" "$WCY"
sleep 1
j_click_widget name=228 || exit 1
sleep 12
j_shot "$work/draped.png"
for round in 1 2; do
  j_click_widget name=229 || exit 1
  j_dismiss "$panel" 20 || { echo "FAIL: the panel did not open (round $round)"; exit 1; }
  j_gone "$panel" 10 || { echo "FAIL: the panel stayed open (round $round)"; exit 1; }
  sleep 10
  kill -0 "$program" 2>/dev/null || { echo "FAIL: the program ended after the panel closed (round $round)"; exit 1; }
  j_shot "$work/closed-$round.png"
done
SESSION
rc=0
journey_run 200 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" || rc=$?
for f in draped:-draped closed-1: closed-2:-again; do
  [ -s "$work/${f%%:*}.png" ] && cp "$work/${f%%:*}.png" "${shot%.png}${f#*:}.png"
done
if [ "$rc" -ne 0 ] || [ ! -s "$work/closed-2.png" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"; exit 1
fi
read -r vx vy vw vh <"$work/view"
square="120x120+$((vx + vw / 2 - 60))+$((vy + vh / 2 - 20))"
magenta() { convert "$1" -crop "$square" +repage -fx '(r>0.7 && b>0.7 && g<0.3) ? 1 : 0' -format '%[fx:mean]' info:; }
failed=0
for f in draped closed-1 closed-2; do
  share="$(magenta "$work/$f.png")"
  echo "$f: magenta share of the square $square is $share (needs > $min_drape)"
  j_at_least "$share" "$min_drape" || { echo "FAIL: no drape in '$f'"; failed=1; }
done
echo "screenshots: ${shot%.png}-draped.png $shot ${shot%.png}-again.png"
[ "$failed" -eq 0 ] && echo "PASS: the ticked theme stays draped after the overlay panel closes"
exit "$failed"

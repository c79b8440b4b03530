#!/usr/bin/env bash
# A polite end (SIGTERM) while dialogs are open, with a window manager
# running: the overlay-data panel "Dati sovrapposti alla visualizzazione
# 3D..." is opened with "Impostazioni per l'accesso ai dati vettoriali"
# (with DIALOG=file instead Qt's file dialog of "Salva la vista corrente su
# file"), the screen captured (SHOT with "-open"), then the program gets
# SIGTERM.
#
# Checks: the process ends by itself within 15 s (no dialog keeps it
# running), and the capture taken then (SHOT) shows none of its windows:
# at most 1 % of the screen differs from the plain black root window.
#
# Usage: TerminateWithDialogsJourney.sh BUILD_DIR SHOT.png; exit 77
# (skipped) without xvfb-run, xdotool, openbox or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
kind="${DIALOG:-panel}"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop

e2e_fresh_home vortana3d-terminate
mkdir -p "$(dirname "$shot")"
e2e_demo_profile "$build" "$(dirname "$shot")/demo-home"
# The vector panel open: its settings button opens the overlay panel.
printf '[Settings]\nVectorOpen=1\n' >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM KIND
work="$1"
j_start "$2"
j_window "Vortana 3D - Dravenna" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 2
if [ "$3" = file ]; then
  j_click_widget name=214 "Vortana 3D - Dravenna" || exit 1
  j_window "Salva la vista 3D corrente sul file..." 15 || { echo "FAIL: no file dialog"; exit 1; }
else
  j_click_widget name=229 "Vortana 3D - Dravenna" || exit 1
  j_window "Dati sovrapposti alla visualizzazione 3D..." 15 || { echo "FAIL: no overlay panel"; exit 1; }
fi
sleep 2
j_shot "$work/open.png"
kill -TERM "$program"
for _ in $(seq 1 150); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$program" 2>/dev/null; then echo running >"$work/still"; fi
j_shot "$work/after.png"
SESSION
rc=0
journey_run 150 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" "$kind" || rc=$?
[ -s "$work/open.png" ] && cp "$work/open.png" "${shot%.png}-open.png"
[ -s "$work/after.png" ] && cp "$work/after.png" "$shot"
if [ "$rc" -ne 0 ] || [ ! -s "$work/after.png" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 20 "$work/program.log"; exit 1
fi
failed=0
if [ -e "$work/still" ]; then echo "FAIL: the program still ran 15 s after SIGTERM with the $kind dialog open"; failed=1; fi
lit="$(convert "$work/after.png" -colorspace Gray -threshold 1% -format '%[fx:mean]' info:)"
echo "after SIGTERM: $lit of the screen is not black (at most 0.01); screenshots: ${shot%.png}-open.png $shot"
j_at_most "$lit" 0.01 || { echo "FAIL: windows of the program stayed on screen"; failed=1; }
[ "$failed" -eq 0 ] && echo "PASS: SIGTERM with the $kind dialog open ends the program"
exit "$failed"

#!/usr/bin/env bash
# The touch keyboard inside a modal dialog, on the demo territory in the
# touch interface with a window manager running: the search button of the
# touch column ("Avvia ricerca della località o del POI") opens the modal
# dialog "Ricerca località o punto di interesse...", whose search box opens
# the keyboard "Tastiera Touch Screen"; the user clicks its keys.
#
# Checks:
#  - the keyboard shows and stays shown while the modal dialog is open (it
#    is still there, and its keys still type, seconds later);
#  - its whole frame lies on the screen (xwininfo of its window with the
#    manager's frame) and does not cover the dialog's search box;
#  - the keys clicked (found in the widget map by their captions: the
#    search box's keyboard types capitals) put exactly that text into the
#    dialog's search box (control 282), and backspace takes the last letter
#    off again;
#  - the keyboard's pixels: its region of the last capture differs from the
#    same region of the capture before the dialog opened over at least
#    MIN_SHOWN of its pixels (it is drawn, not an empty frame).
#
# SCREEN (default 1280x1024x24) sets the virtual screen, e.g. a narrow one
# on which the keyboard cannot go beside the box.
#
# Usage: TouchKeyboardJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped)
# without xvfb-run, xdotool, openbox or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
screen="${SCREEN:-1280x1024x24}"
min_shown="${MIN_SHOWN:-0.3}"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop

j_demo_home vortana3d-touch-keyboard "$build" "$shot" 1

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM
work="$1"
search="Ricerca località o punto di interesse..."
keyboard="Tastiera Touch Screen"
j_start "$2"
j_window "Vortana 3D - Dravenna" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 2
j_shot "$work/shot-before.png"
j_click_widget name=217 "Vortana 3D - Dravenna" || exit 1
j_window "$search" 15 || { echo "FAIL: no search dialog"; exit 1; }
j_widget name=282 "$search" 10 || exit 1
echo "$WX $WY $WW $WH" >"$work/search-box"
# The box gets the focus when the dialog opens; a click on it as well.
if ! j_window "$keyboard" 3; then
  j_click "$WCX" "$WCY"
fi
j_window "$keyboard" 10 || { echo "FAIL: no touch keyboard"; exit 1; }
# Well past the keyboard's 50 ms follow-focus check.
sleep 2
j_window "$keyboard" 1 || { echo "FAIL: the touch keyboard went away in the modal dialog"; exit 1; }
kwin=$WIN
# The frame the manager put around it.
j_frame_of "$kwin"
echo "$X $Y $WIDTH $HEIGHT" >"$work/keyboard-frame"
j_geometry_of "$kwin"
echo "$X $Y $WIDTH $HEIGHT" >"$work/keyboard"
j_screen_size >"$work/screen"
typed=""
for key in R O M A X; do
  j_click_widget "text=$key" "$keyboard" || { echo "FAIL: no key $key on the keyboard"; j_shot "$work/shot.png"; exit 1; }
  typed="$typed$key"
  sleep 0.3
done
j_click_widget name=2002 "$keyboard" || { echo "FAIL: no backspace key"; exit 1; }
sleep 1
j_window "$keyboard" 1 || { echo "FAIL: the keyboard went away while typing"; exit 1; }
j_widget name=282 "$search" 5 || exit 1
awk -F'\t' -v t="$search" '$2 == t && $4 == "282" { print $5; exit }' "$JOURNEY_MAP" >"$work/search-text"
j_shot "$work/shot.png"
j_keys Escape
SESSION
rc=0
journey_run 180 "$screen" "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" || rc=$?
[ -s "$work/shot.png" ] && cp "$work/shot.png" "$shot"
# The widget map as the journey left it, beside the screenshot.
[ -s "$work/widgets.tsv" ] && cp "$work/widgets.tsv" "${shot%.png}-widgets.tsv"
if [ "$rc" -ne 0 ] || [ ! -s "$work/search-text" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"; exit 1
fi

failed=0
read -r sw sh <"$work/screen"
read -r fx fy fw fh <"$work/keyboard-frame"
read -r kx ky kw kh <"$work/keyboard"
read -r bx by bw bh <"$work/search-box"
echo "screen ${sw}x${sh}; keyboard frame ${fw}x${fh} at $fx,$fy; search box ${bw}x${bh} at $bx,$by"
if j_on_screen "$fx" "$fy" "$fw" "$fh" "$sw" "$sh"; then
  echo "the keyboard lies wholly on the screen"
else
  echo "FAIL: the keyboard reaches off the screen"; failed=1
fi
if ! j_overlap "$fx" "$fy" "$fw" "$fh" "$bx" "$by" "$bw" "$bh"; then
  echo "the keyboard leaves the search box free"
else
  echo "FAIL: the keyboard covers the search box"; failed=1
fi
text="$(cat "$work/search-text")"
echo "the dialog's search box holds \"$text\" (keys R O M A X, then backspace)"
[ "$text" = "ROMA" ] || { echo "FAIL: the keys did not type into the dialog's search box"; failed=1; }
shown="$(j_changed_share "$work/shot-before.png" "$work/shot.png" "${kw}x${kh}+${kx}+${ky}")"
echo "the keyboard's region changed over $shown of its pixels (needs >= $min_shown)"
j_at_least "$shown" "$min_shown" || { echo "FAIL: the keyboard is not drawn"; failed=1; }
echo "screenshot: $shot"
[ "$failed" -eq 0 ] && echo "PASS: the touch keyboard types into the modal search dialog, wholly on screen"
exit "$failed"

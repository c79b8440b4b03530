#!/usr/bin/env bash
# The touch keyboard for the vector panel's add dialog, in the touch
# interface with a window manager running: "Impostazioni per l'accesso ai
# dati vettoriali" (229) opens the overlay-data panel, "Aggiungi
# shapefile..." its add dialog (the vector panel open beside the view), and a click on the dialog's path edit (6136)
# opens the keyboard "Tastiera Touch Screen"; the user clicks its keys.
#
# Checks:
#  - the keyboard's whole frame (the manager's frame around its window) lies
#    on the screen;
#  - it covers neither the path edit nor any other widget of the dialog
#    (its layer-name field, the browse button, OK, Cancel: every widget of
#    the dialog's window in the widget map): on this screen there is room
#    beside the dialog;
#  - the keys clicked (found in the widget map by their captions) type into
#    the path edit: the edit holds what was clicked.
#
# SCREEN (default 1280x1024x24) sets the virtual screen.
#
# Usage: TouchKeyboardAddDialogJourney.sh BUILD_DIR SHOT.png; exit 77
# (skipped) without xvfb-run, xdotool, openbox or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
screen="${SCREEN:-1280x1024x24}"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop

j_demo_home vortana3d-touch-keyboard-add "$build" "$shot" 1
# The vector panel open beside the view, as the user left it.
printf 'VectorOpen=1\n' >>"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM
work="$1"
main="Vortana 3D - Dravenna"
panel="Dati sovrapposti alla visualizzazione 3D..."
add="Aggiunta di uno shapefile locale alla visualizzazione 3D..."
keyboard="Tastiera Touch Screen"
j_start "$2"
j_window "$main" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 2
j_click_widget name=229 "$main" || exit 1
j_dialog "$panel" 20 || { echo "FAIL: the panel did not open"; exit 1; }
j_click_widget "text=Aggiungi shapefile..." "$panel" || exit 1
j_dialog "$add" 20 || { echo "FAIL: the add dialog did not open"; exit 1; }
j_widget name=6136 "$add" 10 || exit 1
if ! j_window "$keyboard" 2; then
  j_click "$WCX" "$WCY"
fi
j_window "$keyboard" 10 || { echo "FAIL: no touch keyboard"; j_shot "$work/shot.png"; exit 1; }
sleep 2
j_window "$keyboard" 1 || { echo "FAIL: the touch keyboard went away"; exit 1; }
kwin=$WIN
# The frame the manager put around it.
j_frame_of "$kwin"
echo "$X $Y $WIDTH $HEIGHT" >"$work/keyboard-frame"
j_screen_size >"$work/screen"
for key in a b c; do
  j_click_widget "text=$key" "$keyboard" || { echo "FAIL: no key $key on the keyboard"; j_shot "$work/shot.png"; exit 1; }
  sleep 0.3
done
sleep 1
j_shot "$work/shot.png"
# The dialog's widgets as laid out, enabled or not: the descendants of its
# own window's row (the keyboard, a window of its own, is not among them).
awk -F'\t' -v t="$add" '
  $2 != t || $3 ~ /^#/ || $3 == "item" { next }
  { n++; row[n] = $3 ":" $4 " " $6 " " $7 " " $8 " " $9; up[n] = $13; parent[$12] = $13
    if ($3 == "QDialog" && $5 == t) dialog = $12 }
  END {
    for (i = 1; i <= n; i++) {
      for (a = up[i]; a != "" && a != 0; a = parent[a]) if (a == dialog) { print row[i]; break }
    }
  }' "$JOURNEY_MAP" >"$work/dialog-widgets"
awk -F'\t' -v t="$add" '$2 == t && $4 == "6136" { print $5; exit }' "$JOURNEY_MAP" >"$work/path-text"
j_keys Escape
SESSION
rc=0
journey_run 180 "$screen" "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" || rc=$?
[ -s "$work/shot.png" ] && cp "$work/shot.png" "$shot"
if [ "$rc" -ne 0 ] || [ ! -s "$work/dialog-widgets" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"; exit 1
fi

failed=0
read -r sw sh <"$work/screen"
read -r fx fy fw fh <"$work/keyboard-frame"
echo "screen ${sw}x${sh}; keyboard frame ${fw}x${fh} at $fx,$fy"
if j_on_screen "$fx" "$fy" "$fw" "$fh" "$sw" "$sh"; then
  echo "the keyboard lies wholly on the screen"
else
  echo "FAIL: the keyboard reaches off the screen"; failed=1
fi
grep -q '^QLineEdit:6136 ' "$work/dialog-widgets" || { echo "FAIL: no path edit in the widget map"; failed=1; }
covered=0
while read -r what x y w h; do
  if j_overlap "$fx" "$fy" "$fw" "$fh" "$x" "$y" "$w" "$h"; then
    echo "FAIL: the keyboard covers the dialog's $what (${w}x${h} at $x,$y)"; covered=1
  fi
done <"$work/dialog-widgets"
[ "$covered" -eq 0 ] && echo "the keyboard covers none of the dialog's $(wc -l <"$work/dialog-widgets") widgets ($(cut -d" " -f1 "$work/dialog-widgets" | paste -sd" "))"
[ "$covered" -eq 0 ] || failed=1
text="$(cat "$work/path-text")"
echo "the path edit holds \"$text\" (keys a b c)"
case "$text" in *abc) ;; *) echo "FAIL: the keys did not type into the path edit"; failed=1 ;; esac
echo "screenshot: $shot"
[ "$failed" -eq 0 ] && echo "PASS: the touch keyboard types into the add dialog's path and covers none of its fields"
exit "$failed"

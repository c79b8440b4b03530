#!/usr/bin/env bash
# The overview's observer marker as the user sees it, in the normal
# interface or with TOUCH=1 in the touch one (the program's own 800 x 740
# window on a 1280 x 1024 screen), with a window manager running. The
# program starts on the demo territory flying north (heading 0, as its
# heads-up display says); once the overview shows its map, the screen is
# captured (SHOT).
#
# Checks, on the overview widget's rectangle (from the widget map):
#  - it is on screen, at least 100 x 100 px, and the demo's sea blue
#    (28, 90, 165) covers at least a third of it (its map is drawn);
#  - the marker's head (its red, 220 30 30) and tail (its dark grey,
#    40 40 40) each have at least MIN_PIXELS pixels there, and the head's
#    centre lies above the tail's by at least 4 px with at most half that
#    sideways: the arrow points north, along the flight. An arrow a quarter
#    turn off points east or west and fails.
#
# Usage: OverviewArrowJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped)
# without xvfb-run, xdotool, openbox or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
touch_ui="${TOUCH:-0}"
min_pixels="${MIN_PIXELS:-30}"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop

j_demo_home vortana3d-overview "$build" "$shot" "$touch_ui"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM
work="$1"
j_start "$2"
j_window "Vortana 3D - Dravenna" 90 || { echo "FAIL: no main window"; exit 1; }
echo "$WIDTH $HEIGHT" >"$work/window"
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
# Its map comes some seconds after the terrain, the marker a little later.
for _ in $(seq 1 30); do
  sleep 1
  j_widget class=COverviewWidget "Vortana 3D - Dravenna" 1 || continue
  geometry="${WW}x${WH}+${WX}+${WY}"
  j_shot "$work/shot.png" || continue
  sea="$(j_colour_share "$work/shot.png" "$geometry" '#1C5AA5' 6)"
  head="$(j_colour_share "$work/shot.png" "$geometry" '#DC1E1E' 6)"
  j_at_least "$sea" 0.33 && j_at_least "$head" 0.001 && break
done
echo "${geometry:-none}" >"$work/overview"
SESSION
rc=0
journey_run 150 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" || rc=$?
[ -s "$work/shot.png" ] && cp "$work/shot.png" "$shot"
read -r width height <"$work/window" || true
echo "window client ${width:-?}x${height:-?}; screenshot: $shot"
geometry="$(cat "$work/overview" 2>/dev/null || echo none)"
if [ "$rc" -ne 0 ] || [ "$geometry" = none ] || [ ! -s "$work/shot.png" ]; then
  echo "FAIL: the overview is not on screen (status $rc)"; tail -n 20 "$work/program.log"; exit 1
fi
ow="${geometry%%x*}"
rest="${geometry#*x}"
oh="${rest%%+*}"
sea="$(j_colour_share "$work/shot.png" "$geometry" '#1C5AA5' 6)"
echo "overview $geometry: sea share $sea (needs >= 0.33)"
failed=0
if [ "$ow" -lt 100 ] || [ "$oh" -lt 100 ] || ! j_at_least "$sea" 0.33; then
  echo "FAIL: the overview has no usable size or shows no map"; failed=1
fi
# The centres of the head's and the tail's pixels, from the capture's
# pixel list.
centre() {
  convert "$work/shot.png" -crop "$geometry" +repage -fuzz 1% -fill white -opaque "$1" -fill black +opaque white \
    txt:- | awk -F'[,: ]+' '/#FFFFFF/ { n++; sx += $1; sy += $2 } END { if (n) printf "%d %.1f %.1f\n", n, sx / n, sy / n; else print "0 0 0" }'
}
read -r hn hx hy <<<"$(centre '#DC1E1E')"
read -r tn tx ty <<<"$(centre '#282828')"
echo "marker head: $hn px around ($hx, $hy); tail: $tn px around ($tx, $ty) (each needs >= $min_pixels)"
if [ "$hn" -lt "$min_pixels" ] || [ "$tn" -lt "$min_pixels" ]; then
  echo "FAIL: no marker in the overview"; failed=1
elif awk -v hx="$hx" -v hy="$hy" -v tx="$tx" -v ty="$ty" \
     'BEGIN { up = ty - hy; side = hx - tx; if (side < 0) side = -side; exit (up >= 4 && side <= up / 2) ? 0 : 1 }'; then
  echo "PASS: the overview's marker points along the flight (north)"
else
  echo "FAIL: the overview's marker does not point north"; failed=1
fi
exit "$failed"

#!/usr/bin/env bash
# The top view navigated as a user navigates it, in the normal interface or
# with TOUCH=1 in the touch one, on the demo territory with a window manager
# running. Once the terrain shows (and, in the touch interface, the move
# tool is chosen), a click on the view gives it the keyboard; then:
#
#  1. Ctrl+O: the top view of the island (capture "top");
#  2. a drag by (DX, DY) = (90, 60) px through the view's middle (capture
#     "drag"), in 15 steps of (6, 4) px 60 ms apart: the island's middle
#     goes to P = the middle + the picture's shift. With the move tool the
#     picture follows the whole drag. In the normal interface the press
#     makes its first step, then rests 0.8 s (longer than the half second
#     after which a press held still identifies) before going on, as a user
#     who starts a drag slowly: it must still pan. There the first step
#     (out of the 3-px dead zone that keeps a click from panning) does not
#     move the picture, so it shifts by (DX - 6, DY - 4);
#  3. two notches of the wheel away from the user at P (capture "wheel");
#  4. the held zoom: the left button held 0.4 s at P, with the zoom tool in
#     the touch interface, with Ctrl in the normal one (capture "zoom");
#  5. a double-click at P (capture "flight").
# Each capture is taken after the program has had 2 s to draw it, long
# after a still view stops being redrawn at the timer's rate.
#
# Checks (on an inner box of the view, 120 px in from its edges, away from
# what the program writes over it; "changed" is the share of the box's
# pixels that differ by more than 12 %):
#  - the top view differs from the flight view before it over at least
#    MIN_CHANGE;
#  - after the drag the box changed over at least MIN_CHANGE, and compared
#    with the previous capture shifted by the picture's shift it differs
#    over less than a quarter of that: the picture moved with the cursor,
#    by the drag's distance;
#  - after the wheel the box changed over at least MIN_CHANGE, and against
#    the previous capture magnified 1.5625 times (two notches of 1.25)
#    about P less than 0.6 of that (the terrain's finer detail at the
#    closer view keeps it from matching pixel for pixel);
#  - after the held zoom and after the double-click the box changed over
#    at least MIN_CHANGE, and the previous capture magnified about P by the
#    best of a few factors from 1.1 to 6 (then 3 % either side of the
#    best) matches it with less than 0.7 of that change, the best factor
#    being 1.25 or more (the view came closer about the cursor, not away
#    or sideways).
#
# Usage: TopViewJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped) without
# xvfb-run, xdotool, openbox or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
touch_ui="${TOUCH:-0}"
min_change="${MIN_CHANGE:-0.05}"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop

j_demo_home vortana3d-top-view "$build" "$shot" "$touch_ui"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM TOUCH
work="$1"
j_start "$2"
j_window "Vortana 3D - Dravenna" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 2
j_widget name=5001 "Vortana 3D - Dravenna" || exit 1
echo "$WX $WY $WW $WH" >"$work/view"
cx=$((WX + WW / 2)) cy=$((WY + WH / 2))
# The touch interface has the move and zoom tools; the normal one drags,
# and zooms with Ctrl held, as it comes.
tools=0
if [ "$3" = 1 ]; then
  j_click_widget name=239 || { echo "FAIL: no move tool"; exit 1; }
  tools=1
  sleep 0.5
fi
j_click "$cx" "$cy"
sleep 2
j_shot "$work/fly.png"
j_keys ctrl+o
sleep 3
j_shot "$work/top.png"
if [ "$tools" = 1 ]; then
  j_drag "$((cx - 45))" "$((cy - 30))" "$((cx + 45))" "$((cy + 30))" 1 15 900
  pdx=90 pdy=60
else
  # The first step, a rest, then the drag at the move tool's pace.
  xdotool mousemove --sync "$((cx - 45))" "$((cy - 30))" mousedown 1
  sleep 0.06
  xdotool mousemove "$((cx - 39))" "$((cy - 26))"
  sleep 0.8
  for i in $(seq 2 15); do
    sleep 0.06
    xdotool mousemove "$((cx - 45 + 6 * i))" "$((cy - 30 + 4 * i))"
  done
  sleep 0.05
  xdotool mouseup 1
  pdx=84 pdy=56
fi
echo "$pdx $pdy" >"$work/shift"
sleep 2
j_shot "$work/drag.png"
# The island lies where the drag left its middle: the zooms are about it.
ix=$((cx + pdx)) iy=$((cy + pdy))
j_wheel "$ix" "$iy" 2
sleep 2
j_shot "$work/wheel.png"
if [ "$tools" = 1 ]; then
  j_click_widget name=241 || { echo "FAIL: no zoom tool"; exit 1; }
  sleep 0.5
  j_hold "$ix" "$iy" 400
else
  xdotool mousemove --sync "$ix" "$iy" keydown ctrl
  j_hold "$ix" "$iy" 400
  xdotool keyup ctrl
fi
sleep 2
j_shot "$work/zoom.png"
j_double_click "$ix" "$iy"
sleep 3
j_shot "$work/flight.png"
SESSION
rc=0
journey_run 200 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" "$touch_ui" || rc=$?
for s in top drag wheel zoom flight; do
  [ -s "$work/$s.png" ] && cp "$work/$s.png" "${shot%.png}-$s.png"
done
[ -s "$work/flight.png" ] && cp "$work/flight.png" "$shot"
if [ "$rc" -ne 0 ] || [ ! -s "$work/flight.png" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"; exit 1
fi

read -r vx vy vw vh <"$work/view"
# The inner box: the view less 120 px on each side.
bw=$((vw - 240)) bh=$((vh - 240)) bx=$((vx + 120)) by=$((vy + 120))
box="${bw}x${bh}+${bx}+${by}"
read -r dx dy <"$work/shift"
# The zooms' fixed point: where the drag took the view's middle.
cx=$((vx + vw / 2 + dx)) cy=$((vy + vh / 2 + dy))

# Share of the box's pixels that differ between capture B and capture A
# magnified SCALE times about the view's centre (a scale of 1: unchanged).
scaled_change() {
  local a="$1" b="$2" scale="$3" sw sh sx sy
  sw="$(awk -v w="$vw" -v s="$scale" 'BEGIN { printf "%d", w / s }')"
  sh="$(awk -v h="$vh" -v s="$scale" 'BEGIN { printf "%d", h / s }')"
  # The part of A that the magnified view shows: the view shrunk by SCALE
  # about the fixed point.
  sx="$(awk -v c="$cx" -v v="$vx" -v s="$scale" 'BEGIN { printf "%d", c - (c - v) / s }')"
  sy="$(awk -v c="$cy" -v v="$vy" -v s="$scale" 'BEGIN { printf "%d", c - (c - v) / s }')"
  convert "$a" -crop "${sw}x${sh}+${sx}+${sy}" +repage -resize "${vw}x${vh}!" \
    "$work/scaled.png"
  convert \( "$work/scaled.png" -crop "${bw}x${bh}+120+120" +repage \) \( "$b" -crop "$box" +repage \) \
    -compose difference -composite -separate -evaluate-sequence max -threshold 12% -format '%[fx:mean]' info:
}

failed=0
change="$(j_changed_share "$work/fly.png" "$work/top.png" "$box")"
echo "Ctrl+O: the view changed over $change (needs >= $min_change)"
j_at_least "$change" "$min_change" || { echo "FAIL: Ctrl+O did not show the top view"; failed=1; }

moved="$(j_changed_share "$work/top.png" "$work/drag.png" "$box")"
back="$(convert \( "$work/top.png" -crop "$((bw - dx))x$((bh - dy))+${bx}+${by}" +repage \) \
  \( "$work/drag.png" -crop "$((bw - dx))x$((bh - dy))+$((bx + dx))+$((by + dy))" +repage \) \
  -compose difference -composite -separate -evaluate-sequence max -threshold 12% -format '%[fx:mean]' info:)"
echo "drag by (90, 60), picture shift ($dx, $dy): changed over $moved (needs >= $min_change); shifted back, $back (needs < a quarter of it)"
j_at_least "$moved" "$min_change" && awk -v b="$back" -v p="$moved" 'BEGIN { exit (b < p / 4) ? 0 : 1 }' || {
  echo "FAIL: the drag did not move the picture with the cursor"; failed=1; }

plain="$(scaled_change "$work/drag.png" "$work/wheel.png" 1)"
zoomed="$(scaled_change "$work/drag.png" "$work/wheel.png" 1.5625)"
echo "wheel, two notches: changed over $plain (needs >= $min_change); magnified 1.5625, $zoomed (needs < 0.6 of it)"
j_at_least "$plain" "$min_change" && awk -v b="$zoomed" -v p="$plain" 'BEGIN { exit (b < 0.6 * p) ? 0 : 1 }' || {
  echo "FAIL: the wheel did not zoom the picture about the cursor"; failed=1; }

# The held zoom comes closer by the time it is held (2.5 % each 20 ms:
# some 1.6 times in 0.4 s, whatever the frame rate), the flight about 1.94
# times (its last step covers 34/70 of the way).
closer() {
  local a="$1" b="$2" what="$3" best=1 bests="" s v plain
  plain="$(scaled_change "$a" "$b" 1)"
  for s in 1.1 1.2 1.3 1.4 1.5 1.6 1.75 1.94 2.25 2.6 3 3.5 4 5 6; do
    v="$(scaled_change "$a" "$b" "$s")"
    awk -v v="$v" -v b="$best" 'BEGIN { exit (v < b) ? 0 : 1 }' && { best="$v"; bests="$s"; }
  done
  # Then a few percent either side of the best: the hold's length (and so
  # the factor) varies with the machine's load, and a factor 5 % off
  # leaves the island's rim as change.
  if [ -n "$bests" ]; then
    local c="$bests"
    for f in 0.97 1.03; do
      s="$(awk -v c="$c" -v f="$f" 'BEGIN { printf "%.3f", c * f }')"
      v="$(scaled_change "$a" "$b" "$s")"
      awk -v v="$v" -v b="$best" 'BEGIN { exit (v < b) ? 0 : 1 }' && { best="$v"; bests="$s"; }
    done
  fi
  echo "$what: changed over $plain (needs >= $min_change); best magnified match $best at ${bests:-none} (needs < 0.7 of $plain, at 1.25 or more)"
  j_at_least "$plain" "$min_change" && awk -v b="$best" -v p="$plain" -v s="${bests:-1}" 'BEGIN { exit (b < 0.7 * p && s >= 1.25) ? 0 : 1 }'
}
closer "$work/wheel.png" "$work/zoom.png" "zoom tool held" || { echo "FAIL: the zoom tool did not come closer"; failed=1; }
closer "$work/zoom.png" "$work/flight.png" "double-click" || { echo "FAIL: the double-click did not come closer"; failed=1; }
echo "screenshots: ${shot%.png}-{top,drag,wheel,zoom,flight}.png"
[ "$failed" -eq 0 ] && echo "PASS: the top view follows the drag, the wheel, the zoom tool and the double-click"
exit "$failed"

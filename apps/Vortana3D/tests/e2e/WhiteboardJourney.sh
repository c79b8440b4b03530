#!/usr/bin/env bash
# The whiteboard left through another tool, in the touch interface
# (1280x1024 screen, window manager running): the advanced tools (243),
# the whiteboard (248), a stroke dragged on it, then the move tool (239),
# the tool the touch interface starts with.
#
# Checks:
#  - with the whiteboard open its window (5000) is shown in the view's place;
#  - the board's own buttons (250 to 256), the pen's combo (281) and colour
#    button (280) and the drawing tools (244 to 248) are on screen with no
#    other widget over any of them (the widget map's rectangles);
#  - a stroke dragged across the board's middle shows: at least 6 of 7
#    points along the line are the pen's colour (the default line colour,
#    red) in the capture after the drag, and none was red before it. The
#    board is found by its place (the control's own surface bears the same
#    id), so the drag lands on it and not on the column; the same for a
#    stroke on the board opened again after leaving it;
#  - after the move tool the console's top row under the location labels
#    (the home and pause buttons and the speed scale: the band of 50 px
#    under label 269, from the window's left to the view) is as it was
#    before the whiteboard: at most MAX_CHANGED of its pixels differ from
#    the start's capture. The whiteboard's own pause picture (a play button
#    with a pen) left there fails this;
#  - opened again, the whiteboard closes from its own button (248): its
#    window is gone from the screen and the view (5001) is back.
#
# Usage: WhiteboardJourney.sh BUILD_DIR SHOT.png (SHOT: after leaving;
# SHOT-open.png: the board open; SHOT-closed.png: closed by its button);
# exit 77 (skipped) without xvfb-run,
# xdotool, openbox or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
touch_ui="${TOUCH:-1}"
max_changed="${MAX_CHANGED:-0.01}"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop

j_demo_home vortana3d-whiteboard "$build" "$shot" "$touch_ui"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM
work="$1"
main="Vortana 3D - Dravenna"
j_start "$2"
j_window "$main" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 6
j_widget name=5001 "$main" || exit 1
vx=$WX
view="$WX $WY"
# The board (5000, as the control's own surface is named too) is the one
# laid over the view's place.
board_shown() {
  awk -F'\t' -v view="$view" '$4 == "5000" && ($6 " " $7) == view { found = 1 } END { exit found ? 0 : 1 }' "$JOURNEY_MAP"
}
j_widget name=269 "$main" || { echo "FAIL: no location label 269"; exit 1; }
echo "$((vx - 4 - WX + 4))x50+$((WX - 4))+$((WY + WH + 15))" >"$work/band"
j_shot "$work/start.png"
j_click_widget name=243 "$main" || { echo "FAIL: no advanced tools button"; exit 1; }
sleep 1
j_click_widget name=248 "$main" || { echo "FAIL: no whiteboard button"; exit 1; }
sleep 2
board_shown || { echo "FAIL: the whiteboard did not open"; exit 1; }
# The board's buttons, the drawing tools and the pen's combo and colour,
# each with what lies over it.
for id in 250 251 252 253 254 255 256 280 281 244 245 246 247 248 273; do
  j_widget "name=$id" "$main" 0 2>/dev/null || continue
  echo "$id $WX $WY $WW $WH" >>"$work/board-widgets"
  j_widgets_over "$id" "$main" | sed "s/^/$id under /" >>"$work/board-covered" || true
done
j_shot "$work/before-stroke.png"
# The stroke goes across the board's middle, well inside it.
read -r vx vy vw vh <<<"$(awk -F'\t' -v view="$view" '$4 == "5000" && ($6 " " $7) == view { print $6, $7, $8, $9; exit }' "$JOURNEY_MAP")"
echo "$((vx + vw / 4)) $((vy + vh / 3)) $((vx + 3 * vw / 4)) $((vy + 2 * vh / 3))" >"$work/stroke"
read -r x1 y1 x2 y2 <"$work/stroke"
j_drag "$x1" "$y1" "$x2" "$y2" 1 20 800
sleep 1
j_shot "$work/open.png"
cp "$JOURNEY_MAP" "$work/open-widgets.tsv"
j_click_widget name=239 "$main" || { echo "FAIL: no move tool"; exit 1; }
sleep 2
j_shot "$work/left.png"
j_click_widget name=243 "$main" || { echo "FAIL: no advanced tools button"; exit 1; }
sleep 1
j_click_widget name=248 "$main" || { echo "FAIL: no whiteboard button"; exit 1; }
sleep 2
board_shown || { echo "FAIL: the whiteboard did not open again"; exit 1; }
# A stroke on the board opened again, across the other diagonal.
j_shot "$work/before-stroke-again.png"
echo "$((vx + vw / 4)) $((vy + 2 * vh / 3)) $((vx + 3 * vw / 4)) $((vy + vh / 3))" >"$work/stroke-again"
read -r x1 y1 x2 y2 <"$work/stroke-again"
j_drag "$x1" "$y1" "$x2" "$y2" 1 20 800
sleep 1
j_shot "$work/open-again.png"
j_click_widget name=248 "$main" || { echo "FAIL: no whiteboard button over the open board"; exit 1; }
closed=0
for _ in 1 2 3 4 5 6 7 8; do
  sleep 1
  if ! board_shown && j_widget name=5001 "$main" 0 2>/dev/null; then closed=1; break; fi
done
j_shot "$work/closed.png"
if [ "$closed" -ne 1 ]; then
  echo "FAIL: the whiteboard's own button did not close it; on screen:"
  awk -F'\t' '$4 == "5000" || $4 == "5001" || $4 == "248"' "$JOURNEY_MAP"
  exit 1
fi
echo "the whiteboard's own button closed it"
SESSION
rc=0
journey_run 200 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" || rc=$?
[ -s "$work/left.png" ] && cp "$work/left.png" "$shot"
[ -s "$work/open.png" ] && cp "$work/open.png" "${shot%.png}-open.png"
[ -s "$work/closed.png" ] && cp "$work/closed.png" "${shot%.png}-closed.png"
if [ "$rc" -ne 0 ] || [ ! -s "$work/left.png" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"; exit 1
fi
failed=0
# The board's buttons in the clear: nothing of the surface over any of them.
if [ -s "$work/board-covered" ]; then
  echo "FAIL: widgets lie over the whiteboard's controls:"; cat "$work/board-covered"; failed=1
else
  echo "nothing over the whiteboard's controls ($(cut -d' ' -f1 "$work/board-widgets" | paste -sd' '))"
fi
for id in 250 251 252 253 254 255 256; do
  grep -q "^$id " "$work/board-widgets" || { echo "FAIL: whiteboard button $id not on screen"; failed=1; }
done
# The stroke's pixels: points along the dragged line take the pen's colour
# (the default line colour, red) on the board, and were not red before it.
# stroke_shows LINE BEFORE AFTER: the drag's line (x1 y1 x2 y2) and the
# captures before and after it.
stroke_shows() {
  local x1 y1 x2 y2 red=0 was_red=0 i px py share before
  read -r x1 y1 x2 y2 <"$1"
  for i in 1 2 3 4 5 6 7; do
    px=$((x1 + (x2 - x1) * i / 8)) py=$((y1 + (y2 - y1) * i / 8))
    share="$(j_colour_share "$3" "5x5+$((px - 2))+$((py - 2))" '#ff0000' 20)"
    before="$(j_colour_share "$2" "5x5+$((px - 2))+$((py - 2))" '#ff0000' 20)"
    j_at_least "$share" 0.5 && red=$((red + 1))
    j_at_least "$before" 0.5 && was_red=$((was_red + 1))
  done
  echo "stroke from $x1,$y1 to $x2,$y2: $red of 7 points along it red on the board ($was_red before the drag)"
  [ "$red" -ge 6 ] && [ "$was_red" -eq 0 ]
}
stroke_shows "$work/stroke" "$work/before-stroke.png" "$work/open.png" ||
  { echo "FAIL: the dragged stroke does not show on the board"; failed=1; }
stroke_shows "$work/stroke-again" "$work/before-stroke-again.png" "$work/open-again.png" ||
  { echo "FAIL: the stroke does not show on the board opened again"; failed=1; }
band="$(cat "$work/band")"
changed="$(j_changed_share "$work/start.png" "$work/left.png" "$band")"
echo "console band $band changed over $changed from the start (at most $max_changed)"
j_at_most "$changed" "$max_changed" || { echo "FAIL: the console kept something of the whiteboard"; failed=1; }
echo "screenshots: $shot, ${shot%.png}-open.png"
[ "$failed" -eq 0 ] && echo "PASS: the board's controls lie clear, a dragged stroke shows on it, leaving it by another tool leaves the console as it was, and its own button closes it"
exit "$failed"

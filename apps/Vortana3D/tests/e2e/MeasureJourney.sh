#!/usr/bin/env bash
# A distance measured as a user measures it, on the demo territory with a
# window manager running, in the touch interface (UI=touch: the advanced
# tools of the touch column, whose first tool, "Misurazione della distanza
# tra due punti", is then chosen) or in the editing interface (UI=editing:
# "Attiva l'editazione in 3D", then "Edita archi"): two presses on the
# terrain, well apart, each held a second (a point is taken where a press
# rests).
#
# Checks:
#  - the tools are where the user can press them: the distance tool (244)
#    or the editing buttons (230, 232) have no other widget over them, and
#    in the touch interface none of the five drawing tools has;
#  - the readout (the measuring text 273) says "Distanza = ... m" (touch)
#    or "...°: Lungh. = ... m" (editing), lies wholly inside the program's
#    window, has no other widget over it (the widget map's rectangles, less
#    its ancestors), and its line of text is not cut: the label is at
#    least as wide and as tall as its text needs in its own font (the
#    widget map's "text size" of the label);
#  - its pixels: the label's rectangle of the capture holds the light text
#    on the dark panel (at least MIN_TEXT of its pixels light);
#  - the distance read is within 1 % of the distance between the two
#    points whose coordinates the program writes into the editing theme's
#    line file ("EditingVortana3D.gra", the line it draws between them).
#
# WINDOW (default: the program's own size) resizes the window before the
# tools are chosen, e.g. 1100x900.
#
# Usage: MeasureJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped) without
# xvfb-run, xdotool, openbox or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
ui="${UI:-touch}"
window="${WINDOW:-}"
min_text="${MIN_TEXT:-0.02}"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop

touch_ui=0
[ "$ui" = touch ] && touch_ui=1
j_demo_home "vortana3d-measure-$ui" "$build" "$shot" "$touch_ui"
[ "$ui" = editing ] && printf 'InterfaceEditing=1\n' >>"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM UI WINDOW
work="$1"
ui="$3"
main="Vortana 3D - Dravenna"
j_start "$2"
j_window "$main" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
if [ -n "$4" ]; then
  xdotool windowsize --sync "$WIN" "${4%x*}" "${4#*x}" || true
  sleep 3
fi
j_window "$main" 5 || exit 1
echo "$X $Y $WIDTH $HEIGHT" >"$work/window"
sleep 2
if [ "$ui" = touch ]; then
  j_click_widget name=243 "$main" || exit 1
  sleep 1
  tools="244 245 246 247 248"
  # The advanced tools start with the distance; a click on it keeps it.
  j_click_widget name=244 "$main" || exit 1
else
  j_click_widget name=230 "$main" || exit 1
  sleep 1
  tools="230 231 232 233"
  j_click_widget name=232 "$main" || exit 1
fi
sleep 1
for id in $tools; do
  j_widget "name=$id" "$main" 5 || { echo "FAIL: tool $id not on screen"; exit 1; }
  echo "$id $WX $WY $WW $WH" >>"$work/tools"
  j_widgets_over "$id" "$main" | sed "s/^/$id /" >>"$work/tools-covered"
done
j_widget name=5001 "$main" || exit 1
vx=$WX vy=$WY vw=$WW vh=$WH
for p in "$((vx + vw / 3)) $((vy + vh * 2 / 3))" "$((vx + vw * 2 / 3)) $((vy + vh * 3 / 4))"; do
  read -r px py <<<"$p"
  # The point is taken where the press rests (half a second without moving).
  j_hold "$px" "$py" 1000
  sleep 1.5
done
sleep 2
j_widget name=273 "$main" 5 || { echo "FAIL: no measuring text on screen"; exit 1; }
awk -F'\t' -v t="$main" '$2 == t && $4 == "273" { print $5; exit }' "$JOURNEY_MAP" >"$work/readout"
echo "$WX $WY $WW $WH" >"$work/readout-box"
j_widgets_over 273 "$main" >"$work/readout-covered" || true
j_shot "$work/shot.png"
# What the label's text needs in its own font, from the program itself.
grep -F $'\t273\t' "$JOURNEY_MAP" | head -1 >"$work/readout-line"
# The place the measure lies in: the municipality, province and region
# values beside the editing tools.
if [ "$ui" = editing ]; then
  for id in 267 268 269; do
    awk -F'\t' -v t="$main" -v id="$id" '$2 == t && $4 == id { print id "\t" $0; exit }' "$JOURNEY_MAP" >>"$work/places"
  done
fi
SESSION
rc=0
journey_run 200 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" "$ui" "$window" || rc=$?
[ -s "$work/shot.png" ] && cp "$work/shot.png" "$shot"
if [ "$rc" -ne 0 ] || [ ! -s "$work/readout-box" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"; exit 1
fi

failed=0
read -r wx wy ww wh <"$work/window"
read -r rx ry rw rh <"$work/readout-box"
readout="$(cat "$work/readout")"
echo "window ${ww}x${wh} at $wx,$wy; readout \"$readout\" in ${rw}x${rh} at $rx,$ry"
if [ -s "$work/tools-covered" ]; then
  echo "FAIL: widgets over the tools:"; cat "$work/tools-covered"; failed=1
else
  echo "no widget over the tools ($(cut -d' ' -f1 "$work/tools" | paste -sd' '))"
fi
if [ "$rx" -ge "$wx" ] && [ "$ry" -ge "$wy" ] && [ $((rx + rw)) -le $((wx + ww)) ] && [ $((ry + rh)) -le $((wy + wh)) ]; then
  echo "the readout lies inside the window"
else
  echo "FAIL: the readout reaches out of the window"; failed=1
fi
if [ -s "$work/readout-covered" ]; then
  echo "FAIL: widgets over the readout:"; cat "$work/readout-covered"; failed=1
else
  echo "no widget over the readout"
fi
# The label's text size in its font (the map's columns 14 and 15).
read -r need_w need_h < <(awk -F'\t' '{ print $14, $15 }' "$work/readout-line")
echo "the readout's text needs ${need_w}x${need_h} px"
if [ -n "$need_w" ] && [ "$need_w" -le "$rw" ] && [ "$need_h" -le "$rh" ]; then
  echo "the readout's text is whole"
else
  echo "FAIL: the readout's text is cut"; failed=1
fi
light="$(j_colour_share "$work/shot.png" "${rw}x${rh}+${rx}+${ry}" '#ffffff' 30)"
echo "light text pixels: $light of the readout's box (needs >= $min_text)"
j_at_least "$light" "$min_text" || { echo "FAIL: no text shows in the readout's box"; failed=1; }

if [ "$ui" = editing ]; then
  # Each place value is shown whole: its text unchanged (no ellipsis) and
  # no wider than its label in the font it is drawn in (map columns 14, 15
  # of the value's own line, after the id put in front of it).
  if [ ! -s "$work/places" ]; then
    echo "FAIL: no place values in the widget map"; failed=1
  fi
  while IFS=$'\t' read -r id line; do
    text="$(printf '%s' "$line" | awk -F'\t' '{ print $5 }')"
    box_w="$(printf '%s' "$line" | awk -F'\t' '{ print $8 }')"
    need_w="$(printf '%s' "$line" | awk -F'\t' '{ print $14 }')"
    echo "place value $id \"$text\": needs $need_w px of $box_w"
    if [[ "$text" == *…* ]] || [ -z "$need_w" ] || [ "$need_w" -gt "$box_w" ]; then
      echo "FAIL: the place value $id is cut"; failed=1
    fi
  done <"$work/places"
fi

case "$ui" in
  touch) pattern='^Distanza = ([0-9.,]+) (m|km)$' ;;
  *) pattern='Lungh\. = ([0-9.,]+) (m|km)$' ;;
esac
if [[ "$readout" =~ $pattern ]]; then
  number="${BASH_REMATCH[1]}" unit="${BASH_REMATCH[2]}"
  # Italian figures: "." groups thousands, "," is the decimal point.
  shown="$(tr -d . <<<"$number" | tr , .)"
  [ "$unit" = km ] && shown="$(awk -v v="$shown" 'BEGIN { printf "%.3f", v * 1000 }')"
else
  echo "FAIL: the readout does not say a distance"; failed=1; shown=""
fi
gra="$(find "$VORTANA3D_HOME" -name EditingVortana3D.gra | head -1)"
if [ -n "$gra" ] && [ -n "$shown" ]; then
  true_distance="$(awk 'BEGIN { n = 0 } NF == 3 && $1 ~ /^-?[0-9]/ { x[n] = $1; y[n] = $2; n++ }
    END { if (n >= 2) printf "%.3f", sqrt((x[1] - x[0]) ^ 2 + (y[1] - y[0]) ^ 2) }' "$gra")"
  echo "points in $gra: $(grep -E '^-?[0-9]' "$gra" | paste -sd' ')"
  echo "distance between them $true_distance m, read $shown m"
  awk -v a="$shown" -v b="$true_distance" 'BEGIN { exit (b > 1 && (a - b) ^ 2 <= (0.01 * b) ^ 2) ? 0 : 1 }' ||
    { echo "FAIL: the readout is not within 1% of the points' distance"; failed=1; }
else
  echo "FAIL: no line file of the two points"; failed=1
fi
echo "screenshot: $shot"
[ "$failed" -eq 0 ] && echo "PASS: the $ui measure readout shows the distance in sight"
exit "$failed"

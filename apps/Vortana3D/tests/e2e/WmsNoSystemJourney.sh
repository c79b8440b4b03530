#!/usr/bin/env bash
# A saved overlay project whose map-service layer no coordinate system fits,
# opened as a user opens it, in the normal interface with a window manager.
# A WMS server on 127.0.0.1 (a Python script written here) offers its layer
# "isola" only in EPSG:3857, which the program cannot convert the
# territory's EPSG:32632 to, and would answer any GetMap with opaque red.
# The program's data folder holds, as a session of it saves them, the
# overlay project "Vector" with one theme, "Isola WMS", connected to that
# layer (made before the program starts: the map chooser refuses such a
# layer, so only a saved project, or a service changed since, leads here).
#
#  1. the program starts on the demo territory with the vector panel open;
#  2. the box of "Isola WMS" in the panel's tree is clicked: the viewers ask
#     the map control for their tiles, from their loading threads;
#  3. a message box appears (SHOT): its text is captured, then it is
#     closed with Return;
#  4. the box is clicked twice more (off, on): the tiles are drawn again.
#
# Checks: the message box came within 40 s, lies wholly on the screen, names
# the layer ("Isola WMS"), the service's address, the territory's system and
# the one offered, and shows its whole text (its label is as large as the
# text needs, within 2 px of width); after it was closed and the layer
# drawn again, no second box showed within 12 s (told once a session); the server saw
# GetCapabilities and no GetMap; the middle of the 3D view shows no red.
#
# Usage: WmsNoSystemJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped) without
# xvfb-run, xdotool, openbox, python3 or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop python3

j_demo_home vortana3d-wmsnosystem "$build" "$shot" 0
printf '[Settings]\nVectorOpen=1\nInterfaceTouch=0\n' >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

j_wms_server --srs EPSG:3857 || exit 1

# The saved overlay project: the map control's project file and the
# panel's record of the theme.
vector="$VORTANA3D_HOME/data/Vortana3Dplugin/Vector"
mkdir -p "$vector"
printf '%s\n' "VORTANA3D VECTOR PROJECT 1" \
  "THEME_NEW |VECTOR_THEME_1| 1 |Isola WMS#Isola|" \
  "WMS_CONNECT |VECTOR_THEME_1| |$url| |isola| |default| EPSG:32632" \
  "THEME_SHOW |VECTOR_THEME_1| OFF" >"$vector/vector.qzp"
printf '%s\n' "[Layer]" "Path=$url" "FeatureType=0" "Title=Isola WMS" "Description=Isola" \
  "LabelAttrib=isola" "LinkAttrib=default" >"$vector/VECTOR_THEME_1.lay"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM
work="$1"
main="Vortana 3D - Dravenna"
# The shown message boxes of the widget map: "TITLE<tab>X Y W H NEED_W
# NEED_H<tab>TEXT" of each text label 6005.
boxes() {
  [ -s "${JOURNEY_MAP:-}" ] || return 0
  awk -F'\t' '$4 == "6005" && $3 != "item" { print $2 "\t" $6 " " $7 " " $8 " " $9 " " $14 " " $15 "\t" $5 }' \
    "$JOURNEY_MAP"
}
j_start "$2"
j_window "$main" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 3
j_widget name=5001 "$main" || exit 1
echo "$WX $WY $WW $WH" >"$work/view"
j_widget "item=Isola WMS" "$main" 20 || { echo "FAIL: the saved theme is not in the vector panel's tree"; exit 1; }
bx=$((WX + 8)) by=$WCY
j_click "$bx" "$by"
for _ in $(seq 1 160); do
  [ -n "$(boxes)" ] && break
  sleep 0.25
done
boxes >"$work/first-box"
[ -s "$work/first-box" ] || { echo "no message box within 40 s"; j_shot "$work/shot.png"; exit 0; }
sleep 1
j_shot "$work/shot.png"
IFS=$'\t' read -r title _ _ <"$work/first-box"
j_dialog "$title" 5 || true
j_keys Return
for _ in $(seq 1 40); do
  [ -z "$(boxes)" ] && break
  sleep 0.25
done
boxes >"$work/still-open"
sleep 2
# Off and on again: the viewers draw the layer's tiles anew.
j_click "$bx" "$by"
sleep 3
j_click "$bx" "$by"
: >"$work/second-box"
for _ in $(seq 1 48); do
  boxes >"$work/second-box"
  [ -s "$work/second-box" ] && break
  sleep 0.25
done
j_shot "$work/after.png"
SESSION
rc=0
journey_run 220 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" || rc=$?
for f in shot: after:-after; do
  [ -s "$work/${f%%:*}.png" ] && cp "$work/${f%%:*}.png" "${shot%.png}${f#*:}.png"
done
if [ "$rc" -ne 0 ] || [ ! -e "$work/first-box" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"; exit 1
fi

failed=0
if [ ! -s "$work/first-box" ]; then
  echo "FAIL: no message box told why the layer shows nothing"; failed=1
else
  IFS=$'\t' read -r title geometry text <"$work/first-box"
  read -r x y w h need_w need_h <<<"$geometry"
  echo "message box \"$title\": label ${w}x${h}+${x}+${y} (its text needs ${need_w}x${need_h}): $text"
  for part in '"Isola WMS"' "$url" "EPSG:32632" "EPSG:3857" "non viene mostrato"; do
    case "$text" in
      *"$part"*) ;;
      *) echo "FAIL: the message does not say $part"; failed=1 ;;
    esac
  done
  if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + w)) -gt 1280 ] || [ $((y + h)) -gt 1024 ]; then
    echo "FAIL: the message box lies off the screen"; failed=1
  fi
  # The box lays its lines out by their advance; the label's own measure
  # takes the glyphs' bounding boxes, a pixel or two wider at most.
  if [ $((w + 2)) -lt "$need_w" ] || [ "$h" -lt "$need_h" ]; then
    echo "FAIL: the message's text is cut"; failed=1
  fi
fi
if [ -s "$work/still-open" ]; then
  echo "FAIL: Return did not close the message box"; failed=1
fi
if [ -s "$work/second-box" ]; then
  echo "FAIL: a second message box came when the layer was drawn again: $(cut -f3 "$work/second-box")"; failed=1
fi
gets="$(grep -ci 'REQUEST=GetCapabilities' "$work/requests.log" || true)"
maps="$(grep -ci 'REQUEST=GetMap' "$work/requests.log" || true)"
echo "requests: $gets GetCapabilities, $maps GetMap"
if [ "$gets" -lt 1 ] || [ "$maps" -ne 0 ]; then
  echo "FAIL: the service was not judged by its capabilities alone"; failed=1
fi
if [ -s "$work/after.png" ]; then
  read -r vx vy vw vh <"$work/view"
  square="120x120+$((vx + vw / 2 - 60))+$((vy + vh / 2 - 20))"
  red="$(convert "$work/after.png" -crop "$square" +repage -fx '(r>0.6 && g<0.35 && b<0.35) ? 1 : 0' \
    -format '%[fx:mean]' info:)"
  echo "3D view square $square: red share $red (needs < 0.05)"
  j_at_most "$red" 0.05 || { echo "FAIL: red on the terrain"; failed=1; }
fi
echo "screenshots: $shot ${shot%.png}-after.png"
[ "$failed" -eq 0 ] && echo "PASS: the saved layer that no system fits is told once, in full, and draws nothing"
exit "$failed"

#!/usr/bin/env bash
# The desktop program in the touch interface ("InterfaceTouch=1" in the
# control's profile) on the demo territory under a virtual X server of the
# size SCREEN (default 1280x1024x24), as ProgramShowsTerrain.sh starts it.
# Once the terrain shows, the whole screen is captured and the left column is
# judged against the window's client size (xwininfo; no window manager, so
# the window is its client area):
#
# - window: on a screen with room for it the window is at least as tall as
#   the touch column needs (740); on a shorter screen it fills the screen's
#   height and no more (the program keeps its window on the screen);
# - console: the direction disc of the console (rows 46-117 of picture 344)
#   and the two outer thirds of the speed panel's shown row (picture 342,
#   rows 75-123, left of and right of its level bars) are, pixel for pixel,
#   what the resource tool drew (at most 2% of them off by more than 6%):
#   a location label over them would put its text there;
# - labels: on a client at least 740 tall the green top edge of the labels'
#   frame is drawn under the tool buttons and the caption "Comune:" has text
#   pixels in its row; from 674 the same holds for the three rows of caption
#   and value right above the console's frame; on a shorter client the band
#   between the tool buttons and the console's frame holds neither (the
#   labels are out of sight rather than over the console).
#
# With SWITCH=1 the program starts in the normal interface (its window
# 616 tall) and the touch interface is chosen from the surface's menu while
# it runs; the window then grows as it would have opened.
#
# Usage: ProgramTouchLayout.sh BUILD_DIR SHOT.png; exit 77 (skipped) when
# xvfb-run or ImageMagick is missing.
set -euo pipefail
PATH="$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/xvfb:$PATH"
build="$1"
shot="$2"
settle="${SETTLE:-30}"
screen="${SCREEN:-1280x1024x24}"
switch="${SWITCH:-0}"
tools=(Xvfb xauth import convert compare xwininfo)
[ "$switch" = 1 ] && tools+=(xdotool)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
resources="$build/plugin/plugin_resources"
for picture in 344 342; do
  [ -s "$resources/bitmap_$picture.bmp" ] || { echo "FAIL: no picture $picture in $resources"; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/vortana3d-touch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export VORTANA3D_HOME="$work/home"
export XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$VORTANA3D_HOME/profile" "$XDG_RUNTIME_DIR" "$(dirname "$shot")"
chmod 700 "$XDG_RUNTIME_DIR"

cache="$(dirname "$shot")/demo-home"
VORTANA3D_HOME="$cache" "$build/tools/demoterritory/vortana3d-demo" --generate-only >"$work/generate.log" 2>&1
printf '%s' "$cache/data/DemoTerritory" >"$VORTANA3D_HOME/profile/DemoTerritory.where"
printf '[Vortana3D]\nPath=file://%s\n' "$VORTANA3D_HOME/profile/DemoTerritory.where" \
  >"$VORTANA3D_HOME/profile/Vortana3D.ini"
if [ "$switch" = 1 ]; then
  printf '[Settings]\nInterfaceTouch=0\n' >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"
else
  printf '[Settings]\nInterfaceTouch=1\n' >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"
fi

# The session keeps the last capture and the window's geometry beside it; it
# stops once the 3D view (right of the touch column) shows the terrain and
# its sea, which are coloured where the empty view and the wait window are
# grey.
cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
"$1" >"$2/program.log" 2>&1 &
program=$!
for ((waited = 0; waited < $3; waited += 2)); do
  sleep 2
  xwininfo -name "Vortana 3D - Dravenna" 2>/dev/null | grep -q IsViewable || continue
  ! xwininfo -name "Banner" 2>/dev/null | grep -q IsViewable || continue
  import -window root "png:$4.part" 2>/dev/null && mv -f "$4.part" "$4" || continue
  xwininfo -name "Vortana 3D - Dravenna" >"$2/window.txt" 2>/dev/null || continue
  "$5" "$4" "$2/window.txt" >"$2/share.txt" 2>/dev/null || continue
  awk '{ exit ($1 >= 0.5) ? 0 : 1 }' "$2/share.txt" || continue
  [ "$6" = 1 ] || break
  # Started in the normal interface: the touch interface is chosen from the
  # surface's menu (a right click on its bottom margin, third item).
  eval "$(xdotool search --name "Vortana 3D - Dravenna" getwindowgeometry --shell | head -n 5)"
  xdotool mousemove "$((X + WIDTH / 2))" "$((Y + HEIGHT - 4))" click 3
  sleep 1
  xdotool key Down Down Down Return
  sleep 3
  set -- "$1" "$2" "$3" "$4" "$5" 0
done
kill "$program" 2>/dev/null || true
for _ in 1 2 3 4 5; do kill -0 "$program" 2>/dev/null || break; sleep 1; done
kill -9 "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
SESSION
# The coloured share of the view region (HSL saturation above 25%) of a
# capture, the window's geometry given by xwininfo.
cat >"$work/view-share.sh" <<'SHARE'
#!/usr/bin/env bash
value() { awk -F: -v k="$1" '$1 ~ k { gsub(/ /, "", $2); print $2; exit }' "$2"; }
x0="$(value 'Absolute upper-left X' "$2")"; y0="$(value 'Absolute upper-left Y' "$2")"
w="$(value '^ *Width' "$2")"; h="$(value '^ *Height' "$2")"
convert "$1" -crop "$((w - 318))x$((h - 67))+$((x0 + 309))+$((y0 + 58))" +repage -colorspace HSL -channel G \
  -separate +channel -threshold 25% -format '%[fx:mean]' info:
SHARE
chmod +x "$work/view-share.sh"
chmod +x "$work/session.sh"
rm -f "$shot"
timeout $((settle + 20)) xvfb-run -a -s "-screen 0 $screen" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" "$work/view-share.sh" "$switch" || true

if [ ! -s "$shot" ] || [ ! -s "$work/window.txt" ]; then
  echo "FAIL: no screenshot taken"; cat "$work/program.log"; exit 1
fi
# The checks judge a capture with the project shown (the wait window gone).
coloured="$("$work/view-share.sh" "$shot" "$work/window.txt")"
if ! awk -v c="$coloured" 'BEGIN { exit (c >= 0.5) ? 0 : 1 }'; then
  echo "FAIL: the terrain did not show within $settle s (coloured share of the view $coloured)"
  cat "$work/program.log"; exit 1
fi
value() { awk -F: -v k="$1" '$1 ~ k { gsub(/ /, "", $2); print $2; exit }' "$work/window.txt"; }
x0="$(value 'Absolute upper-left X')"
y0="$(value 'Absolute upper-left Y')"
w="$(value '^ *Width')"
h="$(value '^ *Height')"
screen_h="${screen#*x}"
screen_h="${screen_h%%x*}"
echo "window client ${w}x${h} at ${x0},${y0} on a screen ${screen}; screenshot: $shot"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The window's height.
need=740
if [ "$screen_h" -ge "$need" ]; then
  [ "$h" -ge "$need" ] || fail "the window is $h tall on a screen with room for $need"
else
  [ "$h" -eq "$screen_h" ] || fail "the window is $h tall on a screen $screen_h tall"
fi

# Pixels of the screenshot at client (x, y), size WxH, against a picture's
# part; prints how many differ by more than 6%.
differing() {  # x y width height picture px py
  convert "$shot" -crop "$3x$4+$((x0 + $1))+$((y0 + $2))" +repage "$work/got.png"
  convert "$resources/bitmap_$5.bmp" -crop "$3x$4+$6+$7" +repage "$work/want.png"
  compare -metric AE -fuzz 6% "$work/got.png" "$work/want.png" null: 2>&1 || true
}
check_part() {  # name x y width height picture px py
  local off; off="$(differing "$2" "$3" "$4" "$5" "$6" "$7" "$8")"
  off="${off%% *}"
  local allowed=$(($4 * $5 / 50))
  echo "$1: $off of $(($4 * $5)) pixels differ from picture $6 (at most $allowed)"
  awk -v o="$off" -v a="$allowed" 'BEGIN { exit (o + 0 <= a) ? 0 : 1 }' || fail "$1 is covered"
}
console_top=$((h - 329))
speed_top=$((h - 408))
check_part "console disc" 17 $((console_top + 46)) 135 72 344 0 46
check_part "speed row, left" $((147 + 5)) $((speed_top + 75)) 42 49 342 5 75
check_part "speed row, right" $((147 + 106)) $((speed_top + 75)) 44 49 342 106 75

# Pixels of a client band that are far (20%) from the column's dark grey.
not_dark() {  # x y width height
  convert "$shot" -crop "$3x$4+$((x0 + $1))+$((y0 + $2))" +repage -fuzz 20% -fill black -opaque '#242424' \
    -fill white +opaque black -format '%[fx:mean*w*h]' info:
}
green() {  # x y width height
  convert "$shot" -crop "$3x$4+$((x0 + $1))+$((y0 + $2))" +repage -fuzz 12% -fill white -opaque 'rgb(174,202,4)' \
    -fill black +opaque white -format '%[fx:mean*w*h]' info:
}
# Where the labels are: under the tool buttons from a client 740 tall, in
# three rows right above the console's frame from 674, else out of sight.
if [ "$h" -ge 674 ]; then
  if [ "$h" -ge "$need" ]; then first=259 caption_w=280; else first=$((h - 418)) caption_w=90; fi
  frame="$(green 40 $((first - 10)) 240 5)"
  caption="$(not_dark 17 "$first" "$caption_w" 18)"
  echo "labels from y $first: $frame green pixels on the frame's top edge, $caption text pixels in the caption"
  awk -v g="$frame" 'BEGIN { exit (g >= 400) ? 0 : 1 }' || fail "the labels' frame is not drawn"
  awk -v t="$caption" 'BEGIN { exit (t >= 20) ? 0 : 1 }' || fail "the caption \"Comune:\" is not shown"
else
  band_h=$((h - 344 - 4 - 246))
  if [ "$band_h" -gt 0 ]; then
    frame="$(green 12 246 292 "$band_h")"
    text="$(not_dark 12 246 292 "$band_h")"
    echo "band between the tool buttons and the console: $frame green, $text bright pixels"
    awk -v g="$frame" -v t="$text" 'BEGIN { exit (g < 20 && t < 20) ? 0 : 1 }' ||
      fail "something is drawn between the tool buttons and the console"
  fi
fi
if [ "$failed" -ne 0 ]; then cat "$work/program.log"; exit 1; fi
echo "PASS: the touch column's labels and console do not overlap"

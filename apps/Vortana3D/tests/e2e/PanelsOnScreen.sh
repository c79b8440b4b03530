#!/usr/bin/env bash
# The panels of the real program on the demo territory: the vector panel's
# catalogue opened the way a user opens it, and the overview.
# The program starts with the vector panel closed; once the terrain shows, a
# click on the panel's button (top right of the 3D view) opens it, and the
# screen is captured a few seconds later (SHOT). Then the screen is captured
# again until the overview shows its picture (SHOT with "-overview").
#
# Pixel checks:
# - on the part of the first capture where the catalogue's tree lies (below
#   the panel's buttons, at the window's right edge): the tree paints its
#   dark grey background (83,83,83) over at least MIN_GREY of that part, and
#   its labels ("Visualizzazione dati", "Modello 3D di base") give at least
#   MIN_LIGHT light pixels there. A tree that never paints leaves that part
#   as it was (the 3D view's blue, or black);
# - on the overview (the window's bottom right corner) once its sea's blue
#   (28,90,165) covers half of it: the observer's marker (red and dark grey
#   on a transparent ground) leaves at most MAX_BLACK pure black pixels. A
#   marker drawn without its transparency sits on a black square of about
#   860 pixels.
#
# Usage: PanelsOnScreen.sh BUILD_DIR [SHOT.png]; exit 77 (skipped) when
# xvfb-run, xdotool or ImageMagick is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
shot="${2:-$build/apps/Vortana3D/e2e/panels.png}"
settle="${SETTLE:-40}"
min_grey="${MIN_GREY:-0.6}"
min_light="${MIN_LIGHT:-100}"
max_black="${MAX_BLACK:-40}"
overview_shot="${shot%.png}-overview.png"
e2e_need xvfb-run import convert xwininfo xdotool

e2e_fresh_home vortana3d-catalogue
mkdir -p "$(dirname "$shot")"

cache="$(dirname "$shot")/demo-home"
e2e_demo_profile "$build" "$cache"
# The panel starts closed: it is opened by the click.
printf '[Settings]\nVectorOpen=0\n' >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
# session.sh PROGRAM WORK SETTLE SHOT OVERVIEW_SHOT
"$1" >"$2/program.log" 2>&1 &
program=$!
title="Vortana 3D - Dravenna"
. "$E2E_SESSION"
wait_for_terrain "$program" "$3" "$2/before.png" 0.05 || true
# The window's place and size; the panel's button sits 30 px left of the
# window's right edge, 38 px below its top (the caption strip's right end).
eval "$(xdotool search --name "$title" getwindowgeometry --shell | head -n 5)"
echo "$X $Y $WIDTH $HEIGHT" >"$2/geometry"
xdotool mousemove "$((X + WIDTH - 30))" "$((Y + 38))" click 1
sleep 4
import -window root "png:$4" 2>/dev/null || true
# The overview's picture comes some seconds after the terrain.
part="156x132+$((X + WIDTH - 165))+$((Y + HEIGHT - 146))"
for _ in $(seq 1 15); do
  import -window root "png:$5" 2>/dev/null || { sleep 2; continue; }
  sea="$(convert "$5" -crop "$part" +repage -fill white +opaque '#1C5AA5' -fill black -opaque '#1C5AA5' -negate \
    -format '%[fx:mean]' info:)" || sea=0
  awk -v s="$sea" 'BEGIN { exit (s >= 0.5) ? 0 : 1 }' && break
  sleep 2
done
stop_program "$program"
SESSION
chmod +x "$work/session.sh"
rm -f "$shot" "$overview_shot"
timeout $((settle + 80)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" "$overview_shot" || true

if [ ! -s "$shot" ] || [ ! -s "$work/geometry" ]; then
  echo "FAIL: no screenshot taken"; cat "$work/program.log"; exit 1
fi
read -r x y width height <"$work/geometry"
# The tree's part: 205 x 195 px from 220 px left of the window's right edge,
# 105 px below its top.
part="205x195+$((x + width - 220))+$((y + 105))"
grey="$(convert "$shot" -crop "$part" +repage -fill white +opaque '#535353' -fill black -opaque '#535353' -negate \
  -format '%[fx:mean]' info:)"
light="$(convert "$shot" -crop "$part" +repage -colorspace Gray -threshold 78% -format '%[fx:round(mean*w*h)]' info:)"
echo "catalogue part $part: grey share $grey (needs >= $min_grey), light pixels $light (needs >= $min_light); screenshot: $shot"
if awk -v g="$grey" -v mg="$min_grey" -v l="$light" -v ml="$min_light" 'BEGIN { exit (g >= mg && l >= ml) ? 0 : 1 }'; then
  echo "PASS: the catalogue's tree paints in the vector panel"
else
  echo "FAIL: the vector panel's catalogue does not paint"; cat "$work/program.log"; exit 1
fi

if [ ! -s "$overview_shot" ]; then
  echo "FAIL: no capture of the overview"; cat "$work/program.log"; exit 1
fi
part="156x132+$((x + width - 165))+$((y + height - 146))"
sea="$(convert "$overview_shot" -crop "$part" +repage -fill white +opaque '#1C5AA5' -fill black -opaque '#1C5AA5' -negate \
  -format '%[fx:mean]' info:)"
black="$(convert "$overview_shot" -crop "$part" +repage -fill white +opaque '#000000' -fill black -opaque '#000000' -negate \
  -format '%[fx:round(mean*w*h)]' info:)"
echo "overview part $part: sea share $sea (needs >= 0.5), black pixels $black (at most $max_black); screenshot: $overview_shot"
if ! awk -v s="$sea" 'BEGIN { exit (s >= 0.5) ? 0 : 1 }'; then
  echo "FAIL: the overview shows no picture"; cat "$work/program.log"; exit 1
fi
if [ "$black" -le "$max_black" ]; then
  echo "PASS: the overview's marker is drawn with its transparency"
else
  echo "FAIL: the overview's marker sits on a black square"; exit 1
fi

#!/usr/bin/env bash
# The desktop program on the demo territory under a virtual X server: a home
# of its own with no control records (the program registers the controls of
# its build itself), "Path" naming the demo folder.
# The whole screen is captured every two seconds until the terrain shows or
# SETTLE seconds have passed; then the program is ended. The last capture is
# kept.
#
# Pixel check: the program's own windows (frame, splash, dialogs, empty
# viewer) are grey or black; the demo's terrain and sea are coloured. The
# test passes when at least MIN_COLOURED of the screen's pixels have an HSL
# saturation above 25%. The splash picture is coloured as well, so captures
# count only once the program's dialog is shown and the splash is gone.
#
# Usage: ProgramShowsTerrain.sh BUILD_DIR [SHOT.png]; exit 77 (skipped) when
# xvfb-run or ImageMagick is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
shot="${2:-$build/apps/Vortana3D/e2e/screen.png}"
settle="${SETTLE:-30}"
min_coloured="${MIN_COLOURED:-0.05}"
e2e_need Xvfb xauth import convert xwininfo

e2e_fresh_home vortana3d-e2e
mkdir -p "$(dirname "$shot")"

# The territory is made once beside the screenshot (made again only when the
# generator changes) and read there: its 20 000 files are not copied.
cache="$(dirname "$shot")/demo-home"
e2e_demo_profile "$build" "$cache"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
"$1" >"$2/program.log" 2>&1 &
program=$!
for ((waited = 0; waited < $3; waited += 2)); do
  sleep 2
  # Only the program's own dialog counts: the splash picture is coloured too.
  xwininfo -name "Vortana 3D - Dravenna" 2>/dev/null | grep -q IsViewable || continue
  ! xwininfo -name "Banner" 2>/dev/null | grep -q IsViewable || continue
  import -window root "png:$4.part" 2>/dev/null && mv -f "$4.part" "$4" || continue
  share="$(convert "$4" -colorspace HSL -channel G -separate +channel -threshold 25% -format '%[fx:mean]' info:)" ||
    continue
  awk -v c="$share" -v m="$5" 'BEGIN { exit (c >= m) ? 0 : 1 }' && break
done
kill "$program" 2>/dev/null || true
for _ in 1 2 3 4 5; do kill -0 "$program" 2>/dev/null || break; sleep 1; done
kill -9 "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
SESSION
chmod +x "$work/session.sh"
rm -f "$shot"
timeout $((settle + 20)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" "$min_coloured" || true

if [ ! -s "$shot" ]; then
  echo "FAIL: no screenshot taken"; cat "$work/program.log"; exit 1
fi
coloured="$(convert "$shot" -colorspace HSL -channel G -separate +channel -threshold 25% -format '%[fx:mean]' info:)"
echo "coloured share of the screen: $coloured (needs >= $min_coloured); screenshot: $shot"
if awk -v c="$coloured" -v m="$min_coloured" 'BEGIN { exit (c >= m) ? 0 : 1 }'; then
  echo "PASS: terrain is on screen"
else
  echo "FAIL: no terrain on screen"; cat "$work/program.log"; exit 1
fi

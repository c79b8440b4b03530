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
# With the terrain shown, the program (which has a display) has loaded the
# raster library's dialogs (libQzimageUi.so among its mapped files).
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
. "$E2E_SESSION"
wait_for_terrain "$program" "$3" "$4" "$5" || true
grep -o '[^/]*QzimageUi[^ ]*' "/proc/$program/maps" 2>/dev/null | sort -u >"$2/raster-ui" || true
stop_program "$program"
SESSION
chmod +x "$work/session.sh"
rm -f "$shot"
timeout $((settle + 20)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" "$min_coloured" || true

if [ ! -s "$shot" ]; then
  echo "FAIL: no screenshot taken"; cat "$work/program.log"; exit 1
fi
coloured="$(coloured_share "$shot")"
echo "coloured share of the screen: $coloured (needs >= $min_coloured); screenshot: $shot"
if awk -v c="$coloured" -v m="$min_coloured" 'BEGIN { exit (c >= m) ? 0 : 1 }'; then
  echo "PASS: terrain is on screen"
else
  echo "FAIL: no terrain on screen"; cat "$work/program.log"; exit 1
fi
if grep -qx 'libQzimageUi.so' "$work/raster-ui" 2>/dev/null; then
  echo "PASS: the raster library's dialogs are loaded"
else
  echo "FAIL: libQzimageUi.so is not loaded by the program"; cat "$work/program.log"; exit 1
fi

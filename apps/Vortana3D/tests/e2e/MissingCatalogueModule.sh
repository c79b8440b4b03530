#!/usr/bin/env bash
# The real program with the catalogue control's module (libPindra.so, which
# also holds the catalogue's window) missing at run time, as in an
# installation that lost the file: the program starts with a module list
# (VORTANA3D_MODULE_LIST) that is the build's own with that one entry
# pointing to a file that does not exist; the build tree is left alone.
# The program starts on the demo territory with the vector panel open; the
# panel's first button opens the overlay data dialog, "Aggiungi WMS..." the
# WMS chooser, and "Elenca i Layer del servizio WMS" is clicked there: a
# message box must say that the catalogue is not available (SHOT with
# "-message"); it is closed with Return and the chooser with Escape, and
# the screen is captured (SHOT).
#
# Checks: the program's output names the missing module; the chooser's box
# came, was answered and the chooser was still there after it; the program
# runs at the end; the terrain shows on the last capture: at least
# MIN_COLOURED pixels with an HSL saturation above 25 % (the program's own
# windows are grey or black, terrain and sea coloured).
#
# KEEP=1 keeps the work folder (program output, the start and any failed
# step captured) for a look.
#
# Usage: MissingCatalogueModule.sh BUILD_DIR [SHOT.png]; exit 77 (skipped)
# when xvfb-run, xdotool or ImageMagick is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
shot="${2:-$build/apps/Vortana3D/e2e/missing-catalogue.png}"
settle="${SETTLE:-40}"
min_coloured="${MIN_COLOURED:-40000}"
e2e_need xvfb-run import convert xwininfo xdotool
list="$build/apps/Vortana3D/Vortana3D.modules"
grep -q '/libPindra\.so$' "$list" || { echo "FAIL: $list does not name libPindra.so"; exit 1; }

e2e_fresh_home vortana3d-nocat
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$(dirname "$shot")"
sed "s#^.*/libPindra\.so\$#$work/gone/libPindra.so#" "$list" >"$work/modules"
export VORTANA3D_MODULE_LIST="$work/modules"

cache="$(dirname "$shot")/demo-home"
e2e_demo_profile "$build" "$cache"
printf '[Settings]\nVectorOpen=1\n' >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
# session.sh PROGRAM WORK SETTLE SHOT
"$1" >"$2/program.log" 2>&1 &
program=$!
work="$2"
title="Vortana 3D - Dravenna"
chooser="Seleziona un servizio WMS da caricare..."
overlay="Dati sovrapposti alla visualizzazione 3D..."
. "$E2E_SESSION"
click() { xdotool mousemove "$1" "$2" click 1; }
place "$title" x "$3" || finish
! xwininfo -name "Banner" 2>/dev/null | grep -q IsViewable || sleep 5
sleep 8
place "$title" x 5 || finish
import -window root "png:$work/started.png" 2>/dev/null || true
click "$((X + WIDTH - 209))" "$((Y + 76))"
place "$overlay" x 20 || { import -window root "png:$work/no-overlay.png"; finish; }
OX=$X OY=$Y
click "$((X + 410))" "$((Y + 77))"
place "$chooser" x 20 || finish
CX=$X CY=$Y CW=$WIDTH
sleep 2
# The listing button at the chooser's right edge.
click "$((CX + CW - 111))" "$((CY + 21))"
if message_box 30 "$title" "$chooser" "$overlay"; then
  sleep 1
  import -window root "png:${4%.png}-message.png" 2>/dev/null || true
  xdotool windowactivate --sync "$BOX" key Return 2>/dev/null || xdotool key Return
  echo box >>"$work/answered"
fi
sleep 2
if place "$chooser" x 5; then
  echo chooser >>"$work/answered"
  # Escape is the chooser's "Annulla".
  xdotool windowactivate --sync "$WINDOW" key Escape 2>/dev/null || xdotool key Escape
fi
sleep 5
import -window root "png:$4" 2>/dev/null || true
finish
SESSION
chmod +x "$work/session.sh"
message_shot="${shot%.png}-message.png"
rm -f "$shot" "$message_shot"
timeout $((settle + 120)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" || true

status=0
answered="$(tr '\n' ' ' <"$work/answered" 2>/dev/null || true)"
echo "message boxes: $(tr '\n' ';' <"$work/boxes" 2>/dev/null || true) answered: $answered; screenshots: $message_shot $shot"
grep "libPindra" "$work/program.log" | head -n 3 || true
grep -q "$work/gone/libPindra.so cannot be registered" "$work/program.log" ||
  { echo "FAIL: the program's output does not name the missing module"; status=1; }
for what in box chooser; do
  case " $answered " in *" $what "*) ;; *) echo "FAIL: step '$what' did not happen"; status=1 ;; esac
done
[ -s "$work/alive" ] || { echo "FAIL: the program did not survive"; status=1; }
if [ -s "$shot" ]; then
  coloured="$(coloured_pixels "$shot")"
  echo "coloured pixels: $coloured (needs >= $min_coloured)"
  [ "$coloured" -ge "$min_coloured" ] || { echo "FAIL: the terrain does not show"; status=1; }
else
  echo "FAIL: the screen was not captured"; status=1
fi
if [ "$status" -ne 0 ]; then tail -n 30 "$work/program.log"; exit 1; fi
echo "PASS: without the catalogue module the program runs, its panel and the WMS chooser answer and say why"

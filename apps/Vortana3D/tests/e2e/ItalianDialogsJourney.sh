#!/usr/bin/env bash
# Qt's own dialogs in Italian, as the user meets one: "Salva la vista
# corrente su file" clicked in the normal interface (or with TOUCH=1 in the
# touch one), with a window manager running, opens Qt's file dialog "Salva
# la vista 3D corrente sul file..."; the screen is captured (SHOT), the
# dialog answered with Escape.
#
# Checks:
#  - the dialog's own texts, read where they are shown (the widget map):
#    its file-name caption reads "Nome del file:", its buttons "Salva" and
#    "Annulla", its folder caption "Cerca in:"; none of Qt's English texts
#    ("File name:", "Save", "Cancel", "Look in:") is on screen;
#  - on the capture, the dialog's rectangle is Qt's grey dialog drawn over
#    the program (its strongly coloured share, HSL saturation above 25 %,
#    at most 0.05, where the 3D view under it is mostly coloured);
#  - Escape closes it and the program goes on (its window still there).
#
# Usage: ItalianDialogsJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped)
# without xvfb-run, xdotool, openbox or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
touch_ui="${TOUCH:-0}"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop

j_demo_home vortana3d-italian "$build" "$shot" "$touch_ui"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM
work="$1"
title="Salva la vista 3D corrente sul file..."
j_start "$2"
j_window "Vortana 3D - Dravenna" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 2
j_click_widget name=214 "Vortana 3D - Dravenna" || exit 1
j_dialog "$title" 15 || { echo "FAIL: no file dialog"; exit 1; }
echo "${WIDTH}x${HEIGHT}+${X}+${Y}" >"$work/dialog"
# The map lists the dialog once it has been laid out.
j_widget name=fileNameLabel "$title" 10 || exit 1
sleep 1
cp "$work/widgets.tsv" "$work/dialog-widgets.tsv"
j_shot "$work/shot.png"
j_keys Escape
j_gone "$title" 10 || { echo "FAIL: Escape did not close the file dialog"; exit 1; }
sleep 1
j_window "Vortana 3D - Dravenna" 5 && echo yes >"$work/alive"
SESSION
rc=0
journey_run 150 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" || rc=$?
[ -s "$work/shot.png" ] && cp "$work/shot.png" "$shot"
if [ "$rc" -ne 0 ] || [ ! -s "$work/dialog-widgets.tsv" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 20 "$work/program.log"; exit 1
fi
title="Salva la vista 3D corrente sul file..."
texts() { awk -F'\t' -v t="$title" '$2 == t { print $5 }' "$work/dialog-widgets.tsv"; }
failed=0
for want in "Nome del file:" "Salva" "Annulla" "Cerca in:"; do
  if texts | grep -qxF -- "$want"; then echo "shown: \"$want\""; else echo "FAIL: \"$want\" is not shown"; failed=1; fi
done
for english in "File name:" "Save" "Cancel" "Look in:"; do
  if texts | grep -qxF -- "$english"; then echo "FAIL: Qt's English \"$english\" is shown"; failed=1; fi
done
geometry="$(cat "$work/dialog")"
coloured="$(coloured_share "$work/shot.png" 2>/dev/null || true)"
dialog_coloured="$(convert "$work/shot.png" -crop "$geometry" +repage -colorspace HSL -channel G -separate +channel \
  -threshold 25% -format '%[fx:mean]' info:)"
echo "dialog $geometry: coloured share $dialog_coloured (at most 0.05); whole screen $coloured; screenshot: $shot"
j_at_most "$dialog_coloured" 0.05 || { echo "FAIL: the dialog is not drawn over the program"; failed=1; }
[ -s "$work/alive" ] || { echo "FAIL: the program's window went with the dialog"; failed=1; }
[ "$failed" -eq 0 ] && echo "PASS: Qt's file dialog speaks Italian"
exit "$failed"

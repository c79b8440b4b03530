# Sourced inside an X session by the end-to-end tests: the pixel check of
# the desktop program's screen.
#
# Pixel check: the program's own windows (frame, splash, dialogs, empty
# viewer) are grey or black; the demo's terrain and sea are coloured. A
# capture passes when at least MIN of the screen's pixels have an HSL
# saturation above 25%. The splash picture is coloured as well, so captures
# count only while the program's main dialog is viewable and the splash
# window ("Banner") is not.

# coloured_share PNG: the share of strongly coloured pixels, 0..1.
coloured_share() {
  convert "$1" -colorspace HSL -channel G -separate +channel -threshold 25% -format '%[fx:mean]' info:
}

# wait_for_terrain PID SECONDS SHOT MIN: captures the whole screen every two
# seconds until a capture passes (answers 0) or SECONDS have gone or the
# program PID has ended (answers 1). The last capture is kept as SHOT.
wait_for_terrain() {
  local pid="$1" seconds="$2" shot="$3" min="$4" waited share
  for ((waited = 0; waited < seconds; waited += 2)); do
    sleep 2
    kill -0 "$pid" 2>/dev/null || return 1
    xwininfo -name "Vortana 3D - Dravenna" 2>/dev/null | grep -q IsViewable || continue
    ! xwininfo -name "Banner" 2>/dev/null | grep -q IsViewable || continue
    import -window root "png:$shot.part" 2>/dev/null && mv -f "$shot.part" "$shot" || continue
    share="$(coloured_share "$shot")" || continue
    echo "after ${waited}s: coloured share $share (needs >= $min)"
    awk -v c="$share" -v m="$min" 'BEGIN { exit (c >= m) ? 0 : 1 }' && return 0
  done
  return 1
}

# stop_program PID: a polite end first, then a hard one.
stop_program() {
  local pid="$1"
  kill "$pid" 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Helpers of the session scripts that drive the program on the virtual
# display (sourced inside the session, where $program is the program's
# process and $work, when set, the test's folder):
#   place NAME _ SECONDS   waits up to SECONDS for the window NAME to show and
#                          sets its geometry (X, Y, WIDTH, HEIGHT) from xdotool
#   finish                 notes in $work/alive whether the program still ran,
#                          ends it (TERM, then KILL after 5 s) and ends the
#                          session with success: the test judges what it left
#   message_box SECONDS NAME...
#                          waits up to SECONDS for a visible window of at
#                          least 150x60 named none of NAMEs (nor the splash
#                          "Banner", nor nameless): a message box; its id in
#                          BOX, its name added to $work/boxes
# and the pixel check of the program's screen (its own windows are grey or
# black; the demo's terrain and sea are coloured: HSL saturation above 25%):
#   coloured_share PNG     the share of strongly coloured pixels, 0..1
#   coloured_pixels PNG    their count
#   wait_for_terrain PID SECONDS SHOT MIN
#                          captures the whole screen every two seconds until
#                          a capture has at least MIN coloured (answers 0),
#                          SECONDS have gone or the program PID has ended
#                          (answers 1); the last capture is kept as SHOT.
#                          Only the program's main dialog counts, without
#                          the splash, whose picture is coloured as well
#   stop_program PID       a polite end (TERM) first, a hard one after 5 s
place() {
  local name="$1"
  for _ in $(seq 1 "$3"); do
    if xwininfo -name "$name" 2>/dev/null | grep -q IsViewable; then
      eval "$(xdotool search --name "^$name\$" getwindowgeometry --shell | head -n 5)"
      return 0
    fi
    sleep 1
  done
  return 1
}

stop_program() {
  kill "$1" 2>/dev/null || true
  for _ in 1 2 3 4 5; do kill -0 "$1" 2>/dev/null || break; sleep 1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

finish() {
  if [ -n "${work:-}" ] && kill -0 "$program" 2>/dev/null; then echo running >"$work/alive"; fi
  stop_program "$program"
  exit 0
}

message_box() {
  local seconds="$1" w name skip
  shift
  for _ in $(seq 1 "$seconds"); do
    for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      name="$(xdotool getwindowname "$w" 2>/dev/null || true)"
      [ -n "$name" ] && [ "$name" != Banner ] || continue
      skip=0
      for other in "$@"; do [ "$name" != "$other" ] || skip=1; done
      [ "$skip" -eq 0 ] || continue
      # Only framed top-level windows of some size.
      eval "$(xdotool getwindowgeometry --shell "$w" | head -n 5)"
      [ "$WIDTH" -ge 150 ] && [ "$HEIGHT" -ge 60 ] || continue
      BOX=$w
      echo "$name" >>"$work/boxes"
      return 0
    done
    sleep 1
  done
  return 1
}

coloured_share() {
  convert "$1" -colorspace HSL -channel G -separate +channel -threshold 25% -format "${2:-%[fx:mean]}" info:
}

coloured_pixels() { coloured_share "$1" '%[fx:round(mean*w*h)]'; }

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

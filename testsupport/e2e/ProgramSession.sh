# Helpers of the session scripts that drive the program on the virtual
# display (sourced inside the session, where $program is the program's
# process and $work, when set, the test's folder):
#   place NAME _ SECONDS   waits up to SECONDS for the window NAME to show and
#                          sets its geometry (X, Y, WIDTH, HEIGHT) from xdotool
#   finish                 notes in $work/alive whether the program still ran,
#                          ends it (TERM, then KILL after 5 s) and ends the
#                          session with success: the test judges what it left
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

finish() {
  if [ -n "${work:-}" ] && kill -0 "$program" 2>/dev/null; then echo running >"$work/alive"; fi
  kill "$program" 2>/dev/null || true
  for _ in 1 2 3 4 5; do kill -0 "$program" 2>/dev/null || break; sleep 1; done
  kill -9 "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  exit 0
}

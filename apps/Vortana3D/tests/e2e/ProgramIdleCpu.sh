#!/usr/bin/env bash
# The desktop program on the demo territory under a virtual X server, left
# alone with its view still once the terrain has loaded: its processor time,
# read from /proc/PID/stat, stays under MAX_IDLE (a share of one core, 0.10 in a plain tree)
# over IDLE_SECONDS (30). Then the view is turned with the arrow key held
# down: the processor time over those seconds rises above MIN_MOVING (the
# render timer back at its full rate), and the screenshot taken while
# turning differs from the one of the still view (the picture was drawn).
#
# Usage: ProgramIdleCpu.sh BUILD_DIR [SHOT.png]; exit 77 (skipped) when
# xvfb-run, xdotool or ImageMagick is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
shot="${2:-$build/apps/Vortana3D/e2e/idle.png}"
factor="${VORTANA_TIMEOUT_FACTOR:-1}"
settle="$(( ${SETTLE:-60} * factor ))"
idle_seconds="${IDLE_SECONDS:-30}"
# An instrumented tree spends several times the processor time on the same
# work (VORTANA_TIMEOUT_FACTOR): the still view's share scales with it; a
# view that kept drawing would still take most of a core.
max_idle="${MAX_IDLE:-$(awk -v f="$factor" 'BEGIN { printf "%.2f", 0.10 * f }')}"
min_moving="${MIN_MOVING:-0.25}"
e2e_need Xvfb xauth import convert xwininfo xdotool

e2e_fresh_home vortana3d-idle-e2e
mkdir -p "$(dirname "$shot")"
cache="$(dirname "$shot")/demo-home"
e2e_demo_profile "$build" "$cache"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
# $1 program, $2 work folder, $3 settle seconds, $4 shot, $5 idle seconds,
# $6 the idle share looked for
"$1" >"$2/program.log" 2>&1 &
program=$!
. "$E2E_SESSION"
ticks() { awk '{ print $14 + $15 }' "/proc/$program/stat"; }
hz="$(getconf CLK_TCK)"
# The share of one core the program used over SECONDS.
share() {
  local a b t0 t1
  a="$(ticks)"; t0="$(date +%s.%N)"
  sleep "$1"
  b="$(ticks)"; t1="$(date +%s.%N)"
  awk -v a="$a" -v b="$b" -v t0="$t0" -v t1="$t1" -v hz="$hz" 'BEGIN { printf "%.3f", (b - a) / hz / (t1 - t0) }'
}
wait_for_terrain "$program" "$3" "$4.loaded.png" 0.05 || { finish; }
# Loading ends: a window of five seconds that is idle already, or the wait
# runs out (the measure below then says how far off it is).
for ((i = 0; i < $3; i += 5)); do
  s="$(share 5)"
  echo "settling: $s" >>"$2/shares"
  awk -v s="$s" -v m="$6" 'BEGIN { exit (s < m) ? 0 : 1 }' && break
done
import -window root "png:$4.still.png" 2>/dev/null || true
share "$5" >"$2/idle"
# Turning: the arrow key held down in the viewer's window.
win="$(xdotool search --name '^Vortana 3D - Dravenna$' | head -n1)"
xdotool windowfocus --sync "$win" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$win" | head -n 5)"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 3)) click 1
xdotool keydown Left
share 3 >"$2/moving"
import -window root "png:$4.moving.png" 2>/dev/null || true
xdotool keyup Left
finish
SESSION
chmod +x "$work/session.sh"
rm -f "$shot" "$shot".*.png
timeout $((settle * 2 + idle_seconds + 40)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" "$idle_seconds" "$max_idle" || true

[ -s "$work/idle" ] || { echo "FAIL: the program did not reach a loaded view"; cat "$work/program.log"; exit 1; }
idle="$(cat "$work/idle")"
moving="$(cat "$work/moving" 2>/dev/null || echo 0)"
echo "settling shares: $(tr '\n' ' ' <"$work/shares" 2>/dev/null)"
echo "processor share of one core: still view $idle over ${idle_seconds}s (needs < $max_idle)," \
     "turning $moving (needs > $min_moving)"
fail=0
awk -v s="$idle" -v m="$max_idle" 'BEGIN { exit (s < m) ? 0 : 1 }' || { echo "FAIL: the still view costs too much"; fail=1; }
awk -v s="$moving" -v m="$min_moving" 'BEGIN { exit (s > m) ? 0 : 1 }' ||
  { echo "FAIL: turning did not bring the full frame rate back"; fail=1; }
if [ -s "$shot.still.png" ] && [ -s "$shot.moving.png" ]; then
  # The view turned: the two pictures differ in a good part of the screen.
  diff="$(compare -metric AE -fuzz 10% "$shot.still.png" "$shot.moving.png" null: 2>&1 || true)"
  echo "pixels changed by turning: $diff"
  awk -v d="${diff%% *}" 'BEGIN { exit (d > 10000) ? 0 : 1 }' || { echo "FAIL: the picture did not change while turning"; fail=1; }
  cp -f "$shot.moving.png" "$shot"
else
  echo "FAIL: screenshots missing"; fail=1
fi
[ "$fail" -eq 0 ] || { tail -30 "$work/program.log"; exit 1; }
echo "PASS: a still view idles and turning resumes drawing"

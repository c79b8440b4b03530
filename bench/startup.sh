#!/usr/bin/env bash
# The desktop program's warm start: from the process's start to the main
# view's first frame of the demo territory (the moment the splash begins to
# fade), as the program itself reports it with VORTANA3D_START_TRACE set.
# One start first warms the caches (files, shaders, fonts); then REPS starts,
# each in a fresh runtime folder on one virtual display. Prints each time,
# the median and the median's ratio to the target of 1.5 s; with the same
# display, the time `xdpyinfo` takes to connect and list the display is
# measured beside it, the floor of any program that opens a window there.
#
#   bench/startup.sh [-b BUILD_DIR] [-r REPS]
#
# Needs the demo territory of the build's tests
# (BUILD_DIR/apps/Vortana3D/e2e/demo-home, made by the test
# launcher_program_demo_territory or by
# VORTANA3D_HOME=... vortana3d-demo --generate-only), xvfb-run and
# ImageMagick's import (the last frame is kept as startup-last.png in the
# work folder and checked for terrain colours).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build"
reps=5
while getopts "b:r:" opt; do
  case "$opt" in
  b) build="$(cd "$OPTARG" && pwd)" ;;
  r) reps="$OPTARG" ;;
  *) exit 2 ;;
  esac
done
demo="$build/apps/Vortana3D/e2e/demo-home/data/DemoTerritory"
[ -f "$demo/Demo.p3d" ] || { echo "no demo territory at $demo (see the usage above)"; exit 1; }
PATH="$here/testsupport/xvfb:$PATH"
work="$(mktemp -d "${TMPDIR:-/tmp}/vortana3d-startup.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/profile"
printf '%s' "$demo" >"$work/home/profile/where"
printf '[Vortana3D]\nPath=file://%s\n' "$work/home/profile/where" >"$work/home/profile/Vortana3D.ini"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
work="$1" build="$2" reps="$3" here="$4"
. "$here/testsupport/e2e/ProgramSession.sh"
one_start() {
  local log="$work/start.log" run="$work/run-$1" pid
  mkdir -p "$run" && chmod 700 "$run"
  VORTANA3D_START_TRACE=1 VORTANA3D_HOME="$work/home" XDG_RUNTIME_DIR="$run" \
    "$build/apps/Vortana3D/Vortana3D" >/dev/null 2>"$log" &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q "first terrain frame" "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [ "$1" = last ] && import -window root "$work/startup-last.png" 2>/dev/null
  sed -n 's/.*first terrain frame \([0-9]*\) ms.*/\1/p' "$log"
  stop_program "$pid"
}
one_start warm >/dev/null
for i in $(seq 1 "$reps"); do
  t="$(one_start "$([ "$i" = "$reps" ] && echo last || echo "$i")")"
  s=$(date +%s%N); xdpyinfo >/dev/null; e=$(date +%s%N)
  echo "$t $(( (e - s) / 1000000 ))"
done >"$work/times"
SESSION
chmod +x "$work/session.sh"
timeout $((60 + 30 * reps)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$work" "$build" "$reps" "$here" || true
[ -s "$work/times" ] || { echo "no start reported its first terrain frame"; exit 1; }
awk 'NF != 2 || $1 == "" { bad = 1 } END { exit bad }' "$work/times" ||
  { cat "$work/times"; echo "a start did not report its first terrain frame"; exit 1; }
. "$here/testsupport/e2e/ProgramSession.sh"
share="$(coloured_share "$work/startup-last.png")"
awk -v share="$share" '
  { ours[NR] = $1; ref[NR] = $2; printf "start %d: %d ms to the first terrain frame (xdpyinfo %d ms)\n", NR, $1, $2 }
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    m = median(ours, NR); r = median(ref, NR)
    printf "warm start to the first terrain frame: median %d ms of %d starts = %.2f of the 1.5 s target; xdpyinfo %d ms\n", m, NR, m / 1500, r
    printf "coloured share of the screen after the last start: %s (terrain: above 0.05)\n", share
    exit (share + 0 < 0.05)
  }' "$work/times"

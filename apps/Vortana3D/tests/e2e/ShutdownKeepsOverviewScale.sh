#!/usr/bin/env bash
# The real program ended by a polite signal runs the main control's shutdown
# order: the overview scale read at start-up ("2500.50", written beforehand)
# is sent to the overview, asked of it at the end and written back in the
# overview's own form ("2500.5"), and the program ends on its own (no forced
# kill). A second start, ended the same way, finds and keeps what the first
# one left. Without the shutdown order the line would stay "2500.50"; without
# the restore the overview would answer -1.
#
#   ShutdownKeepsOverviewScale.sh BUILD_DIR
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
settle="${SETTLE:-25}"
e2e_need Xvfb xauth xwininfo

e2e_fresh_home vortana3d-shutdown

cache="$build/apps/Vortana3D/e2e/demo-home"
mkdir -p "$(dirname "$cache")"
e2e_make_territory "$build" "$cache"
e2e_register_build_controls "$build"
printf '%s' "$cache/data/DemoTerritory" >"$VORTANA3D_HOME/profile/DemoTerritory.where"
printf '[Vortana3D]\nPath=file://%s\n' "$VORTANA3D_HOME/profile/DemoTerritory.where" \
  >"$VORTANA3D_HOME/profile/Vortana3D.ini"
ini="$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"
printf '[Settings]\nOverviewScale=2500.50\n' >"$ini"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
"$1" >>"$2/program.log" 2>&1 &
program=$!
for ((waited = 0; waited < $3; waited += 1)); do
  sleep 1
  xwininfo -name "Vortana 3D - Dravenna" 2>/dev/null | grep -q IsViewable && break
done
# The overview is set up by a timer a little after the first showing.
sleep "$4"
kill -TERM "$program" 2>/dev/null || true
for _ in $(seq 1 20); do kill -0 "$program" 2>/dev/null || break; sleep 1; done
if kill -0 "$program" 2>/dev/null; then
  echo forced >"$2/forced"
  kill -9 "$program" 2>/dev/null || true
fi
wait "$program" 2>/dev/null || true
SESSION
chmod +x "$work/session.sh"

# A busy machine can reach the signal before the overview's set-up timer has
# run; the stored line must then stay as it was (never -1), and the run is
# tried again with a longer pause.
for run in 1 2; do
  for pause in 8 20 45; do
    rm -f "$work/forced"
    timeout $((settle + pause + 60)) xvfb-run -a -s "-screen 0 1280x1024x24" \
      "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$pause" || true
    if [ -e "$work/forced" ]; then
      echo "FAIL: run $run did not end on SIGTERM"; cat "$work/program.log"; exit 1
    fi
    scale="$(sed -n 's/^OverviewScale=//p' "$ini" | tr -d '\r')"
    echo "run $run (pause $pause s): OverviewScale=$scale"
    [ "$run" = 1 ] && [ "$scale" = "2500.50" ] && continue
    break
  done
  if [ "$scale" != "2500.5" ]; then
    echo "FAIL: the overview scale was not kept (run $run)"; cat "$ini"; cat "$work/program.log"; exit 1
  fi
done
echo "PASS: the overview scale survives two ends by SIGTERM"

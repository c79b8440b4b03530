#!/usr/bin/env bash
# README's run command as a new user meets it: scripts/run.sh itself, under a
# virtual X server, with a fresh $VORTANA3D_HOME (no control records, no
# ini) and fresh XDG folders, on a build made already (VORTANA_BUILD_DIR).
# Passes only when
#   1. the program's main dialog shows the demo terrain with the splash gone
#      (pixel check: see testsupport/e2e/ProgramSession.sh), the program having registered
#      its controls by itself;
#   2. a second start of the program hands over to the first and ends with
#      status 0 within 20 s, while the first keeps running;
#   3. started with a home of its own whose record of the main control names
#      a missing file, and no module of its own to register in its place
#      ($VORTANA3D_MODULE_LIST names a missing one), the program ends within
#      10 s with a non-zero status, its reason on standard error and in its
#      message box (answered through $VORTANA3D_MESSAGES, as unattended), and
#      no window of it is left on the screen.
# The demo territory made by the CTest fixture is linked into the fresh
# home file by file (hard links), so run.sh's generator finds it current
# instead of making it again.
#
# Usage: RunScriptShowsTerrain.sh SOURCE_DIR BUILD_DIR DEMO_HOME [SHOT.png];
# exit 77 (skipped) when xvfb-run or ImageMagick is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
src="$1"
build="$2"
demo_home="$3"
shot="${4:-$build/apps/Vortana3D/e2e/run-script.png}"
settle="${SETTLE:-240}"
min_coloured="${MIN_COLOURED:-0.05}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
e2e_need Xvfb xauth import convert xwininfo xdpyinfo

# Beside the territory, so that it can be linked rather than copied.
work="$(mktemp -d "$(dirname "$demo_home")/run-script.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export VORTANA3D_HOME="$work/home"
export XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config" XDG_CACHE_HOME="$work/xdg-cache"
export XDG_RUNTIME_DIR="$work/run"
export VORTANA_BUILD_DIR="$build"
mkdir -p "$VORTANA3D_HOME/data" "$XDG_RUNTIME_DIR" "$(dirname "$shot")"
chmod 700 "$XDG_RUNTIME_DIR"
cp -al "$demo_home/data/DemoTerritory" "$VORTANA3D_HOME/data/DemoTerritory" 2>/dev/null ||
  cp -a "$demo_home/data/DemoTerritory" "$VORTANA3D_HOME/data/DemoTerritory"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
src="$1" work="$2" settle="$3" shot="$4" min="$5" build="$6" here="$7"
. "$here/../../../../testsupport/e2e/ProgramSession.sh"
bash "$src/scripts/run.sh" >"$work/run.log" 2>&1 &
first=$!
if wait_for_terrain "$first" "$settle" "$shot" "$min"; then
  echo pass >"$work/terrain"
  # A second start: it hands over and ends; the first goes on.
  rc=0
  timeout 20 "$build/apps/Vortana3D/Vortana3D" >"$work/second.log" 2>&1 || rc=$?
  echo "$rc" >"$work/second.rc"
  sleep 2
  kill -0 "$first" 2>/dev/null && echo alive >"$work/first-after-second"
fi
stop_program "$first"

# The main control cannot be made.
bad="$work/bad-home"
mkdir -p "$bad/profile"
printf '[VORTANA3DPLUGIN.Vortana3DpluginCtrl.1]\nCLSID={E8559042-11B8-4B1E-899A-C0529C9F9D20}\nModulePath=/nonexistent/libVortana3Dplugin.so\n' \
  >"$bad/profile/ComRegistry.ini"
printf '/nonexistent/lib/vortana3d/libVortana3Dplugin.so\n' >"$work/bad-modules.txt"
start=$(date +%s)
rc=0
VORTANA3D_HOME="$bad" VORTANA3D_MODULE_LIST="$work/bad-modules.txt" VORTANA3D_MESSAGES="$work/bad-messages.log" \
  timeout 15 "$build/apps/Vortana3D/Vortana3D" >"$work/bad-stdout.log" 2>"$work/bad-stderr.log" || rc=$?
echo "$rc $(( $(date +%s) - start ))" >"$work/bad.rc"
xwininfo -root -tree 2>/dev/null | grep -c "Vortana 3D" >"$work/bad-windows" || true
SESSION
chmod +x "$work/session.sh"
rm -f "$shot"
timeout $((settle + 90)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$src" "$work" "$settle" "$shot" "$min_coloured" "$build" "$here" || true

fail() { echo "FAIL: $*"; echo "--- run.sh output:"; tail -n 60 "$work/run.log" 2>/dev/null; exit 1; }
[ -f "$work/terrain" ] || fail "no terrain on screen (last capture: $shot)"
echo "PASS: terrain on screen after scripts/run.sh; screenshot: $shot"
grep -q "ModulePath=.*libVortana3Dplugin.so" "$VORTANA3D_HOME/profile/ComRegistry.ini" ||
  fail "the program did not register its main control"
! grep -q "cannot be registered" "$work/run.log" || fail "modules of the build could not be registered: $(grep "cannot be registered" "$work/run.log")"
[ "$(cat "$work/second.rc" 2>/dev/null)" = 0 ] || fail "the second start did not hand over and end (status $(cat "$work/second.rc" 2>/dev/null))"
[ -f "$work/first-after-second" ] || fail "the first program ended with the second start"
echo "PASS: a second start handed over and ended; the first kept running"
read -r bad_rc bad_seconds <"$work/bad.rc" || fail "the start without a main control did not run"
[ "$bad_rc" != 0 ] && [ "$bad_rc" != 124 ] || fail "without a main control the program ended with status $bad_rc"
[ "$bad_seconds" -le 10 ] || fail "without a main control the program took $bad_seconds s to end"
grep -q "Impossibile creare il controllo principale" "$work/bad-stderr.log" || fail "no reason on standard error: $(cat "$work/bad-stderr.log")"
grep -q "/nonexistent/libVortana3Dplugin.so" "$work/bad-stderr.log" || fail "the reason does not name the missing module"
grep -q "Impossibile creare il controllo principale" "$work/bad-messages.log" || fail "no message box with the reason"
[ "$(cat "$work/bad-windows")" = 0 ] || fail "a window of the failed start is left on the screen"
echo "PASS: without a main control the program ended with status $bad_rc after ${bad_seconds}s, saying why"

#!/usr/bin/env bash
# The desktop program streaming the demo territory from vortana3d-projectserver
# on 127.0.0.1 under a virtual X server: a home of its own, the controls
# registered there, "Path" answering with the server's address and
# "HandshakeKey" set.
#
#   MODE=http      the key agrees: terrain must show (the pixel check of
#                  apps/Vortana3D/tests/e2e/ProgramShowsTerrain.sh: at least
#                  MIN_COLOURED of the screen with an HSL saturation above
#                  25%), and the server must have been asked for the model
#                  list and model archives.
#   MODE=wrongkey  the viewer holds another key: the server answers the
#                  handshake, the program refuses it (its authentication
#                  message) and never asks for the model list.
#
# Usage: ProgramStreamsFromServer.sh BUILD_DIR DEMO_HOME [SHOT.png]; exit 77
# (skipped) when xvfb-run or ImageMagick is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
cache="$2"
shot="${3:-$build/outside/projectserver/e2e/screen-${MODE:-http}.png}"
mode="${MODE:-http}"
settle="${SETTLE:-30}"
min_coloured="${MIN_COLOURED:-0.05}"
e2e_need Xvfb xauth import convert xwininfo

e2e_fresh_home vortana3d-stream-e2e
server=""
trap e2e_server_cleanup EXIT
mkdir -p "$(dirname "$shot")"

VORTANA3D_HOME="$cache" "$build/tools/demoterritory/vortana3d-demo" --generate-only >"$work/generate.log" 2>&1
demo="$cache/data/DemoTerritory"

# The key: made here, in a file only we can read.
key="StreamKey$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
( umask 077; printf '%s\n' "$key" >"$work/handshake.key" )
viewer_key="$key"
[ "$mode" = wrongkey ] && viewer_key="WrongKey0123456789"

# Port chosen by the system, read from the server's first line.
"$build/outside/projectserver/vortana3d-projectserver" "$demo" --key-file "$work/handshake.key" --log-requests \
  >"$work/server.out" 2>"$work/server.log" &
server=$!
for _ in $(seq 50); do [ -s "$work/server.out" ] && break; sleep 0.1; done
address="$(head -n1 "$work/server.out")"
case "$address" in http://127.0.0.1:*) ;; *) echo "FAIL: the server did not start"; cat "$work/server.log"; exit 1 ;; esac
echo "project server at $address"

e2e_register_build_controls "$build"
printf '%s' "$address" >"$VORTANA3D_HOME/profile/Project.where"
printf '[Vortana3D]\nPath=file://%s\nHandshakeKey=%s\n' "$VORTANA3D_HOME/profile/Project.where" "$viewer_key" \
  >"$VORTANA3D_HOME/profile/Vortana3D.ini"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
"$1" >"$2/program.log" 2>&1 &
program=$!
for ((waited = 0; waited < $3; waited += 2)); do
  sleep 2
  if [ "$6" = wrongkey ]; then
    # The refusal: the handshake was answered, then nothing more is asked.
    grep -q '^GET /doenter.dll 200' "$2/server.log" && [ "$waited" -ge 8 ] && break
    continue
  fi
  xwininfo -name "Vortana 3D - Dravenna" 2>/dev/null | grep -q IsViewable || continue
  ! xwininfo -name "Banner" 2>/dev/null | grep -q IsViewable || continue
  import -window root "png:$4.part" 2>/dev/null && mv -f "$4.part" "$4" || continue
  share="$(convert "$4" -colorspace HSL -channel G -separate +channel -threshold 25% -format '%[fx:mean]' info:)" ||
    continue
  awk -v c="$share" -v m="$5" 'BEGIN { exit (c >= m) ? 0 : 1 }' && break
done
import -window root "png:$4.part" 2>/dev/null && mv -f "$4.part" "$4" || true
kill "$program" 2>/dev/null || true
for _ in 1 2 3 4 5; do kill -0 "$program" 2>/dev/null || break; sleep 1; done
kill -9 "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
SESSION
chmod +x "$work/session.sh"
rm -f "$shot"
timeout $((settle + 20)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" "$min_coloured" "$mode" || true

echo "requests: $(wc -l <"$work/server.log") (handshake $(grep -c '^GET /doenter.dll' "$work/server.log" || true)," \
     "model list $(grep -c '^GET /Models.txt' "$work/server.log" || true)," \
     "model archives $(grep -c '_Vec2.zip 200' "$work/server.log" || true))"
if [ "$mode" = wrongkey ]; then
  if grep -q '^GET /doenter.dll 200' "$work/server.log" && ! grep -q '^GET /Models.txt' "$work/server.log"; then
    echo "PASS: the handshake was refused and no model list was asked"
    exit 0
  fi
  echo "FAIL: the wrong key was not refused"; cat "$work/server.log" "$work/program.log"; exit 1
fi
if [ ! -s "$shot" ]; then
  echo "FAIL: no screenshot taken"; cat "$work/program.log"; exit 1
fi
coloured="$(convert "$shot" -colorspace HSL -channel G -separate +channel -threshold 25% -format '%[fx:mean]' info:)"
echo "coloured share of the screen: $coloured (needs >= $min_coloured); screenshot: $shot"
if ! grep -q '^GET /Models.txt 200' "$work/server.log"; then
  echo "FAIL: the model list was never asked"; cat "$work/server.log" "$work/program.log"; exit 1
fi
if awk -v c="$coloured" -v m="$min_coloured" 'BEGIN { exit (c >= m) ? 0 : 1 }'; then
  echo "PASS: terrain streamed from the server is on screen"; head -20 "$work/server.log"
else
  echo "FAIL: no terrain on screen"; tail -50 "$work/server.log"; cat "$work/program.log"; exit 1
fi

#!/usr/bin/env bash
# The desktop program streaming the demo territory's detailed tiles from
# vortana3d-projectserver on 127.0.0.1 under a virtual X server. The project
# template in the program's data folder is the demo's own with its start
# view brought down to 450 m over the island, so that the level-4 tiles in
# front ask for their level-3 and base children and the nearest base tiles
# need their finest mesh at every speed class the program may measure but
# the slowest (below 17 frames a second, where no level-4 tile splits).
#
# Checks:
#   - the server's request log: level-3 meshes (the children's archive
#     "TS3/El_i_j.ZIP" or a tile's own "El_x_y.TS3.ZIP"), base meshes
#     ("TS2/El_x_y.ZIP" or "El_x_y.TS2.ZIP"), finest meshes ("El_x_y.TSI.ZIP")
#     and base textures ("Bin/X..Y.._k.bin") each answered 200 at least
#     MIN_DETAIL times, and no file answered 404 asked twice;
#   - the screenshot: terrain on screen (at least MIN_COLOURED of the screen
#     with an HSL saturation above 25%, as ProgramShowsTerrain.sh), and more
#     distinct colours than MIN_COLOURS (the finer textures' relief: the
#     coarse drape seen this low is a few large blurred pixels).
#
# MODE=https: the server speaks https with a certificate for 127.0.0.1 made
# here (openssl); the program trusts it through the setting "CertificateFile"
# of "Vortana3D.ini", in addition to the system's store.
# MODE=static: the same folder served by `python3 -m http.server` (exact
# names, "/" paths, HTTP/1.0, no handshake), the program told so by the
# setting "StaticServer=1" and given no key; the server's log must hold no
# challenge request.
#
# Usage: ProgramStreamsDetail.sh BUILD_DIR DEMO_HOME [SHOT.png]; exit 77
# (skipped) when xvfb-run, ImageMagick or (https) openssl is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
cache="$2"
shot="${3:-$build/apps/Vortana3D/e2e/stream-detail.png}"
# The waits below stop as soon as their condition holds; an instrumented
# build, several times slower, gets VORTANA_TIMEOUT_FACTOR times as long.
factor="${VORTANA_TIMEOUT_FACTOR:-1}"
settle="$(( ${SETTLE:-60} * factor ))"
min_coloured="${MIN_COLOURED:-0.05}"
min_detail="${MIN_DETAIL:-1}"
min_colours="${MIN_COLOURS:-2000}"
mode="${MODE:-http}"
tools="Xvfb xauth import convert xwininfo"
[ "$mode" = https ] && tools="$tools openssl"
[ "$mode" = static ] && tools="$tools python3"
e2e_need $tools

e2e_fresh_home vortana3d-detail-e2e
server=""
trap e2e_server_cleanup EXIT
mkdir -p "$(dirname "$shot")"

e2e_make_territory "$build" "$cache"
demo="$cache/data/DemoTerritory"

# The template: the demo's project without server keys, and its model
# folder. Its start view is taken lower: the texture quality the program
# chooses follows the drawing speed it measures at start, and from the
# demo's own 650 m only two base tiles ask for a texture level fine enough to
# need their finest mesh at the fastest class, none at the slower ones (a
# busy machine measures a slower class, and the finest meshes never come).
# From 450 m some base tiles ask for it at the lowest texture quality too.
templ="$VORTANA3D_HOME/data/Vortana3Dplugin/P3D"
mkdir -p "$templ/XXX"
sed 's/^AirplanePositionZ=.*/AirplanePositionZ=450.000000/' "$demo/XXX.p3d" >"$templ/XXX.p3d"
grep -q '^AirplanePositionZ=450' "$templ/XXX.p3d" || { echo "FAIL: the demo project has no start height"; exit 1; }
cp -r "$demo/Demo/Model" "$templ/XXX/Model"

key="DetailKey$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
( umask 077; printf '%s\n' "$key" >"$work/handshake.key" )
tls=()
if [ "$mode" = https ]; then
  # A certificate of its own for 127.0.0.1, its key readable by us alone.
  ( umask 077
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
      -keyout "$work/server.key" -out "$work/server.pem" >"$work/openssl.log" 2>&1 ) ||
    { echo "FAIL: openssl could not make a test certificate"; cat "$work/openssl.log"; exit 1; }
  tls=(--cert "$work/server.pem" --key "$work/server.key")
fi
if [ "$mode" = static ]; then
  # Its log lines ('127.0.0.1 - - [date] "GET /path HTTP/1.0" 200 -') are
  # read in the project server's form ("GET /path 200"), see normal.sed.
  ( cd "$demo" && exec python3 -u -m http.server --bind 127.0.0.1 0 ) >"$work/server.out" 2>"$work/server.log" &
  server=$!
  for _ in $(seq $(( 50 * factor ))); do grep -q 'port [0-9]' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  port="$(sed -nE 's/.* port ([0-9]+).*/\1/p' "$work/server.out" | head -n1)"
  [ -n "$port" ] || { echo "FAIL: python3 -m http.server did not start"; cat "$work/server.log"; exit 1; }
  address="http://127.0.0.1:$port"
else
  "$build/outside/projectserver/vortana3d-projectserver" "$demo" --key-file "$work/handshake.key" --log-requests \
    "${tls[@]}" >"$work/server.out" 2>"$work/server.log" &
  server=$!
  for _ in $(seq $(( 50 * factor ))); do [ -s "$work/server.out" ] && break; sleep 0.1; done
  address="$(head -n1 "$work/server.out")"
fi
case "$address" in "${mode/static/http}"://127.0.0.1:*) ;; *) echo "FAIL: the server did not start"; cat "$work/server.log"; exit 1 ;; esac
echo "project server at $address"

e2e_register_build_controls "$build"
printf '%s' "$address" >"$VORTANA3D_HOME/profile/Project.where"
if [ "$mode" = static ]; then
  printf '[Vortana3D]\nPath=file://%s\nStaticServer=1\n' "$VORTANA3D_HOME/profile/Project.where" \
    >"$VORTANA3D_HOME/profile/Vortana3D.ini"
else
  printf '[Vortana3D]\nPath=file://%s\nHandshakeKey=%s\n' "$VORTANA3D_HOME/profile/Project.where" "$key" \
    >"$VORTANA3D_HOME/profile/Vortana3D.ini"
fi
[ "$mode" = https ] && printf 'CertificateFile=%s\n' "$work/server.pem" >>"$VORTANA3D_HOME/profile/Vortana3D.ini"

# Counts of the answered requests of each kind of detail in the log.
# The log of either server in the project server's form, in place.
# python's other lines (its "code 404, message ..." notes) are left out.
printf '%s\n' '/^GET /p' 's/^[^"]*"GET ([^ ]*) HTTP\/[0-9.]+" ([0-9]{3}) .*$/GET \1 \2/p' >"$work/normal.sed"
cat >"$work/counts.sh" <<'COUNTS'
#!/usr/bin/env bash
log="$1.normal"
sed -nE -f "$(dirname "$0")/normal.sed" "$1" >"$log"
ts3=$(grep -Eic '^GET /([^ ]*/)?[0-9]+_[0-9]+/[0-9]+_[0-9]+/(TS3/El_[0-9]+_[0-9]+\.ZIP|El_[0-9]+_[0-9]+\.TS3\.ZIP) 200$' "$log" || true)
ts2=$(grep -Eic '^GET /([^ ]*/)?[0-9]+_[0-9]+/[0-9]+_[0-9]+/(TS2/El_[0-9]+_[0-9]+\.ZIP|El_[0-9]+_[0-9]+\.TS2\.ZIP) 200$' "$log" || true)
tsi=$(grep -Eic '^GET /([^ ]*/)?[0-9]+_[0-9]+/[0-9]+_[0-9]+/El_[0-9]+_[0-9]+\.TSI\.ZIP 200$' "$log" || true)
bin=$(grep -Eic '^GET /([^ ]*/)?[0-9]+_[0-9]+/ZE2000/Bin/X[0-9]+Y[0-9]+_[0-9]+\.bin 200$' "$log" || true)
echo "$ts3 $ts2 $tsi $bin"
COUNTS
chmod +x "$work/counts.sh"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
"$1" >"$2/program.log" 2>&1 &
program=$!
for ((waited = 0; waited < $3; waited += 3)); do
  sleep 3
  xwininfo -name "Vortana 3D - Dravenna" 2>/dev/null | grep -q IsViewable || continue
  ! xwininfo -name "Banner" 2>/dev/null | grep -q IsViewable || continue
  read -r a b c d < <("$2/counts.sh" "$2/server.log")
  # Enough of every kind asked, then a few seconds to draw them.
  if [ "$a" -ge "$5" ] && [ "$b" -ge "$5" ] && [ "$c" -ge "$5" ] && [ "$d" -ge "$5" ]; then
    sleep 6
    break
  fi
done
import -window root "png:$4.part" 2>/dev/null && mv -f "$4.part" "$4" || true
kill "$program" 2>/dev/null || true
for _ in 1 2 3 4 5; do kill -0 "$program" 2>/dev/null || break; sleep 1; done
kill -9 "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
SESSION
chmod +x "$work/session.sh"
rm -f "$shot"
timeout $((settle + 30)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" "$min_detail" || true

read -r ts3 ts2 tsi bin < <("$work/counts.sh" "$work/server.log")
mv -f "$work/server.log.normal" "$work/server.log"
echo "requests: $(wc -l <"$work/server.log"); answered: level-3 meshes $ts3, base meshes $ts2, finest meshes $tsi," \
     "base textures $bin; refused or missing: $(grep -vc ' 200$' "$work/server.log" || true)"
fail=0
for pair in "level-3 meshes:$ts3" "base meshes:$ts2" "finest meshes:$tsi" "base textures:$bin"; do
  if [ "${pair##*:}" -lt "$min_detail" ]; then echo "FAIL: ${pair%%:*} fetched ${pair##*:} times (needs >= $min_detail)"; fail=1; fi
done
if [ ! -s "$shot" ]; then
  echo "FAIL: no screenshot taken"; cat "$work/program.log"; exit 1
fi
coloured="$(coloured_share "$shot")"
colours="$(convert "$shot" -format '%k' info:)"
echo "coloured share of the screen: $coloured (needs >= $min_coloured); distinct colours: $colours" \
     "(needs >= $min_colours); screenshot: $shot"
awk -v c="$coloured" -v m="$min_coloured" 'BEGIN { exit (c >= m) ? 0 : 1 }' || { echo "FAIL: no terrain on screen"; fail=1; }
[ "$colours" -ge "$min_colours" ] || { echo "FAIL: the picture holds too few colours for detailed terrain"; fail=1; }
if [ "$fail" -ne 0 ]; then tail -40 "$work/server.log"; tail -40 "$work/program.log"; exit 1; fi
# A file the server does not have (an archive form the publication lacks)
# is asked once in the session, however often the tiles want it.
twice="$(grep -E ' (404|410)$' "$work/server.log" | sort | uniq -d | head -n5)"
if [ -n "$twice" ]; then echo "FAIL: missing files asked more than once:"; echo "$twice"; exit 1; fi
if [ "$mode" = static ]; then
  if grep -qi '^GET /doenter' "$work/server.log"; then echo "FAIL: a challenge was sent to the static server"; exit 1; fi
  grep -q '^GET /Models.txt 200$' "$work/server.log" || { echo "FAIL: the model list was not fetched"; exit 1; }
fi
if [ "$mode" = https ] && ! grep -q '^GET /Models.txt 200$' "$work/server.log"; then
  echo "FAIL: the model list was not fetched over https"; exit 1
fi
echo "PASS: detailed tiles streamed from the server over $mode and drawn"

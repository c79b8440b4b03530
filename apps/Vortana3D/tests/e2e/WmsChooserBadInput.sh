#!/usr/bin/env bash
# The WMS chooser of the real program against bad servers, reached as a user
# reaches it (vector panel, first button, "Aggiungi WMS..."). A server on
# 127.0.0.1 answers /fail with HTTP 500, /cut with a capabilities document
# cut in the middle, and /big with a document of LAYERS layers (each with a
# style) under one group.
#  1. /fail is typed and listed: a message box appears (SHOT with "-message")
#     and is closed with Return.
#  2. /big is typed and listed in the same dialog (SHOT).
#  3. /cut is typed and listed: the chooser, holding the big tree, still
#     answers: a message box appears within 30 s and is closed.
# Checks: the program is running at the end; the server saw the three
# requests; each failure brought a box whose window is not the chooser; on
# the chooser's catalogue area (398 x 248 px from (12, 40) of the chooser)
# the big listing is the tree's grey (83,83,83) over at least half and holds
# at least MIN_LIGHT light pixels (labels and check boxes), where before it
# held fewer than MIN_LIGHT / 4.
#
# Usage: WmsChooserBadInput.sh BUILD_DIR [SHOT.png]; exit 77 (skipped) when
# xvfb-run, xdotool, python3 or ImageMagick is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
shot="${2:-$build/apps/Vortana3D/e2e/wms-bad-input.png}"
settle="${SETTLE:-40}"
layers="${LAYERS:-5000}"
min_light="${MIN_LIGHT:-400}"
e2e_need xvfb-run import convert xwininfo xdotool python3

e2e_fresh_home vortana3d-wmsbad
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$(dirname "$shot")"

cache="$(dirname "$shot")/demo-home"
e2e_demo_profile "$build" "$cache"
printf '[Settings]\nVectorOpen=1\n' >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"

cat >"$work/serve.py" <<'PY'
import http.server, sys
layers = int(sys.argv[3])
inner = "".join('<Layer queryable="1"><Name>l%d</Name><Title>Layer %d</Title><SRS>EPSG:4326</SRS>'
                '<Style><Name>s</Name><Title>Stile</Title></Style></Layer>\n' % (i, i) for i in range(layers))
big = ('<?xml version="1.0"?><WMT_MS_Capabilities version="1.1.1"><Service><Name>OGC:WMS</Name>'
       '<Title>Grande</Title></Service><Capability><Request/><Layer><Name>tutti</Name><Title>Tutti</Title>'
       + inner + '</Layer></Capability></WMT_MS_Capabilities>').encode()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        status, body = 200, b""
        if path == "/big":
            body = big
        elif path == "/cut":
            body = big[: len(big) // 2]
        else:
            status, body = 500, b"<html><body>Internal error</body></html>"
        self.send_response(status)
        self.send_header("Content-Type", "application/vnd.ogc.wms_xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, fmt, *args):
        with open(sys.argv[1], "a") as log:
            log.write((fmt % args) + "\n")
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[2], "w") as f:
    f.write(str(httpd.server_address[1]))
httpd.serve_forever()
PY
python3 "$work/serve.py" "$work/requests.log" "$work/port" "$layers" &
server=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "FAIL: the WMS server did not start"; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
# session.sh PROGRAM WORK SETTLE SHOT BASE
"$1" >"$2/program.log" 2>&1 &
program=$!
work="$2"
title="Vortana 3D - Dravenna"
chooser="Seleziona un servizio WMS da caricare..."
overlay="Dati sovrapposti alla visualizzazione 3D..."
. "$E2E_SESSION"
click() { xdotool mousemove "$1" "$2" click 1; }
list() {
  click "$((CX + 302))" "$((CY + 21))"
  xdotool key ctrl+a
  xdotool type --delay 5 "$1"
  sleep 0.5
  click "$((CX + CW - 111))" "$((CY + 21))"
}
place "$title" x "$3" || finish
! xwininfo -name "Banner" 2>/dev/null | grep -q IsViewable || sleep 5
sleep 8
place "$title" x 5 || finish
click "$((X + WIDTH - 209))" "$((Y + 76))"
place "$overlay" x 20 || finish
click "$((X + 410))" "$((Y + 77))"
place "$chooser" x 20 || finish
CX=$X CY=$Y CW=$WIDTH
echo "$X $Y $WIDTH $HEIGHT" >"$work/chooser"
sleep 2
import -window root "png:$work/empty.png" 2>/dev/null || true
# 1. HTTP 500.
list "$5/fail"
if message_box 30 "$title" "$chooser" "$overlay"; then
  sleep 1
  import -window root "png:${4%.png}-message.png" 2>/dev/null || true
  xdotool windowactivate --sync "$BOX" key Return 2>/dev/null || xdotool key Return
  echo fail >>"$work/answered"
fi
sleep 2
# 2. The big catalogue in the same dialog.
list "$5/big"
sleep 20
import -window root "png:$4" 2>/dev/null || true
# 3. A cut document: the chooser holding the big tree still answers.
list "$5/cut"
if message_box 30 "$title" "$chooser" "$overlay"; then
  xdotool windowactivate --sync "$BOX" key Return 2>/dev/null || xdotool key Return
  echo cut >>"$work/answered"
fi
sleep 2
place "$chooser" x 5 && echo chooser >>"$work/answered"
finish
SESSION
chmod +x "$work/session.sh"
message_shot="${shot%.png}-message.png"
rm -f "$shot" "$message_shot"
timeout $((settle + 200)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" "$base" || true

if [ ! -s "$work/chooser" ]; then
  echo "FAIL: the WMS chooser was not reached"; cat "$work/program.log"; exit 1
fi
status=0
answered="$(tr '\n' ' ' <"$work/answered" 2>/dev/null || true)"
echo "message boxes: $(tr '\n' ';' <"$work/boxes" 2>/dev/null || true) answered: $answered; screenshots: $message_shot $shot"
for what in fail cut chooser; do
  case " $answered " in *" $what "*) ;; *) echo "FAIL: step '$what' got no answer"; status=1 ;; esac
done
for path in /fail /big /cut; do
  grep -q "GET $path?" "$work/requests.log" 2>/dev/null || { echo "FAIL: no request for $path"; status=1; }
done
[ -s "$work/alive" ] || { echo "FAIL: the program did not survive"; status=1; }
if [ -s "$shot" ] && [ -s "$work/empty.png" ]; then
  read -r x y width height <"$work/chooser"
  part="398x248+$((x + 12))+$((y + 40))"
  light() { convert "$1" -crop "$part" +repage -colorspace Gray -threshold 78% -format '%[fx:round(mean*w*h)]' info:; }
  grey="$(convert "$shot" -crop "$part" +repage -fill white +opaque '#535353' -fill black -opaque '#535353' -negate \
    -format '%[fx:mean]' info:)"
  before="$(light "$work/empty.png")"
  after="$(light "$shot")"
  echo "chooser catalogue $part: grey share $grey (needs >= 0.5), light pixels $after (needs >= $min_light; $before before)"
  awk -v g="$grey" -v a="$after" -v b="$before" -v ml="$min_light" \
    'BEGIN { exit (g >= 0.5 && a >= ml && b * 4 < ml) ? 0 : 1 }' || { echo "FAIL: the big catalogue is not listed"; status=1; }
else
  echo "FAIL: the chooser was not captured"; status=1
fi
if [ "$status" -ne 0 ]; then tail -n 30 "$work/program.log"; exit 1; fi
echo "PASS: bad WMS answers bring a message box, the chooser stays usable and lists $layers layers"

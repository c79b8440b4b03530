#!/usr/bin/env bash
# The WMS chooser of the real program, reached the way a user reaches it:
# the program starts on the demo territory with the vector panel open; a
# click on the panel's first button opens the overlay data dialog ("Dati
# sovrapposti alla visualizzazione 3D..."), a click on "Aggiungi WMS..."
# opens the chooser ("Seleziona un servizio WMS da caricare..."). The
# address of a WMS server on 127.0.0.1 (a static capabilities answer: layer
# "Isola" with styles "Chiaro" and "Scuro" and sublayers "Strade" and
# "Fiumi", offered in EPSG:4326 and in the territory's EPSG:32632) is typed
# into it and "Elenca i Layer del servizio WMS" clicked.
# The screen is captured before the listing (SHOT with "-empty") and after
# it (SHOT). Then the layer "Isola" is checked, named "Isola WMS" and taken
# with OK, the overlay dialog is closed, and the screen captured again (SHOT
# with "-panel").
#
# Pixel check, on the chooser's catalogue (the area under the address line):
# after the listing it is the catalogue tree's grey (83,83,83) over at least
# half of it and holds at least MIN_LIGHT light pixels (the five labels,
# the check boxes and the style radios) and at least MIN_MORE more than
# before the listing; the server saw a GetCapabilities request. In the
# vector panel's tree (at the window's right edge, below its buttons) the
# labels' light pixels grow by at least MIN_MORE once the theme was added.
#
# Usage: WmsChooserOnScreen.sh BUILD_DIR [SHOT.png]; exit 77 (skipped) when
# xvfb-run, xdotool, python3 or ImageMagick is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/e2e/ProgramTest.sh"
build="$1"
shot="${2:-$build/apps/Vortana3D/e2e/wms-chooser.png}"
settle="${SETTLE:-40}"
min_light="${MIN_LIGHT:-400}"
min_more="${MIN_MORE:-300}"
e2e_need xvfb-run import convert xwininfo xdotool python3

e2e_fresh_home vortana3d-wms
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$(dirname "$shot")" "$work/www"

cache="$(dirname "$shot")/demo-home"
e2e_demo_profile "$build" "$cache"
printf '[Settings]\nVectorOpen=1\n' >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"

# The WMS server: every GET of /wms answers the capabilities; its port is
# the one the system gave.
cat >"$work/www/wms" <<'XML'
<?xml version="1.0"?><WMT_MS_Capabilities version="1.1.1"><Service><Name>OGC:WMS</Name><Title>Prova</Title></Service><Capability><Request/><Layer queryable="1"><Name>isola</Name><Title>Isola</Title><SRS>EPSG:4326</SRS><SRS>EPSG:32632</SRS><Style><Name>chiaro</Name><Title>Chiaro</Title></Style><Style><Name>scuro</Name><Title>Scuro</Title></Style><Layer queryable="1"><Name>strade</Name><Title>Strade</Title><SRS>EPSG:4326</SRS></Layer><Layer queryable="1"><Name>fiumi</Name><Title>Fiumi</Title><SRS>EPSG:4326</SRS></Layer></Layer></Capability></WMT_MS_Capabilities>
XML
cat >"$work/serve.py" <<'PY'
import http.server, os, sys
os.chdir(sys.argv[1])
import struct, zlib
def red_png(w=256, h=256):
    # Red (220, 20, 20) on the left half, a transparent right half.
    row = b"\x00" + b"\xdc\x14\x14\xff" * (w // 2) + b"\x00\x00\x00\x00" * (w - w // 2)
    rows = row * h
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if "REQUEST=GETMAP" in self.path.upper():
            body = red_png()
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.log_message("%s", self.path)
            return
        super().do_GET()
    def log_message(self, fmt, *args):
        with open(sys.argv[2], "a") as log:
            log.write((fmt % args) + "\n")
httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[3], "w") as f:
    f.write(str(httpd.server_address[1]))
httpd.serve_forever()
PY
python3 "$work/serve.py" "$work/www" "$work/requests.log" "$work/port" &
server=$!
for _ in $(seq 1 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "FAIL: the WMS server did not start"; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")/wms"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
# session.sh PROGRAM WORK SETTLE SHOT EMPTY_SHOT URL LISTED_SHOT
"$1" >"$2/program.log" 2>&1 &
program=$!
title="Vortana 3D - Dravenna"
# Waits for a window by its title; its place and size in X, Y, WIDTH, HEIGHT.
. "$E2E_SESSION"
click() { xdotool mousemove "$1" "$2" click 1; }
place "$title" x "$3" || finish
! xwininfo -name "Banner" 2>/dev/null | grep -q IsViewable || sleep 5
sleep 8
# The window is placed after its first showing: its place is read again.
place "$title" x 5 || finish
MX=$X MY=$Y MW=$WIDTH MH=$HEIGHT
echo "$MX $MY $MW $MH" >"$2/main"
import -window root "png:$2/panel-before.png" 2>/dev/null || true
# The vector panel's first button: 209 px left of the window's right edge,
# 76 px below its top.
click "$((X + WIDTH - 209))" "$((Y + 76))"
place "Dati sovrapposti alla visualizzazione 3D..." x 20 || finish
# "Aggiungi WMS...", in the dialog's right column, third button.
click "$((X + 410))" "$((Y + 77))"
place "Seleziona un servizio WMS da caricare..." x 20 || finish
echo "$X $Y $WIDTH $HEIGHT" >"$2/chooser"
sleep 2
import -window root "png:$5" 2>/dev/null || true
# The address line, then the listing button at the dialog's right edge.
click "$((X + 302))" "$((Y + 21))"
xdotool key ctrl+a
xdotool type --delay 10 "$6"
sleep 1
click "$((X + WIDTH - 111))" "$((Y + 21))"
sleep 5
import -window root "png:$4" 2>/dev/null || true
# Layer "Isola" checked with its style "Scuro", a name for it, OK; then the
# overlay dialog closed: the vector panel's catalogue lists the new theme.
click "$((X + 46))" "$((Y + 53))"
sleep 1
click "$((X + 67))" "$((Y + 104))"
sleep 1
click "$((X + 415))" "$((Y + 306))"
xdotool type --delay 10 "Isola WMS"
click "$((X + WIDTH - 137))" "$((Y + 361))"
place "Dati sovrapposti alla visualizzazione 3D..." x 10 || finish
sleep 2
click "$((X + 410))" "$((Y + 301))"
sleep 5
# The new theme in the vector panel's catalogue, not yet ticked.
import -window root "png:$7" 2>/dev/null || true
grep -c '^/.*REQUEST=GetMap' "$2/requests.log" >"$2/getmap-before" 2>/dev/null || true
# Its check box ("Isola WMS", the fourth row of the tree): ticked, the
# terrain drapes; ticked again, the drape goes.
click "$((MX + MW - 149))" "$((MY + 188))"
sleep 15
import -window root "png:$8" 2>/dev/null || true
click "$((MX + MW - 149))" "$((MY + 188))"
sleep 8
import -window root "png:$9" 2>/dev/null || true
finish
SESSION
chmod +x "$work/session.sh"
empty_shot="${shot%.png}-empty.png"
listed_shot="${shot%.png}-panel.png"
draped_shot="${shot%.png}-draped.png"
undraped_shot="${shot%.png}-undraped.png"
rm -f "$shot" "$empty_shot" "$listed_shot" "$draped_shot" "$undraped_shot"
timeout $((settle + 120)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$build/apps/Vortana3D/Vortana3D" "$work" "$settle" "$shot" "$empty_shot" "$url" "$listed_shot" \
  "$draped_shot" "$undraped_shot" || true

if [ ! -s "$work/chooser" ] || [ ! -s "$shot" ] || [ ! -s "$empty_shot" ]; then
  echo "FAIL: the WMS chooser was not reached"; cat "$work/program.log"; exit 1
fi
read -r x y width height <"$work/chooser"
# The catalogue: 398 x 248 px from (12, 40) of the chooser.
part="398x248+$((x + 12))+$((y + 40))"
light() { convert "$1" -crop "$part" +repage -colorspace Gray -threshold 78% -format '%[fx:round(mean*w*h)]' info:; }
grey="$(convert "$shot" -crop "$part" +repage -fill white +opaque '#535353' -fill black -opaque '#535353' -negate \
  -format '%[fx:mean]' info:)"
before="$(light "$empty_shot")"
after="$(light "$shot")"
asked="$(grep -c 'REQUEST=GetCapabilities' "$work/requests.log" 2>/dev/null || true)"
echo "chooser catalogue $part: grey share $grey (needs >= 0.5), light pixels $after (needs >= $min_light, and $min_more more than the $before before the listing), GetCapabilities requests $asked; screenshots: $empty_shot $shot"
if awk -v g="$grey" -v a="$after" -v b="$before" -v ml="$min_light" -v mm="$min_more" \
     'BEGIN { exit (g >= 0.5 && a >= ml && a - b >= mm) ? 0 : 1 }' && [ "${asked:-0}" -ge 1 ]; then
  echo "PASS: the WMS chooser lists the server's layers with their styles"
else
  echo "FAIL: the WMS chooser shows no layers"; cat "$work/program.log"; exit 1
fi

# The vector panel's tree before the overlay dialog and after the theme was
# added: 205 x 195 px from 220 px left of the window's right edge, 105 px
# below its top; its labels grow by the new ones ("Dati sovrapposti al
# modello", "Isola WMS").
if [ ! -s "$listed_shot" ] || [ ! -s "$work/panel-before.png" ]; then
  echo "FAIL: the vector panel was not captured after the theme was added"; exit 1
fi
read -r mx my mw mh <"$work/main"
part="205x195+$((mx + mw - 220))+$((my + 105))"
before="$(light "$work/panel-before.png")"
after="$(light "$listed_shot")"
echo "vector panel tree $part: light pixels $before before, $after after the theme was added (needs $min_more more); screenshot: $listed_shot"
if [ "$after" -ge "$((before + min_more))" ]; then
  echo "PASS: the vector panel's catalogue lists the added WMS theme"
else
  echo "FAIL: the vector panel's catalogue does not list the added theme"; exit 1
fi

# The drape. The server answers every GetMap with a picture whose left half
# is red (220, 20, 20) and whose right half is transparent. Before the tick
# no GetMap was asked; after it at least one, and every one for the layer
# "isola" with its style "scuro" in the territory's system, a box with
# positive sides and a PNG with a transparent background. Pixel check, on a
# 120 x 120 px square at the middle of the island in the 3D view (511 px left
# of the window's right edge, 259 px below its top): the share of red pixels
# (red above 60 %, green and blue below 35 %) is below 0.05 with the theme
# not ticked and after it is ticked again, and above 0.2 while it is ticked;
# while it is ticked the terrain still shows through the transparent halves
# (a share above 0.1 of terrain pixels: green above 30 %, blue below 40 %).
if [ ! -s "$draped_shot" ] || [ ! -s "$undraped_shot" ]; then
  echo "FAIL: the 3D view was not captured after the theme was ticked"; exit 1
fi
part="120x120+$((mx + mw - 571))+$((my + 199))"
red() { convert "$1" -crop "$part" +repage -fx '(r>0.6 && g<0.35 && b<0.35) ? 1 : 0' -format '%[fx:mean]' info:; }
red_before="$(red "$listed_shot")"
red_draped="$(red "$draped_shot")"
ground_draped="$(convert "$draped_shot" -crop "$part" +repage -fx '(g>0.3 && b<0.4 && !(r>0.6 && g<0.35)) ? 1 : 0' \
  -format '%[fx:mean]' info:)"
red_after="$(red "$undraped_shot")"
asked_before="$(cat "$work/getmap-before" 2>/dev/null || echo 0)"
getmaps="$(grep '^/.*REQUEST=GetMap' "$work/requests.log" 2>/dev/null || true)"
asked="$(printf '%s' "$getmaps" | grep -c . || true)"
sane="$(printf '%s\n' "$getmaps" | python3 -c '
import sys, urllib.parse
good = 0
for line in sys.stdin:
    line = line.strip()
    if not line: continue
    q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(line).query, keep_blank_values=True))
    try:
        x0, y0, x1, y1 = (float(v) for v in q.get("BBOX", "").split(","))
    except ValueError:
        continue
    if (q.get("LAYERS") == "isola" and q.get("STYLES") == "scuro" and q.get("SRS") == "EPSG:32632" and
            x1 > x0 and y1 > y0 and int(q.get("WIDTH", 0)) > 0 and int(q.get("HEIGHT", 0)) > 0 and
            q.get("FORMAT") == "image/png" and q.get("TRANSPARENT") == "TRUE"):
        good += 1
print(good)')"
echo "island square $part: red share $red_before before the tick, $red_draped ticked (terrain share $ground_draped), $red_after unticked; GetMap requests: $asked_before before the tick, $asked in all, $sane of them for isola/scuro in EPSG:32632 with a transparent PNG; screenshots: $listed_shot $draped_shot $undraped_shot"
# The first three (sed reads them all: head would close the pipe and fail the
# script under pipefail once the log outgrows the pipe).
printf '%s\n' "$getmaps" | sed -n 1,3p
if [ "${asked_before:-0}" -eq 0 ] && [ "${asked:-0}" -ge 1 ] && [ "${sane:-0}" -eq "${asked:-0}" ] &&
   awk -v b="$red_before" -v d="$red_draped" -v a="$red_after" -v t="$ground_draped" \
     'BEGIN { exit (b < 0.05 && d > 0.2 && t > 0.1 && a < 0.05) ? 0 : 1 }'; then
  echo "PASS: the ticked WMS theme drapes the terrain with the served picture, and unticked it goes"
else
  echo "FAIL: the ticked WMS theme does not drape the terrain as served"; tail -n 20 "$work/program.log"; exit 1
fi

#!/usr/bin/env bash
# Shapefiles added through the vector panel lie on the terrain, as a user
# sees them from 300 m and from 2,000 m, in the normal interface, with a
# window manager (TOUCH=1 starts the touch interface, where the keyboard
# that opens for the add dialog's path becomes the active window and takes
# the keys typed for the layer name, so the journey stops there):
#
#  0. the test writes, in the territory's system (EPSG:32632, through
#     ogr2ogr), a square polygon (side 2 x HALF m) on the demo island, 40 %
#     of the island's radius east of its centre, and a line from west to
#     east across the whole island, OFFSET m south of the square's centre,
#     and three points north of the square (120 m west and east of its
#     centre and 50 m north, and 105 m straight north of it); and viewpoint
#     files straight above the square's centre, 300 m and
#     2,000 m over the ground there, looking straight down, and one of the
#     whole island;
#  1. "Impostazioni per l'accesso ai dati vettoriali" opens the overlay-data
#     panel; "Aggiungi shapefile..." opens the add dialog, whose path and
#     layer name are typed; Return adds the theme;
#  2. the theme's row (its path) is chosen and "Crea una nuova legenda di
#     visualizzazione..." opens its legend, whose colour button opens the
#     colour chooser: "#ff0000" for the square's fill, "#0000ff" for the
#     line, typed into its colour text and accepted; the line's style is
#     moved six entries down its list (18 px, solid); "#ff00ff" for the
#     points, their symbol moved twelve entries down its list (12 px, the
#     largest size); the legend's OK and at the end the panel's "Chiudi"
#     close them;
#  3. the 300 m viewpoint is opened with the program (a second start naming
#     the file hands it to the running one): SHOT "-300-without";
#  4. the three themes are ticked in the panel's tree of local themes (the view
#     follows a tick at once): SHOT "-300";
#  5. the island's view, then the 2,000 m viewpoint are opened the same way
#     (an animated viewpoint straight above the current position is no
#     flight): SHOT "-2000";
#  6. the ticks taken off again: SHOT "-2000-without".
#
# Checks, in the 3D view (vertical field of view 45 degrees, the view
# straight down, so a ground point d metres off the centre at depth D shows
# d / D / tan(22.5 deg) half-heights from the view's middle, with the ground
# heights of the demo's own terrain): the disc inscribed in the square's
# picture (its radius from the lowest ground under the square, less 4 px)
# is red (red above 170, green and blue below 70) in at least 95 % of its
# pixels with the themes and in none without; in each column the line
# crosses, a band of 10 px round the line's picture (from the ground under
# it) holds blue (blue above 170, red and green below 70) in at least 95 %
# of the columns with the themes, in none without, and the median column
# holds at least 3 blue rows at 300 m, 1 at 2,000 m; a window of 29 x 29
# px round each point's picture (from the ground under it) holds at least
# 9 magenta pixels (red and blue above 170, green below 70: a spot of 3 x
# 3 or more) with the themes and none without, and the magenta share of
# each window is printed; outside the circle round the square's picture
# (from the highest ground, plus 6 px), off the line's band and off the
# points' windows at most 0.2 % of the pixels are red, blue or magenta and
# at least
# 97 % are the same as the capture without the themes at that height
# (within 10 %): the terrain keeps its own colours. A square or line
# floating over the ground or drawn at one height would show larger,
# smaller or elsewhere than its place.
#
# Usage: ShapefileOverlayJourney.sh BUILD_DIR SHOT.png; exit 77 (skipped)
# without xvfb-run, xdotool, openbox, python3, ogr2ogr or ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
. "$here/testsupport/e2e/ProgramTest.sh"
. "$here/testsupport/e2e/Journey.sh"
build="$1"
shot="$2"
touch_ui="${TOUCH:-0}"
half="${HALF:-60}"
offset="${OFFSET:-90}"
e2e_need xvfb-run xdotool openbox import convert xwininfo xprop python3 ogr2ogr

e2e_fresh_home vortana3d-overlay
# No server runs: the clean-up still keeps the work folder under KEEP_WORK.
server=""
trap e2e_server_cleanup EXIT
mkdir -p "$(dirname "$shot")"
cache="$(dirname "$shot")/demo-home"
e2e_demo_profile "$build" "$cache"
printf '[Settings]\nVectorOpen=1\nInterfaceTouch=%s\n' "$touch_ui" >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"

heights="$build/tools/demoterritory/demo-terrain-heights"
[ -x "$heights" ] || { echo "FAIL: no $heights"; exit 1; }
read -r icx icy radius top < <("$heights")
# The square's centre and the ground under it: the lowest and highest of a
# grid over the square, and the height at its centre.
read -r sx sy < <(awk -v x="$icx" -v y="$icy" -v r="$radius" 'BEGIN { printf "%.3f %.3f\n", x + 0.4 * r, y }')
awk -v x="$sx" -v y="$sy" -v h="$half" 'BEGIN {
  print x, y
  for (i = -10; i <= 10; i++) for (j = -10; j <= 10; j++) printf "%.3f %.3f\n", x + h * i / 10, y + h * j / 10 }' |
  "$heights" - >"$work/ground"
read -r ground <"$work/ground"
low="$(tail -n +2 "$work/ground" | sort -g | head -n 1)"
high="$(tail -n +2 "$work/ground" | sort -g | tail -n 1)"
echo "square: centre $sx $sy, half side $half m, ground $ground (from $low to $high) m"
awk -v g="$ground" 'BEGIN { exit g > 5 ? 0 : 1 }' || { echo "FAIL: the square's centre is not on the island (ground $ground m)"; exit 1; }

# The polygon, in the territory's system.
python3 - "$sx" "$sy" "$half" >"$work/square.geojson" <<'PY'
import json, sys
x, y, h = (float(v) for v in sys.argv[1:4])
ring = [[x - h, y - h], [x + h, y - h], [x + h, y + h], [x - h, y + h], [x - h, y - h]]
print(json.dumps({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"NOME": "Quadrato"}, "geometry": {"type": "Polygon", "coordinates": [ring]}}]}))
PY
ogr2ogr -f "ESRI Shapefile" -a_srs EPSG:32632 "$work/quadrato.shp" "$work/square.geojson" >"$work/ogr.log" 2>&1 ||
  { echo "FAIL: ogr2ogr did not write the shapefile"; cat "$work/ogr.log"; exit 1; }
# The line: west to east across the island, OFFSET m south of the square's
# centre, and the ground under it every 0.5 m where the views can see it.
ly="$(awk -v y="$sy" -v o="$offset" 'BEGIN { printf "%.3f", y - o }')"
printf '{"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"NOME": "Linea"}, "geometry": {"type": "LineString", "coordinates": [[%s, %s], [%s, %s]]}}]}\n' \
  "$(awk -v x="$icx" -v r="$radius" 'BEGIN { printf "%.3f", x - 0.9 * r }')" "$ly" \
  "$(awk -v x="$icx" -v r="$radius" 'BEGIN { printf "%.3f", x + 0.9 * r }')" "$ly" >"$work/line.geojson"
ogr2ogr -f "ESRI Shapefile" -a_srs EPSG:32632 "$work/linea.shp" "$work/line.geojson" >"$work/ogr.log" 2>&1 ||
  { echo "FAIL: ogr2ogr did not write the line shapefile"; cat "$work/ogr.log"; exit 1; }
awk -v x="$sx" -v y="$ly" 'BEGIN { for (d = -1500; d <= 1500; d += 0.5) printf "%.3f %.3f\n", x + d, y }' |
  "$heights" - | paste -d ' ' <(awk -v x="$sx" 'BEGIN { for (d = -1500; d <= 1500; d += 0.5) printf "%.3f\n", x + d }') - >"$work/line-ground"
# The points north of the square, and the ground under each.
awk -v x="$sx" -v y="$sy" 'BEGIN { printf "%.3f %.3f\n%.3f %.3f\n%.3f %.3f\n", x - 120, y + 50, x + 120, y + 50, x, y + 105 }' >"$work/points"
"$heights" - <"$work/points" | paste -d ' ' "$work/points" - >"$work/points-ground"
python3 - "$work/points" >"$work/points.geojson" <<'PY'
import json, sys
points = [[float(v) for v in row.split()] for row in open(sys.argv[1])]
print(json.dumps({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"NOME": "Punto %d" % (k + 1)}, "geometry": {"type": "Point", "coordinates": p}}
    for k, p in enumerate(points)]}))
PY
ogr2ogr -f "ESRI Shapefile" -a_srs EPSG:32632 "$work/punti.shp" "$work/points.geojson" >"$work/ogr.log" 2>&1 ||
  { echo "FAIL: ogr2ogr did not write the point shapefile"; cat "$work/ogr.log"; exit 1; }

for above in 300 2000; do
  printf '[FLY]\nAirplanePositionX=%s\nAirplanePositionY=%s\nAirplanePositionZ=%s\nAirplaneYaw=0\nAirplanePitch=0\nAirplaneRoll=0\nCameraH=0\nCameraV=270\n' \
    "$sx" "$sy" "$(awk -v g="$ground" -v a="$above" 'BEGIN { printf "%.3f", g + a }')" >"$work/above-$above.v3d"
done
# A view of the whole island: an animated viewpoint straight above the
# current position is no flight (the distance counts across the ground
# only), so the user goes there between the two heights.
printf '[FLY]\nAirplanePositionX=%s\nAirplanePositionY=%s\nAirplanePositionZ=%s\nAirplaneYaw=0\nAirplanePitch=0\nAirplaneRoll=0\nCameraH=0\nCameraV=300\n' \
  "$icx" "$(awk -v y="$icy" -v r="$radius" 'BEGIN { printf "%.3f", y - 1.5 * r }')" \
  "$(awk -v t="$top" 'BEGIN { printf "%.3f", t + 2500 }')" >"$work/above-island.v3d"

cat >"$work/session.sh" <<'SESSION'
# session.sh WORK PROGRAM
work="$1"
main="Vortana 3D - Dravenna"
panel="Dati sovrapposti alla visualizzazione 3D..."
add="Aggiunta di uno shapefile locale alla visualizzazione 3D..."
legend="Legenda di visualizzazione dei poligoni..."
j_start "$2"
j_window "$main" 90 || { echo "FAIL: no main window"; exit 1; }
wait_for_terrain "$program" 90 "$work/terrain.png" 0.05 || { echo "FAIL: no terrain"; exit 1; }
sleep 3
j_widget name=5001 "$main" || exit 1
echo "$WX $WY $WW $WH" >"$work/view"
view="${WW}x${WH}+${WX}+${WY}"

# Captures until two in a row, 2 s apart, differ in under 0.5 % of the
# view (the flight over and the tiles in), at most SECONDS.
settled() {
  local file="$1" seconds="${2:-40}" until share
  until=$(( $(date +%s) + seconds ))
  j_shot "$file"
  while [ "$(date +%s)" -lt "$until" ]; do
    sleep 2
    j_shot "$file.next"
    share="$(j_changed_share "$file" "$file.next" "$view")"
    mv -f "$file.next" "$file"
    j_at_most "$share" 0.005 && return 0
  done
  echo "journey: the view still changed ($share) after $seconds s" >&2
  return 0
}
# A viewpoint file opened with the program: the second start hands it over.
fly_to() {
  timeout 20 "$2" "$work/above-$1.v3d" >"$work/handover-$1.log" 2>&1 ||
    { echo "FAIL: the viewpoint above-$1.v3d was not handed over"; cat "$work/handover-$1.log"; exit 1; }
}
# reveal THEME: the theme's row scrolled into the tree's sight, as a user
# turns the wheel over the tree when the row is cut at its edge or out of
# sight (three themes do not fit the panel's tree): down first, then up.
tree=""
reveal() {
  local tries
  for tries in 1 2 3 4 5 6 7; do
    if j_widget "item=$1" "$main" 2 2>/dev/null; then
      [ -n "$tree" ] || tree="$WCX $WCY"
      [ "$WH" -ge 18 ] && return 0
    fi
    [ -n "$tree" ] || break
    if [ "$tries" -le 3 ]; then j_wheel $tree -2; else j_wheel $tree 2; fi
    sleep 1
  done
  cp "$work/widgets.tsv" "$work/widgets-listed.tsv"
  echo "FAIL: the row of $1 is not in sight in the tree"
  exit 1
}
# toggle THEME: the theme's tick box in the panel's tree of local themes.
toggle() {
  reveal "$1"
  # The tree draws its own tick box, after the row's expander: the click
  # goes to the box's middle, and the box is seen to change.
  local box="12x12+$((WX + 9))+$((WY + 7))"
  j_shot "$work/tick-before.png"
  j_click "$((WX + 15))" "$((WY + 13))"
  sleep 1
  j_shot "$work/tick-after.png"
  j_at_least "$(j_changed_share "$work/tick-before.png" "$work/tick-after.png" "$box")" 0.05 ||
    { echo "FAIL: the tick box of $1 did not change"; exit 1; }
}
update_view() { toggle "Quadrato rosso"; toggle "Linea blu"; toggle "Punti viola"; }

# add_theme FILE NAME LEGEND COLOUR_BUTTON #RRGGBB [WIDTH_STEPS]: the
# shapefile added through the panel's add dialog (its path and layer name
# typed, Return for OK), its row chosen and its new legend made: the colour typed into the
# colour chooser's colour text, and the line style moved WIDTH_STEPS
# entries down (towards wider lines) with the keyboard.
add_theme() {
  local file="$1" name="$2" legend="$3" button="$4" colour="$5" steps="${6:-0}" line ex ey i
  j_click_widget "text=Aggiungi shapefile..." "$panel" || exit 1
  j_dialog "$add" 20 || { echo "FAIL: the add dialog did not open ($name)"; exit 1; }
  j_click_widget name=6136 "$add" || exit 1
  j_type "$file"
  # On to the layer name past the browse button, and Return for the
  # dialog's default OK (the touch interface's keyboard may lie over both).
  j_keys Tab Tab
  j_type "$name"
  j_keys Return
  j_gone "$add" 20 || { j_shot "$work/add-stuck.png"; echo "FAIL: the add dialog stayed open ($name)"; exit 1; }
  # The panel lists a shapefile by its path.
  j_widget "item=$file" "$panel" 20 || { cp "$work/widgets.tsv" "$work/widgets-panel.tsv"; echo "FAIL: $name is not listed"; exit 1; }
  j_click "$WCX" "$WCY"
  sleep 0.5
  j_click_widget "text=Crea una nuova legenda di visualizzazione..." "$panel" || exit 1
  j_dialog "$legend" 20 || { echo "FAIL: the legend of $name did not open"; exit 1; }
  if [ "$steps" -gt 0 ]; then
    j_widget name=6133 "$legend" || exit 1
    j_click "$WCX" "$WCY"
    sleep 1
    for ((i = 0; i < steps; i++)); do j_keys Down; done
    j_keys Return
    sleep 0.5
  fi
  j_click_widget "text=$button" "$legend" || exit 1
  sleep 2
  # The chooser's colour text: the line edit that shows "#rrggbb".
  line="$(awk -F'\t' '$3 == "QLineEdit" && $5 ~ /^#[0-9a-fA-F]+$/ && length($5) == 7 { print $6 + int($8 / 2), $7 + int($9 / 2); exit }' "$JOURNEY_MAP")"
  [ -n "$line" ] || { cp "$work/widgets.tsv" "$work/widgets-colour.tsv"; echo "FAIL: no colour text in the colour chooser"; exit 1; }
  read -r ex ey <<<"$line"
  j_click "$ex" "$ey"
  j_keys ctrl+a
  j_type "$colour"
  j_keys Return
  sleep 1
  j_gone "$legend" 1 && { echo "FAIL: the legend closed with the colour chooser"; exit 1; }
  j_click_widget name=1 "$legend" || exit 1
  j_gone "$legend" 10 || { echo "FAIL: the legend stayed open"; exit 1; }
}

# 1.-2. The panel, the three shapefiles and their legends.
j_click_widget name=229 || exit 1
j_dialog "$panel" 20 || { echo "FAIL: the panel did not open"; exit 1; }
add_theme "$work/quadrato.shp" "Quadrato rosso" "Legenda di visualizzazione dei poligoni..." "Colore riemp." "#ff0000"
add_theme "$work/linea.shp" "Linea blu" "Legenda di visualizzazione degli archi..." "Colore" "#0000ff" 6
add_theme "$work/punti.shp" "Punti viola" "Legenda di visualizzazione dei punti..." "Colore" "#ff00ff" 12
j_click_widget "text=Chiudi" "$panel" || exit 1
j_gone "$panel" 10 || { echo "FAIL: the panel stayed open"; exit 1; }
sleep 3

# 3.-6. The two heights, without and with the themes.
fly_to 300 "$2"
sleep 8
settled "$work/300-without.png"
update_view
sleep 8
settled "$work/300.png"
fly_to island "$2"
sleep 8
settled "$work/island.png"
fly_to 2000 "$2"
sleep 8
settled "$work/2000.png"
update_view
sleep 8
settled "$work/2000-without.png"
kill -0 "$program" 2>/dev/null || { echo "FAIL: the program ended"; exit 1; }
SESSION
rc=0
journey_run 300 1280x1024x24 "$work/session.sh" "$work" "$build/apps/Vortana3D/Vortana3D" || rc=$?
for f in 300-without 300 island 2000 2000-without; do
  [ -s "$work/$f.png" ] && cp "$work/$f.png" "${shot%.png}-$f.png"
done
if [ "$rc" -ne 0 ] || [ ! -s "$work/2000-without.png" ]; then
  echo "FAIL: the journey did not end (status $rc)"; tail -n 30 "$work/program.log"; exit 1
fi
read -r vx vy vw vh <"$work/view"

# measure WITH WITHOUT ABOVE: the shares inside and outside the square's
# picture, and along the line's (see the header).
measure() {
  convert "$1" -crop "${vw}x${vh}+${vx}+${vy}" +repage -depth 8 "ppm:$work/with.ppm"
  convert "$2" -crop "${vw}x${vh}+${vx}+${vy}" +repage -depth 8 "ppm:$work/without.ppm"
  python3 - "$work/with.ppm" "$work/without.ppm" "$3" "$ground" "$low" "$high" "$half" "$sx" "$sy" "$ly" "$work/line-ground" "$work/points-ground" <<'PY'
import math, sys

def read(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    return int(fields[1]), int(fields[2]), data[pos + 1:]

w, h, a = read(sys.argv[1])
_, _, b = read(sys.argv[2])
above, ground, low, high, half, sx, sy, ly = (float(v) for v in sys.argv[3:11])
eye = ground + above
scale = (h / 2) / math.tan(math.pi / 8)
cx, cy = w / 2, h / 2
red = lambda p, i: p[i] > 170 and p[i + 1] < 70 and p[i + 2] < 70
blue = lambda p, i: p[i + 2] > 170 and p[i] < 70 and p[i + 1] < 70
magenta = lambda p, i: p[i] > 170 and p[i + 2] > 170 and p[i + 1] < 70
# The points' pictures: a window of 2 x SPOT + 1 px round each.
spot = 14
points = []
for row in open(sys.argv[12]):
    x, y, z = (float(v) for v in row.split())
    points.append((cx + (x - sx) / (eye - z) * scale, cy + (sy - y) / (eye - z) * scale))
at_point = lambda x, y: any(abs(x + 0.5 - px) <= spot + 0.5 and abs(y + 0.5 - py) <= spot + 0.5 for px, py in points)
# The line's picture: the screen row of its middle in each column it
# crosses (from the ground under it), and a band of BAND px round it.
band = 10
line = {}
for row in open(sys.argv[11]):
    x, z = (float(v) for v in row.split())
    px = cx + (x - sx) / (eye - z) * scale
    py = cy + (sy - ly) / (eye - z) * scale
    if 10 <= px < w - 10 and 10 <= py < h - 10:
        line.setdefault(int(px), py)
near = lambda x, y: x in line and abs(y + 0.5 - line[x]) <= band + 8
# The square: the disc inside its picture, the ground outside its circle.
inner = half / (eye - low) * scale - 4
outer = half * math.sqrt(2) / (eye - high) * scale + 6
n_in = red_in = red_in_without = n_out = red_out = same_out = 0
for y in range(h):
    for x in range(w):
        r = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        i = (y * w + x) * 3
        if r < inner:
            n_in += 1
            red_in += red(a, i)
            red_in_without += red(b, i)
        elif r > outer and not near(x, y) and not at_point(x, y):
            n_out += 1
            red_out += red(a, i) or blue(a, i) or magenta(a, i)
            same_out += max(abs(a[i + k] - b[i + k]) for k in range(3)) <= 25
# Along the line: the columns with blue in the band, the blue rows there.
hit = hit_without = 0
rows = []
for x, py in line.items():
    n = sum(blue(a, (y * w + x) * 3) for y in range(max(0, int(py - band)), min(h, int(py + band) + 1)))
    hit += n > 0
    hit_without += any(blue(b, (y * w + x) * 3) for y in range(max(0, int(py - band)), min(h, int(py + band) + 1)))
    rows.append(n)
rows.sort()
# At each point: the magenta pixels of its window, with and without.
spots = []
for px, py in points:
    n = n0 = cells = 0
    for y in range(int(py) - spot, int(py) + spot + 1):
        for x in range(int(px) - spot, int(px) + spot + 1):
            if 0 <= x < w and 0 <= y < h:
                i = (y * w + x) * 3
                cells += 1
                n += magenta(a, i)
                n0 += magenta(b, i)
    spots.append((n, n0, cells))
spot_min = min(n for n, _, _ in spots)
spot_without = max(n0 for _, n0, _ in spots)
spot_share = ",".join(f"{n / max(c, 1):.4f}" for n, _, c in spots)
inside = all(spot <= px < w - spot and spot <= py < h - spot for px, py in points)
print(f"{inner:.0f} {outer:.0f} {red_in / max(n_in, 1):.4f} {red_in_without / max(n_in, 1):.4f} "
      f"{red_out / max(n_out, 1):.4f} {same_out / max(n_out, 1):.4f} {n_in} {n_out} "
      f"{len(line)} {hit / max(len(line), 1):.4f} {hit_without / max(len(line), 1):.4f} {rows[len(rows) // 2] if rows else 0} "
      f"{int(inside)} {spot_min} {spot_without} {spot_share}")
PY
}
failed=0
check() {
  local above="$1" with="$2" without="$3" inner outer rin rin0 rout same nin nout ncol lhit lhit0 lrows pin pmin pmin0 pshare
  read -r inner outer rin rin0 rout same nin nout ncol lhit lhit0 lrows pin pmin pmin0 pshare < <(measure "$work/$with.png" "$work/$without.png" "$above")
  echo "$above m: square: inside r < $inner px ($nin px) red $rin with the themes, $rin0 without; outside r > $outer px and off the line ($nout px) red or blue $rout, the same as without $same"
  echo "$above m: line: $ncol columns, blue in the band in $lhit with the themes, $lhit0 without; median $lrows blue rows"
  echo "$above m: points: magenta shares of their 29 x 29 px windows $pshare with the themes (fewest $pmin px), most $pmin0 px without"
  [ "$nin" -gt 100 ] || { echo "FAIL: the square is too small on screen at $above m"; failed=1; }
  j_at_least "$rin" 0.95 || { echo "FAIL: the square is not red on the ground at $above m"; failed=1; }
  j_at_most "$rin0" 0 || { echo "FAIL: the terrain is red without the theme at $above m"; failed=1; }
  j_at_most "$rout" 0.002 || { echo "FAIL: red or blue outside the square and the line at $above m"; failed=1; }
  j_at_least "$same" 0.97 || { echo "FAIL: the terrain outside the square changed at $above m"; failed=1; }
  [ "$ncol" -gt 200 ] || { echo "FAIL: the line crosses too little of the view at $above m"; failed=1; }
  j_at_least "$lhit" 0.95 || { echo "FAIL: the line is not on the ground all along at $above m"; failed=1; }
  j_at_most "$lhit0" 0 || { echo "FAIL: blue on the ground without the line at $above m"; failed=1; }
  [ "$lrows" -ge "$4" ] || { echo "FAIL: the line is thinner than $4 px at $above m"; failed=1; }
  [ "$pin" -eq 1 ] || { echo "FAIL: a point lies outside the view at $above m"; failed=1; }
  [ "$pmin" -ge 9 ] || { echo "FAIL: a point does not show on the ground at $above m"; failed=1; }
  [ "$pmin0" -eq 0 ] || { echo "FAIL: magenta on the ground without the points at $above m"; failed=1; }
}
check 300 300 300-without 3
check 2000 2000 2000-without 1
echo "screenshots: ${shot%.png}-300.png ${shot%.png}-300-without.png ${shot%.png}-2000.png ${shot%.png}-2000-without.png"
[ "$failed" -eq 0 ] && echo "PASS: the square, the line and the points of the shapefiles lie on the ground, red, blue and magenta, from 300 m and 2,000 m"
exit "$failed"

# The steps of a user journey: the real program on a virtual display with a
# window manager (openbox) beside it, driven through xdotool as a user
# drives it, judged by screenshots. Sourced by a test script after
# ProgramTest.sh (and then again, inside the display, by the session):
#
# In the test script:
#   journey_run SECONDS SCREEN SESSION ARG...
#       runs the script SESSION (sourced, with ARGs as "$@") on a display of
#       SCREEN (e.g. 1280x1024x24) with openbox running, bounded by SECONDS;
#       answers the session's status (124 on the time bound)
#   j_demo_home NAME BUILD SHOT TOUCH
#       a fresh home whose project is the demo territory, in the normal or
#       the touch interface
# In the session (every step answers non-zero when what it needs is not
# there; coordinates are the screen's):
#   j_start PROGRAM ARG...        starts the program ($program, output in
#                                 $work/program.log) with the widget map on
#   j_window TITLE SECONDS        waits for a viewable window of that exact
#                                 title: WIN, and X Y WIDTH HEIGHT of its
#                                 client area
#   j_gone TITLE SECONDS          waits until no window of that title shows
#   j_frame_of WIN                X Y WIDTH HEIGHT of the manager's frame
#                                 round window WIN
#   j_click X Y [BUTTON]          a click (button 1 unless told)
#   j_double_click X Y
#   j_hold X Y MS [BUTTON]        press, hold MS milliseconds, release
#   j_drag X1 Y1 X2 Y2 [BUTTON] [STEPS] [MS]
#                                 press at 1, move in STEPS (10) over MS
#                                 (500) milliseconds to 2, release there
#   j_wheel X Y CLICKS            wheel turned away from the user (CLICKS
#                                 > 0) or towards (< 0) with the pointer there
#   j_keys KEY...                 keys (xdotool names: Return, Escape,
#                                 ctrl+o) to the focused window
#   j_type TEXT                   text typed into the focused window
#   j_widget SPEC [TITLE] [SECONDS]
#                                 finds a shown widget in the widget map:
#                                 SPEC is name=ID (its control id), text=TEXT
#                                 (its text exactly), class=NAME, or
#                                 item=TEXT (an entry of a list or tree);
#                                 TITLE limits it to one window; sets WX WY
#                                 WW WH (on screen), WCX WCY (its centre) and
#                                 WCHECKED (2 ticked, 0 not, -1 no tick)
#   j_click_widget SPEC [TITLE]   a click on the widget's centre
#   j_widgets_over NAME TITLE     the widgets of window TITLE that lie over
#                                 the widget named NAME (its control id),
#                                 one "CLASS:NAME TEXT XxY+WxH" line each:
#                                 every shown widget whose rectangle meets
#                                 its rectangle, less the widget itself, its
#                                 ancestors and its descendants (from the
#                                 map's last writing)
#   j_dialog TITLE SECONDS        waits for a window of that title and gives
#                                 it the keyboard (DIALOG, with j_window's
#                                 geometry)
#   j_answer TITLE TEXT [SECONDS] a dialog answered: TEXT typed into its
#                                 focused field, then Return
#   j_dismiss TITLE [SECONDS]     a dialog answered with Escape
#   j_shot FILE                   the whole screen captured
# Pixel measures of a capture (GEOM is WIDTHxHEIGHT+X+Y on the screen):
#   j_colour_share FILE GEOM COLOUR [FUZZ%]
#                                 share (0..1) of GEOM's pixels within FUZZ
#                                 (default 8%) of COLOUR (#RRGGBB)
#   j_pixel FILE X Y              "R G B" of one pixel (0..255)
#   j_changed_share A B GEOM [FUZZ%]
#                                 share of GEOM's pixels that differ between
#                                 captures A and B by more than FUZZ (10%)
#   j_at_least VALUE MIN / j_at_most VALUE MAX
#                                 comparisons of decimals, for the verdicts
JOURNEY_LIB="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/Journey.sh"

# j_demo_home NAME BUILD SHOT TOUCH: a fresh home ($work, removed at the
# end) whose "Path" names the demo territory (made once in a folder beside
# SHOT and shared by the journeys), in the normal (TOUCH 0) or the touch
# interface (1).
j_demo_home() {
  e2e_fresh_home "$1"
  mkdir -p "$(dirname "$3")"
  e2e_demo_profile "$2" "$(dirname "$3")/demo-home"
  printf '[Settings]\nInterfaceTouch=%s\n' "$4" >"$VORTANA3D_HOME/profile/Vortana3Dplugin.INI"
}

journey_run() {
  local seconds="$1" screen="$2" session="$3"
  shift 3
  export JOURNEY_LIB E2E_SESSION
  # The widget map's library of this build, next to the program's.
  export JOURNEY_WIDGET_LIB="${JOURNEY_WIDGET_LIB:-$build/testsupport/libvortana_widget_map.so}"
  timeout "$seconds" xvfb-run -a -s "-screen 0 $screen" \
    bash -c 'set -uo pipefail; . "$E2E_SESSION"; . "$JOURNEY_LIB"; j_wm_start || exit 1; . "$0" "$@"' \
    "$session" "$@"
}

# --- inside the display ----------------------------------------------------

j_wm_start() {
  command -v openbox >/dev/null || { echo "journey: openbox is not installed" >&2; return 1; }
  openbox --sm-disable >"${work:-/tmp}/openbox.log" 2>&1 &
  JOURNEY_WM=$!
  trap 'j_end_session' EXIT
  # The manager is up once it names its check window on the root.
  for _ in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then return 0; fi
    kill -0 "$JOURNEY_WM" 2>/dev/null || break
    sleep 0.1
  done
  echo "journey: the window manager did not start" >&2
  cat "${work:-/tmp}/openbox.log" >&2
  return 1
}

j_end_session() {
  if [ -n "${program:-}" ]; then stop_program "$program"; fi
  if [ -n "${JOURNEY_WM:-}" ]; then kill "$JOURNEY_WM" 2>/dev/null; wait "$JOURNEY_WM" 2>/dev/null; fi
  return 0
}

j_start() {
  JOURNEY_MAP="$work/widgets.tsv"
  rm -f "$JOURNEY_MAP"
  if [ -s "${JOURNEY_WIDGET_LIB:-}" ]; then
    LD_PRELOAD="$JOURNEY_WIDGET_LIB${LD_PRELOAD:+:$LD_PRELOAD}" VORTANA3D_WIDGET_MAP="$JOURNEY_MAP" \
      "$@" >"$work/program.log" 2>&1 &
  else
    echo "journey: no widget map library at '${JOURNEY_WIDGET_LIB:-}': widgets cannot be found" >&2
    "$@" >"$work/program.log" 2>&1 &
  fi
  program=$!
}

# X Y WIDTH HEIGHT of the frame the window manager put round window WIN:
# its outermost ancestor below the root window.
j_frame_of() {
  local frame="$1" parent root
  root="$(xwininfo -root | awk '/Window id:/ { print $4 }')"
  while :; do
    parent="$(xwininfo -children -id "$frame" | awk '/Parent window id:/ { print $4 }')"
    case "$parent" in ''|"$root") break ;; esac
    frame=$parent
  done
  j_geometry_of "$frame"
}

j_geometry_of() {
  local info
  info="$(xwininfo -id "$1" 2>/dev/null)" || return 1
  X="$(awk -F: '/Absolute upper-left X/ { gsub(/ /, "", $2); print $2 }' <<<"$info")"
  Y="$(awk -F: '/Absolute upper-left Y/ { gsub(/ /, "", $2); print $2 }' <<<"$info")"
  WIDTH="$(awk -F: '/^ *Width:/ { gsub(/ /, "", $2); print $2 }' <<<"$info")"
  HEIGHT="$(awk -F: '/^ *Height:/ { gsub(/ /, "", $2); print $2 }' <<<"$info")"
  grep -q IsViewable <<<"$info"
}

j_window() {
  local title="$1" seconds="$2" w until
  until=$(( $(date +%s) + seconds ))
  while :; do
    for w in $(xdotool search --onlyvisible --name "^$(j_regex "$title")\$" 2>/dev/null); do
      if j_geometry_of "$w" && [ "$WIDTH" -gt 1 ]; then WIN=$w; return 0; fi
    done
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.2
  done
}

j_gone() {
  local title="$1" seconds="$2" until
  until=$(( $(date +%s) + seconds ))
  while xdotool search --onlyvisible --name "^$(j_regex "$title")\$" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.2
  done
}

# A title as an extended regular expression matching only itself.
j_regex() { sed 's/[][\.*^$(){}?+|/]/\\&/g' <<<"$1"; }

j_click() { xdotool mousemove --sync "$1" "$2" click "${3:-1}"; }
j_double_click() { xdotool mousemove --sync "$1" "$2" click --repeat 2 --delay 80 1; }

j_hold() {
  xdotool mousemove --sync "$1" "$2" mousedown "${4:-1}"
  sleep "$(awk -v ms="$3" 'BEGIN { printf "%.3f", ms / 1000 }')"
  xdotool mouseup "${4:-1}"
}

j_drag() {
  local x1="$1" y1="$2" x2="$3" y2="$4" button="${5:-1}" steps="${6:-10}" ms="${7:-500}" i pause
  pause="$(awk -v ms="$ms" -v n="$steps" 'BEGIN { printf "%.3f", ms / 1000 / n }')"
  xdotool mousemove --sync "$x1" "$y1" mousedown "$button"
  for ((i = 1; i <= steps; i++)); do
    sleep "$pause"
    xdotool mousemove "$((x1 + (x2 - x1) * i / steps))" "$((y1 + (y2 - y1) * i / steps))"
  done
  sleep 0.05
  xdotool mouseup "$button"
}

j_wheel() {
  local n="$3" button=4
  if [ "$n" -lt 0 ]; then button=5; n=$((-n)); fi
  xdotool mousemove --sync "$1" "$2"
  [ "$n" -eq 0 ] || xdotool click --repeat "$n" --delay 60 "$button"
}

j_keys() { xdotool key --delay 60 "$@"; }
j_type() { xdotool type --delay 40 -- "$1"; }

j_widget() {
  local spec="$1" title="${2:-}" seconds="${3:-10}" kind value line until
  kind="${spec%%=*}"
  value="${spec#*=}"
  until=$(( $(date +%s) + seconds ))
  while :; do
    if [ -s "${JOURNEY_MAP:-}" ]; then
      line="$(awk -F'\t' -v kind="$kind" -v value="$value" -v title="$title" '
        title != "" && $2 != title { next }
        function found() { print $6, $7, $8, $9, $11; exit }
        kind == "name" && $4 == value { found() }
        kind == "text" && $5 == value && $3 != "item" { found() }
        kind == "class" && $3 == value { found() }
        kind == "item" && $3 == "item" && $5 == value { found() }' "$JOURNEY_MAP")"
      if [ -n "$line" ]; then
        read -r WX WY WW WH WCHECKED <<<"$line"
        WCX=$((WX + WW / 2))
        WCY=$((WY + WH / 2))
        return 0
      fi
    fi
    [ "$(date +%s)" -lt "$until" ] || { echo "journey: no widget $spec${title:+ in \"$title\"} on screen" >&2; return 1; }
    sleep 0.25
  done
}

j_click_widget() { j_widget "$1" "${2:-}" && j_click "$WCX" "$WCY"; }

j_widgets_over() {
  [ -s "${JOURNEY_MAP:-}" ] || return 1
  awk -F'\t' -v name="$1" -v title="$2" '
    $2 != title || $3 ~ /^#/ { next }
    { n++; cls[n] = $3; nm[n] = $4; tx[n] = $5; x[n] = $6; y[n] = $7; w[n] = $8; h[n] = $9; id[n] = $12; up[n] = $13
      parent[$12] = $13
      if ($4 == name && $3 != "item" && !me) me = n }
    END {
      if (!me) exit 1
      for (a = up[me]; a != "" && a != 0; a = parent[a]) ancestor[a] = 1
      for (i = 1; i <= n; i++) {
        if (i == me || ancestor[id[i]]) continue
        # a descendant of the widget: its chain reaches the widget
        inside = 0
        for (a = up[i]; a != "" && a != 0; a = parent[a]) if (a == id[me]) { inside = 1; break }
        if (inside) continue
        if (x[i] < x[me] + w[me] && x[me] < x[i] + w[i] && y[i] < y[me] + h[me] && y[me] < y[i] + h[i])
          printf "%s:%s %s %dx%d+%d+%d\n", cls[i], nm[i], tx[i], w[i], h[i], x[i], y[i]
      }
    }' "$JOURNEY_MAP"
}

j_dialog() {
  j_window "$1" "$2" || return 1
  DIALOG=$WIN
  xdotool windowactivate --sync "$DIALOG" 2>/dev/null || xdotool windowfocus --sync "$DIALOG" 2>/dev/null || true
  # The geometry again: the manager may have placed the window meanwhile.
  j_geometry_of "$DIALOG"
}

j_answer() {
  j_dialog "$1" "${3:-10}" || { echo "journey: no dialog \"$1\"" >&2; return 1; }
  j_type "$2"
  j_keys Return
}

j_dismiss() {
  j_dialog "$1" "${2:-10}" || { echo "journey: no dialog \"$1\"" >&2; return 1; }
  j_keys Escape
}

j_shot() { import -window root "png:$1.part" 2>/dev/null && mv -f "$1.part" "$1"; }

# --- pixel measures (outside the display too) ------------------------------

j_colour_share() {
  # The greatest of the three channels' differences from COLOUR decides.
  convert "$1" -crop "$2" +repage \( +clone -fill "$3" -colorize 100 \) -compose difference -composite \
    -separate -evaluate-sequence max -threshold "${4:-8}%" -negate -format '%[fx:mean]' info:
}

j_pixel() {
  convert "$1" -crop "1x1+$2+$3" +repage -format '%[fx:round(255*r)] %[fx:round(255*g)] %[fx:round(255*b)]' info:
}

j_changed_share() {
  convert \( "$1" -crop "$3" +repage \) \( "$2" -crop "$3" +repage \) -compose difference -composite \
    -separate -evaluate-sequence max -threshold "${4:-10}%" -format '%[fx:mean]' info:
}

j_at_least() { awk -v v="$1" -v m="$2" 'BEGIN { exit (v + 0 >= m + 0) ? 0 : 1 }'; }
j_at_most() { awk -v v="$1" -v m="$2" 'BEGIN { exit (v + 0 <= m + 0) ? 0 : 1 }'; }

# The screen's width and height, as "W H".
j_screen_size() { xwininfo -root | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w, h }'; }
# j_on_screen X Y W H SW SH: the box lies wholly on a screen of SW x SH.
j_on_screen() { [ "$1" -ge 0 ] && [ "$2" -ge 0 ] && [ $(($1 + $3)) -le "$5" ] && [ $(($2 + $4)) -le "$6" ]; }
# j_overlap X1 Y1 W1 H1 X2 Y2 W2 H2: the two boxes share a pixel.
j_overlap() { ! { [ $(($1 + $3)) -le "$5" ] || [ "$1" -ge $(($5 + $7)) ] || [ $(($2 + $4)) -le "$6" ] || [ "$2" -ge $(($6 + $8)) ]; }; }

# Starts the journeys' map service (WmsServer.py, its options passed on) on
# 127.0.0.1 with its request log in $work/requests.log; sets `server` to its
# process and `url` to its address. The caller's exit trap kills `server`.
j_wms_server() {
  : >"$work/requests.log"
  rm -f "$work/port"
  python3 "$(dirname "${BASH_SOURCE[0]}")/WmsServer.py" "$work/requests.log" "$work/port" "$@" &
  server=$!
  for _ in $(seq 1 50); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "FAIL: the WMS server did not start"; return 1; }
  url="http://127.0.0.1:$(cat "$work/port")/wms"
}

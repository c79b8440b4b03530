#!/usr/bin/env bash
# The installation, tested as it is installed, moved and updated.
#
#   Installation.sh install BUILD_DIR DEMO_HOME SHOT.png
#     cmake --install into a temporary prefix, the prefix moved to another
#     folder, then: every installed program and library has its run paths
#     inside the installation and `ldd` resolves nothing in the build tree
#     (nor leaves anything unresolved); the moved Vortana3D, started under
#     xvfb-run with a fresh home, registers its own controls and shows the
#     demo terrain (pixel check: testsupport/e2e/ProgramSession.sh), and no file of the
#     build tree is mapped into it. bin/ holds the user programs only, the
#     desktop entry passes desktop-file-validate without a hint; moved once
#     more, the next start registers again with a single line.
#
#   Installation.sh update BUILD_DIR DEMO_HOME SHOT.png
#     On an installed prefix whose controls are registered (vortana3d-regsvr
#     --all), the updater runs unattended (Vortana3DPatch --yes):
#     first with one file of bin/ that cannot be replaced: the update stops
#     with status 1, names the file, and every file of the installation is
#     whole (its old bytes, no temporary file left); then without: every carried
#     file is byte-identical to what the build carries, the data folder keeps
#     only "Vortana3Dpoi.dat", and the updated program shows the terrain.
#
#   Installation.sh first-start BUILD_DIR DEMO_HOME SHOT.png
#     A new user's first start of the installed program: a fresh home with
#     no ini and no demo territory ends with status 1 within 10 s (times
#     the build's factor), the message (on standard error and in the
#     message box) keeping the old words and naming the ini's full path, the
#     key Path and the command vortana3d-demo. Bad input, each naming the
#     path at fault and leaving every file as it was: an ini whose Path
#     names a missing file, one whose file names a missing folder, a demo
#     interrupted half-way (the generator's work folder left behind), a
#     foreign folder in the demo's place, an unreadable home. Then the
#     installed vortana3d-demo makes the territory and the same start opens
#     it, says so on standard error and shows the terrain (pixel check:
#     testsupport/e2e/ProgramSession.sh); moved into the installation's
#     share/vortana3d, the territory opens from there.
#
# Exit 77 (skipped) when xvfb-run or ImageMagick is missing.
set -euo pipefail
# Our own xvfb-run (a free display chosen by the server itself) for every
# virtual display this script starts.
PATH="$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/xvfb:$PATH"
mode="$1"
build="$(cd "$2" && pwd)"
demo_home="$3"
shot="$4"
settle="${SETTLE:-90}"
min_coloured="${MIN_COLOURED:-0.05}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in Xvfb xauth import convert xwininfo ldd readelf cmp; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/vortana3d-install.XXXXXX")"
immutable=""
cleanup() {
  [ -n "$immutable" ] && chattr -i "$immutable" 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

fresh_home() {
  export VORTANA3D_HOME="$work/home-$1"
  export XDG_DATA_HOME="$work/xdg-data-$1" XDG_CONFIG_HOME="$work/xdg-config-$1"
  export XDG_RUNTIME_DIR="$work/run-$1"
  mkdir -p "$VORTANA3D_HOME/profile" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf '%s' "$demo_home/data/DemoTerritory" >"$VORTANA3D_HOME/profile/DemoTerritory.where"
  printf '[Vortana3D]\nPath=file://%s\n' "$VORTANA3D_HOME/profile/DemoTerritory.where" \
    >"$VORTANA3D_HOME/profile/Vortana3D.ini"
}

install_to() {
  cmake --install "$build" --prefix "$1" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
}

# The installed program under a virtual X server: terrain on screen, and no
# file of the build tree in its memory map.
shows_terrain() {
  local prefix="$1"
  cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
prefix="$1" work="$2" settle="$3" shot="$4" min="$5" build="$6" here="$7"
. "$here/../../../../testsupport/e2e/ProgramSession.sh"
"$prefix/bin/Vortana3D" >"$work/program.log" 2>&1 &
pid=$!
if wait_for_terrain "$pid" "$settle" "$shot" "$min"; then
  echo pass >"$work/terrain"
  grep -F "$build/" "/proc/$pid/maps" | awk '{ print $6 }' | sort -u >"$work/build-files-mapped" || true
fi
stop_program "$pid"
SESSION
  chmod +x "$work/session.sh"
  rm -f "$work/terrain" "$shot"
  timeout $((settle + 60)) xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$work/session.sh" "$prefix" "$work" "$settle" "$shot" "$min_coloured" "$build" "$here" || true
  if [ ! -f "$work/terrain" ]; then
    tail -n 40 "$work/program.log" || true
    fail "no terrain on screen from $prefix/bin/Vortana3D (last capture: $shot)"
  fi
  if [ -s "$work/build-files-mapped" ]; then
    cat "$work/build-files-mapped"
    fail "the installed program mapped files of the build tree"
  fi
  echo "PASS: the program of $prefix shows the terrain; screenshot: $shot"
}

# Every ELF file of the installation: run paths inside it, ldd resolves all
# and nothing in the build tree.
check_links() {
  local prefix="$1" file bad=0
  while IFS= read -r file; do
    head -c 4 "$file" | grep -q "ELF" || continue
    if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
      echo "run path into the build tree: $file"; bad=1
    fi
    if ldd "$file" 2>&1 | grep -E "not found|$build" >/dev/null; then
      echo "ldd $file:"; ldd "$file" | grep -E "not found|$build"; bad=1
    fi
  done < <(find "$prefix/bin" "$prefix/lib/vortana3d" -type f)
  [ "$bad" = 0 ] || fail "installed files depend on the build tree"
  echo "PASS: ldd of every installed program and library resolves inside the installation or the system"
}

# The program started as a new user, unattended (its message boxes noted in
# messages.log and answered), without a display; status in $rc, standard
# error in $work/first.err, the boxes in $work/first.msg.
start_unattended() {
  local prefix="$1"
  shift
  rm -f "$work/first.msg" "$work/first.err"
  rc=0
  VORTANA3D_MESSAGES="$work/first.msg" timeout "$((10 * ${VORTANA_TIMEOUT_FACTOR:-1}))" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@" "$prefix/bin/Vortana3D" >/dev/null 2>"$work/first.err" || rc=$?
  touch "$work/first.msg"
  # Line breaks written as in the box's log, so that one text fits both.
  sed ':a;N;$!ba;s/\n/\\n/g' "$work/first.err" >"$work/first.err1"
}

# The start ended with status 1 and both the box and standard error hold
# every one of the texts given.
expect_refusal() {
  local what="$1" text
  shift
  [ "$rc" = 1 ] || { cat "$work/first.err"; fail "$what: status $rc, not 1 (124: still running after the time allowed)"; }
  for text in "$@"; do
    grep -qF -- "$text" "$work/first.err1" || { cat "$work/first.err"; fail "$what: standard error does not say \"$text\""; }
    grep -qF -- "$text" "$work/first.msg" || { cat "$work/first.msg"; fail "$what: the message box does not say \"$text\""; }
  done
  echo "PASS: $what"
}

# Every line of the first file is still in the second (the control adds
# its speed class to the ini, written with Windows line ends; what the
# user wrote stays).
kept_lines() {
  tr -d '\r' <"$2" >"$work/after"
  grep -vxF -f "$work/after" "$1" >"$work/lost" && { cat "$work/lost"; fail "the start lost these lines of $2"; }
  return 0
}

# A listing of every file under a folder with its checksum.
sums() { ( cd "$1" && find . -type f -exec sha256sum {} + | sort -k2 ); }

first_start_checks() {
  local prefix="$1" ini demo
  fresh_home first
  rm -f "$VORTANA3D_HOME/profile/Vortana3D.ini" "$VORTANA3D_HOME/profile/DemoTerritory.where"
  ini="$VORTANA3D_HOME/profile/Vortana3D.ini"
  demo="$VORTANA3D_HOME/data/DemoTerritory"

  start_unattended "$prefix"
  expect_refusal "a fresh home without ini nor demo is told what to do" \
    'Impossibile leggere le informazioni dal file Vortana3D.ini\nProgetto 3D non caricato!' \
    "Il file delle impostazioni è $ini: nella sezione [Vortana3D] la chiave Path" \
    "il comando vortana3d-demo crea il territorio dimostrativo in $demo"
  [ ! -e "$ini" ] || fail "the refused start wrote $ini"

  # Path names a file that is not there; then a file naming a missing folder.
  printf '[Vortana3D]\nPath=file://%s\n' "$work/nowhere.txt" >"$ini"
  cp "$ini" "$work/ini.before"
  start_unattended "$prefix"
  expect_refusal "Path naming a missing file" "Il file $work/nowhere.txt indicato dalla chiave Path di $ini non esiste."
  kept_lines "$work/ini.before" "$ini"
  printf '%s' "$work/gone/DemoTerritory" >"$work/nowhere.txt"
  start_unattended "$prefix"
  expect_refusal "Path answering a missing folder" \
    "Il progetto $work/gone/DemoTerritory, indicato dalle impostazioni di $ini, non esiste."
  kept_lines "$work/ini.before" "$ini"
  rm -f "$ini" "$work/nowhere.txt"

  # The generator stopped half-way: its work folder is left, the territory
  # is not there.
  mkdir -p "$VORTANA3D_HOME/data/.DemoTerritory.new-Q7x2/Demo"
  echo half >"$VORTANA3D_HOME/data/.DemoTerritory.new-Q7x2/Demo.p3d"
  sums "$VORTANA3D_HOME/data" >"$work/data.before"
  start_unattended "$prefix"
  expect_refusal "an interrupted demo" "In $VORTANA3D_HOME/data/.DemoTerritory.new-Q7x2 non c'è un territorio dimostrativo completo" \
    "la creazione del territorio si è interrotta"
  # A folder of the user's in the demo's place.
  mkdir -p "$demo"
  echo mine >"$demo/notes.txt"
  sums "$VORTANA3D_HOME/data" >"$work/data.before"
  start_unattended "$prefix"
  expect_refusal "a foreign folder in the demo's place" "In $demo non c'è un territorio dimostrativo completo" "manca il file DemoTerritory.version"
  sums "$VORTANA3D_HOME/data" | cmp -s - "$work/data.before" || fail "the start changed the data folder"
  rm -rf "$demo" "$VORTANA3D_HOME/data/.DemoTerritory.new-Q7x2"

  # A home that cannot be read (for root: without the capabilities that
  # pass over permissions).
  chmod 000 "$VORTANA3D_HOME"
  if [ "$(id -u)" = 0 ]; then
    start_unattended "$prefix" setpriv --bounding-set -dac_override,-dac_read_search
  else
    start_unattended "$prefix"
  fi
  chmod 700 "$VORTANA3D_HOME"
  expect_refusal "an unreadable home" "La cartella $VORTANA3D_HOME non si può leggere"

  # The command the message names, then the same start. Making the
  # territory takes minutes on a loaded machine: the test's territory, made
  # by the same generator, is put in place first and the installed command
  # must find it current (its version stamp) and check every model of it.
  cp -a "$demo_home/data/DemoTerritory" "$demo"
  "$prefix/bin/vortana3d-demo" --generate-only >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "vortana3d-demo"; }
  grep -qF "territory reused: $demo" "$work/demo.log" || { cat "$work/demo.log"; fail "vortana3d-demo did not take $demo as current"; }
  shows_terrain "$prefix"
  grep -qF "Vortana3D: nessun progetto nella chiave Path di $ini: si apre il territorio dimostrativo $demo" \
    "$work/program.log" || { cat "$work/program.log"; fail "the start did not say it opened the demo territory"; }
  [ ! -e "$ini" ] || fail "the start wrote $ini"
  echo "PASS: after vortana3d-demo the first start opens the demo territory"

  # A demo the installation ships (share/vortana3d) serves a user who has
  # none of their own.
  mv "$demo" "$prefix/share/vortana3d/DemoTerritory"
  shows_terrain "$prefix"
  grep -qF "si apre il territorio dimostrativo $prefix/share/vortana3d/DemoTerritory" "$work/program.log" ||
    { cat "$work/program.log"; fail "the start did not open the installation's demo territory"; }
  echo "PASS: without a demo of the user's, the installation's own opens"
}

case "$mode" in
install)
  install_to "$work/first"
  # bin/ holds the programs a user runs and nothing else (no test tool);
  # the libraries' own helpers sit beside the libraries that start them.
  users="Vortana3D Vortana3DPatch gradump plxserver qzorxcmd tinmake vortana3d-demo vortana3d-projectserver vortana3d-regsvr"
  for f in $users; do
    [ -x "$work/first/bin/$f" ] || fail "bin/$f is not installed"
  done
  found="$(LC_ALL=C ls "$work/first/bin" | tr '\n' ' ' | sed 's/ $//')"
  [ "$found" = "$users" ] || fail "bin/ holds \"$found\", not the user programs \"$users\""
  for f in Qzabout Qzhelp; do
    [ -x "$work/first/lib/vortana3d/$f" ] || fail "lib/vortana3d/$f (started by the libraries beside it) is not installed"
  done
  # The desktop entry as menus read it: no error, no warning, no hint.
  if command -v desktop-file-validate >/dev/null; then
    out="$(desktop-file-validate "$work/first/share/applications/vortana3d.desktop" 2>&1)" || true
    [ -z "$out" ] || fail "desktop-file-validate: $out"
    echo "PASS: the desktop entry passes desktop-file-validate without a hint"
  else
    echo "NOTE: desktop-file-validate is not installed (desktop-file-utils): the entry is not checked"
  fi
  for f in lib/vortana3d/libVortana3Dplugin.so lib/vortana3d/libVortana3Dcom.so lib/vortana3d/libQzconvUi.so \
           share/vortana3d/Qzconv400.dat lib/vortana3d/Qzconv400.dat share/vortana3d/ManualeCoord.html \
           share/applications/vortana3d.desktop \
           share/mime/packages/vortana3d.xml share/icons/hicolor/scalable/apps/vortana3d.svg; do
    [ -e "$work/first/$f" ] || fail "$f is not installed"
  done
  mv "$work/first" "$work/moved"
  check_links "$work/moved"
  fresh_home install
  shows_terrain "$work/moved"
  grep -q "ModulePath=$work/moved/lib/vortana3d/libVortana3Dplugin.so" "$VORTANA3D_HOME/profile/ComRegistry.ini" ||
    fail "the installed program did not register its own main control"
  # Moved once more under the same user: the records name the old place;
  # the start registers again and says so in one line, without an alarm
  # for each record it replaced.
  records="$(grep -c '^ModulePath=' "$VORTANA3D_HOME/profile/ComRegistry.ini")"
  mv "$work/moved" "$work/moved-again"
  shows_terrain "$work/moved-again"
  if grep -F "names a missing module" "$work/program.log"; then fail "the moved installation's start alarms"; fi
  [ "$(grep -c "the installation has moved" "$work/program.log")" = 1 ] ||
    { cat "$work/program.log"; fail "no single line telling the installation was registered again"; }
  grep -qF "Vortana3D: the installation has moved: $records controls registered again from $work/moved-again/lib/vortana3d" \
    "$work/program.log" || { cat "$work/program.log"; fail "the line does not count the $records records or name the new place"; }
  if grep -F "$work/moved/" "$VORTANA3D_HOME/profile/ComRegistry.ini"; then fail "records still name the old place"; fi
  echo "PASS: a moved installation registers again with one line"
  ;;
update)
  prefix="$work/prefix"
  install_to "$prefix"
  fresh_home update
  "$prefix/bin/vortana3d-regsvr" --all "$prefix/lib/vortana3d" || fail "vortana3d-regsvr --all"
  # A file that is no control module is named with the reason, status 1.
  rc=0
  "$prefix/bin/vortana3d-regsvr" "$prefix/share/vortana3d/Qzconv400.dat" 2>"$work/regsvr.err" || rc=$?
  [ "$rc" = 1 ] && grep -q "Qzconv400.dat: not a control module" "$work/regsvr.err" ||
    fail "vortana3d-regsvr on a data file: status $rc, $(cat "$work/regsvr.err")"
  rows="$build/apps/updater/payload/rows.txt"
  [ -s "$rows" ] || fail "no list of carried files at $rows"
  # The data folder of the main control, with the user's database in it.
  data="$VORTANA3D_HOME/data/Vortana3Dplugin"
  mkdir -p "$data/P3D"
  echo "points of interest" >"$data/Vortana3Dpoi.dat"
  echo "stale" >"$data/P3D/old.p3d"
  ( cd "$prefix" && find . -type f -exec sha256sum {} + | sort -k2 ) >"$work/before.sha"
  changed=0
  while read -r number path blob; do
    [ -f "$prefix/$path" ] || fail "$path is carried but not installed"
    cmp -s "$blob" "$prefix/$path" || changed=$((changed + 1))
  done <"$rows"
  [ "$changed" -gt 0 ] || fail "the installation already equals the carried files: nothing to test"

  # 1. A program of bin/ that cannot be replaced half-way through.
  target="$prefix/bin/Vortana3D"
  if [ "$(id -u)" = 0 ]; then
    chattr +i "$target" 2>/dev/null && immutable="$target" || true
  fi
  [ -n "$immutable" ] || chmod a-w "$prefix/bin"
  rc=0
  QT_QPA_PLATFORM=offscreen "$prefix/bin/Vortana3DPatch" --yes >"$work/patch1.log" 2>&1 || rc=$?
  if [ -n "$immutable" ]; then chattr -i "$immutable"; immutable=""; else chmod u+w "$prefix/bin"; fi
  [ "$rc" = 1 ] || { cat "$work/patch1.log"; fail "the stopped update ended with status $rc, not 1"; }
  # The files are staged first and replaced together: the one that cannot be
  # replaced is named and nothing of the installation changes.
  grep -q "Impossibile sostituire il file $target" "$work/patch1.log" &&
    grep -q "L'installazione è rimasta com'era" "$work/patch1.log" || { cat "$work/patch1.log"; fail "no message naming $target"; }
  declare -A blob_of
  while read -r number path blob; do blob_of["./$path"]="$blob"; done <"$rows"
  while read -r sum path; do
    now="$(sha256sum "$prefix/$path" | cut -d' ' -f1)"
    [ "$now" = "$sum" ] && continue
    b="${blob_of[$path]:-}"
    [ -n "$b" ] && cmp -s "$b" "$prefix/$path" && continue
    fail "$path is neither its old nor its new self after the stopped update"
  done <"$work/before.sha"
  leftovers="$(cd "$prefix" && find . -name '.*' -type f)"
  [ -z "$leftovers" ] || fail "temporary files left: $leftovers"
  [ -f "$data/P3D/old.p3d" ] || fail "the stopped update cleared the data folder"
  echo "PASS: a stopped update leaves every file of the installation whole"

  # 2. The whole update.
  QT_QPA_PLATFORM=offscreen "$prefix/bin/Vortana3DPatch" --yes >"$work/patch2.log" 2>&1 || { cat "$work/patch2.log"; fail "the update failed"; }
  while read -r number path blob; do
    cmp -s "$blob" "$prefix/$path" || fail "$path differs from the carried file after the update"
  done <"$rows"
  [ "$(ls -A "$data")" = "Vortana3Dpoi.dat" ] || fail "the data folder holds $(ls -A "$data")"
  [ "$(cat "$data/Vortana3Dpoi.dat")" = "points of interest" ] || fail "the points-of-interest database changed"
  echo "PASS: every carried file ($(wc -l <"$rows")) is byte-identical to the build's; the database is kept"
  check_links "$prefix"
  shows_terrain "$prefix"
  ;;
first-start)
  prefix="$work/prefix"
  install_to "$prefix"
  first_start_checks "$prefix"
  ;;
*)
  echo "usage: $0 install|update|first-start BUILD_DIR DEMO_HOME SHOT.png" >&2
  exit 2
  ;;
esac

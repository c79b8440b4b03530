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
#     build tree is mapped into it.
#
#   Installation.sh update BUILD_DIR DEMO_HOME SHOT.png
#     On an installed prefix whose controls are registered (vortana3d-regsvr
#     --all), the updater runs unattended (Vortana3DPatch --yes):
#     first with one file of bin/ that cannot be replaced: the update stops
#     with status 1 and every file of the installation is whole (its old or
#     its new bytes, no temporary file left); then without: every carried
#     file is byte-identical to what the build carries, the data folder keeps
#     only "Vortana3Dpoi.dat", and the updated program shows the terrain.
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

case "$mode" in
install)
  install_to "$work/first"
  for f in Vortana3D Vortana3DPatch vortana3d-demo qzorxcmd tinmake gradump plxserver vortana3d-regsvr Qzabout Qzhelp; do
    [ -x "$work/first/bin/$f" ] || fail "bin/$f is not installed"
  done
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
  grep -q "Impossibile sovrascrivere il file $target" "$work/patch1.log" || { cat "$work/patch1.log"; fail "no question for $target"; }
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
*)
  echo "usage: $0 install|update BUILD_DIR DEMO_HOME SHOT.png" >&2
  exit 2
  ;;
esac

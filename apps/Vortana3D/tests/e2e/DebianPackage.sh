#!/usr/bin/env bash
# The Debian package: `cpack -G DEB` makes vortana3d_<version>_<arch>.deb,
# whose dependencies dpkg-shlibdeps found from the libraries it links;
# `apt-get install ./vortana3d_*.deb` installs it under /usr; the installed
# /usr/bin/Vortana3D, started with a fresh home and no ini, ends with the
# message that names the ini, the key Path and vortana3d-demo; after
# /usr/bin/vortana3d-demo the same start shows the demo terrain under
# xvfb-run (pixel check: testsupport/e2e/ProgramSession.sh), and
# `apt-get remove` takes it away.
# This changes the machine's /usr while it runs: it needs root, and is
# skipped (77) without it, without apt-get or dpkg-shlibdeps, without
# xvfb-run or ImageMagick, or when a package named vortana3d is installed
# already (it is left alone).
#
# Usage: DebianPackage.sh BUILD_DIR DEMO_HOME SHOT.png
set -euo pipefail
# Our own xvfb-run (a free display chosen by the server itself) for every
# virtual display this script starts.
PATH="$(cd "$(dirname "$0")/../../../.." && pwd)/testsupport/xvfb:$PATH"
build="$(cd "$1" && pwd)"
demo_home="$2"
shot="$3"
settle="${SETTLE:-90}"
min_coloured="${MIN_COLOURED:-0.05}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in cpack apt-get dpkg-deb dpkg-shlibdeps Xvfb xauth import convert xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }
if dpkg-query -W -f='${Status}' vortana3d 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIP: a vortana3d package is installed already"; exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vortana3d-deb.XXXXXX")"
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then apt-get remove -y -qq vortana3d >/dev/null 2>&1 || true; dpkg --purge vortana3d >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

( cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 ) || { tail -n 40 "$work/cpack.log"; fail "cpack -G DEB"; }
deb="$(ls "$work"/pkg/vortana3d_*.deb 2>/dev/null | head -1)"
[ -n "$deb" ] || fail "no vortana3d_*.deb made"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
echo "$depends" | grep -q "libqt6widgets6" || fail "the package's dependencies do not name the Qt libraries it links"
echo "$depends" | grep -q "libc6" || fail "the package's dependencies do not name the C library"

export DEBIAN_FRONTEND=noninteractive
( cd "$work/pkg" && apt-get install -y -qq --no-install-recommends "./$(basename "$deb")" ) >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install ./$(basename "$deb")"; }
installed=1
[ -x /usr/bin/Vortana3D ] && [ -f /usr/lib/vortana3d/libVortana3Dplugin.so ] || fail "the package did not install the program"

export VORTANA3D_HOME="$work/home" XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$VORTANA3D_HOME/profile" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
ini="$VORTANA3D_HOME/profile/Vortana3D.ini"
demo="$VORTANA3D_HOME/data/DemoTerritory"
# A new user's first start: no ini, no demo. Status 1 within 10 s (times the
# build's factor), the message naming the ini, the key and the command.
rc=0
VORTANA3D_MESSAGES="$work/first.msg" timeout "$((10 * ${VORTANA_TIMEOUT_FACTOR:-1}))" \
  xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/Vortana3D >/dev/null 2>"$work/first.err" || rc=$?
[ "$rc" = 1 ] || { cat "$work/first.err"; fail "the first start ended with status $rc, not 1"; }
for text in 'Impossibile leggere le informazioni dal file Vortana3D.ini\nProgetto 3D non caricato!' \
            "Il file delle impostazioni è $ini: nella sezione [Vortana3D] la chiave Path" \
            "il comando vortana3d-demo crea il territorio dimostrativo in $demo"; do
  grep -qF -- "$text" "$work/first.msg" || { cat "$work/first.msg"; fail "the first start's message does not say \"$text\""; }
done
[ ! -e "$ini" ] || fail "the refused first start wrote $ini"
echo "PASS: the packaged program's first start tells where the setting goes and how to get the demo"
# Then the command it names (on the test's territory, made by the same
# generator, which it must take as current) and the same start.
cp -a "$demo_home/data/DemoTerritory" "$demo"
/usr/bin/vortana3d-demo --generate-only >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "/usr/bin/vortana3d-demo"; }
grep -qF "territory reused: $demo" "$work/demo.log" || { cat "$work/demo.log"; fail "vortana3d-demo did not take $demo as current"; }
cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
work="$1" settle="$2" shot="$3" min="$4" here="$5"
. "$here/../../../../testsupport/e2e/ProgramSession.sh"
/usr/bin/Vortana3D >"$work/program.log" 2>&1 &
pid=$!
wait_for_terrain "$pid" "$settle" "$shot" "$min" && echo pass >"$work/terrain"
stop_program "$pid"
SESSION
chmod +x "$work/session.sh"
timeout $((settle + 60)) xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$work/session.sh" "$work" "$settle" "$shot" "$min_coloured" "$here" || true
[ -f "$work/terrain" ] || { tail -n 40 "$work/program.log"; fail "no terrain on screen from /usr/bin/Vortana3D"; }
grep -qF "si apre il territorio dimostrativo $demo" "$work/program.log" ||
  { cat "$work/program.log"; fail "the start did not say it opened the demo territory"; }
echo "PASS: the packaged program shows the terrain; screenshot: $shot"

apt-get remove -y -qq vortana3d >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get remove vortana3d"; }
installed=0
[ ! -e /usr/bin/Vortana3D ] && [ ! -e /usr/lib/vortana3d/libVortana3Dplugin.so ] || fail "apt-get remove left the program behind"
echo "PASS: apt-get remove took the package away"
# No trace of it is left in the package database either.
dpkg --purge vortana3d >/dev/null 2>&1 || true

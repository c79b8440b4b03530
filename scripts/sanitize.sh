#!/usr/bin/env bash
# The sanitizer runs of CI, each failing on any report:
#   asan  the suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#         (LeakSanitizer included) in build-asan/, run under CTest test by
#         test; a memory error, a leak or undefined behaviour fails its test.
#   tsan  the threaded modules built with ThreadSanitizer in build-tsan/,
#         each test executable run whole as one process; a race (or any other
#         ThreadSanitizer report) fails it.
# Usage: scripts/sanitize.sh [asan] [tsan]   (both when none is named)
# VORTANA_ASAN_LABELS (a CTest label expression, default every module) and
# VORTANA_TSAN_MODULES (module names, default below) choose what runs;
# VORTANA_BUILD_JOBS the build's parallelism, VORTANA_TEST_JOBS the tests'.
# Third-party suppressions: testsupport/sanitizers/*.supp (compiled into
# every test executable, and handed to everything else through the options
# below). Each step prints its wall-clock time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${VORTANA_BUILD_JOBS:-$(nproc)}"
test_jobs="${VORTANA_TEST_JOBS:-$(nproc)}"
supp="$root/testsupport/sanitizers"
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(asan tsan)

# The threaded modules: the viewer's streaming and request managers and tile
# loaders, the position locator and overlay panel (plugin), the HTTP helpers
# and test servers (common), the raster exchange server and its client on a
# real server, the web client against the web GIS stand-in, and the image
# library's handle tables.
# Each runs whole; the plugin's executable is too long for CI under the
# sanitizer and runs its locator, overlay and catalogue suites as one process
# (plugin_locator_whole).
default_tsan="viewer_requests viewer_loaders plugin common rasterexchange rasterclient webclient image"
read -r -a tsan_modules <<<"${VORTANA_TSAN_MODULES:-$default_tsan}"

export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
status=0

timed() {
  local name="$1"
  shift
  local t0
  t0=$(date +%s)
  local rc=0
  "$@" || rc=$?
  echo "SANITIZE TIME $name: $(( $(date +%s) - t0 )) s (exit $rc)"
  return $rc
}

asan_step() {
  local build="${VORTANA_ASAN_BUILD_DIR:-$root/build-asan}"
  timed "asan configure+build" bash -c "
    cmake -S '$root' -B '$build' -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORTANA_SANITIZE=ON -DVORTANA_BUILD_BENCH=OFF >/dev/null &&
    cmake --build '$build' -j '$jobs'" || return 3
  # Reports are fatal: ASan stops at the first error, UBSan too (the build
  # does not recover), LeakSanitizer fails the process at its exit.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:strict_string_checks=0"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  local labels=()
  [ -n "${VORTANA_ASAN_LABELS:-}" ] && labels=(-L "$VORTANA_ASAN_LABELS")
  # The programs shown on the X server draw through GLX, whose loader unloads
  # the software GL driver before the leak check: its leaks would have no
  # library name to be suppressed by. Those run apart, with the driver
  # preloaded so that it stays mapped.
  local glx='^(viewer_ui_gl_widget|viewer_ui_qt_host|plugin_project_open_demo|plugin_control_smoke|plugin_surface_screenshot|plugin_movie_flight)$'
  local driver
  driver="$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -1)"
  local rc=0
  (cd "$build" && timed "asan tests" ctest --output-on-failure -j "$test_jobs" --timeout 900 "${labels[@]}" -E "$glx") || rc=$?
  (cd "$build" && LD_PRELOAD="$driver" ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" \
    timed "asan GLX programs" ctest --output-on-failure -j "$test_jobs" --timeout 900 "${labels[@]}" -R "$glx") || rc=$?
  return $rc
}

tsan_step() {
  local build="${VORTANA_TSAN_BUILD_DIR:-$root/build-tsan}"
  local targets=()
  for m in "${tsan_modules[@]}"; do targets+=("${m}_tests"); done
  timed "tsan configure+build" bash -c "
    cmake -S '$root' -B '$build' -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORTANA_TSAN=ON -DVORTANA_BUILD_BENCH=OFF >/dev/null &&
    cmake --build '$build' -j '$jobs' --target ${targets[*]}" || return 3
  # halt_on_error=0: every race of a run is listed; the exit status (66)
  # still fails the executable when there was any report.
  export TSAN_OPTIONS="halt_on_error=0:exitcode=66:second_deadlock_stack=1:history_size=4:suppressions=$supp/tsan.supp"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  local names=()
  for m in "${tsan_modules[@]}"; do
    if [ "$m" = plugin ]; then names+=(plugin_locator_whole); else names+=("${m}_tests_whole"); fi
  done
  local regex
  regex="^($(IFS='|'; echo "${names[*]}"))$"
  # Several executables at a time, each whole: one with a race fails.
  (cd "$build" && timed "tsan tests" ctest --output-on-failure -j "${VORTANA_TSAN_JOBS:-8}" --timeout 1500 \
    -L whole -R "$regex")
}

for step in "${steps[@]}"; do
  case "$step" in
  asan) asan_step || status=$? ;;
  tsan) tsan_step || status=$? ;;
  *) echo "unknown step $step (asan, tsan)"; exit 2 ;;
  esac
  [ "$status" -eq 3 ] && { echo "SANITIZER BUILD FAILED ($step)"; exit 3; }
done
[ "$status" -eq 0 ] || echo "SANITIZER REPORTS: see the failing tests above."
exit "$status"

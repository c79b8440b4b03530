#!/usr/bin/env bash
# The sanitizer runs of CI, each failing on any report:
#   asan  the suite built with clang's AddressSanitizer and
#         UndefinedBehaviorSanitizer (LeakSanitizer included) in the tree the
#         fuzz run shares (build-fuzz/, scripts/asan-build.sh), run under
#         CTest test by test; a memory error, a leak or undefined behaviour
#         fails its test.
#   tsan  the threaded modules built with ThreadSanitizer in build-tsan/,
#         each test executable run whole as one process; a race (or any other
#         ThreadSanitizer report) fails it.
# Usage: scripts/sanitize.sh [asan] [tsan]   (both when none is named)
# VORTANA_ASAN_LABELS (a CTest label expression, default every module) and
# VORTANA_TSAN_MODULES (module names, default below) choose what runs;
# VORTANA_BUILD_JOBS the build's parallelism, VORTANA_TEST_JOBS the tests'.
# VORTANA_SANITIZE_BUILD_ONLY=1 builds the ThreadSanitizer tree and runs
# nothing (CI builds it beside the fuzz run).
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
# and test servers (common), the servers on the shared HTTP core (its worker
# pool, the raster exchange socket and HTTP server, the web GIS stand-in,
# the project server's TLS front), the raster exchange server and its client
# on a real server, the web client against the web GIS stand-in, and the
# image library's handle tables.
# Each runs whole; the plugin's executable is too long for CI under the
# sanitizer and runs its locator, overlay and catalogue suites as one process
# (plugin_locator_whole).
default_tsan="viewer_requests viewer_loaders plugin common httpcore plxserver webgis projectserver rasterexchange rasterclient webclient image"
read -r -a tsan_modules <<<"${VORTANA_TSAN_MODULES:-$default_tsan}"

export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
status=0

# A run fails on any sanitizer report. A test that failed without one (the
# instrumented build is several times slower, and on a loaded machine a
# program test can run out of its waits) runs once more on its own: it
# passes the step only when that run passes with no report either.
# Patterns of a report in a test's output (CTest shows a failed test's
# output only, so a report anywhere in the log is a failed test's).
report_re='ERROR: (AddressSanitizer|LeakSanitizer)|LeakSanitizer has encountered a fatal error|runtime error:|WARNING: ThreadSanitizer|SUMMARY: (AddressSanitizer|UndefinedBehaviorSanitizer|ThreadSanitizer|LeakSanitizer)'

# failed_regex LOG: the failed tests of a CTest log as one anchored regex.
failed_regex() {
  local names
  names="$(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9][0-9]* - \(.*\) ([^()]*)$/\1/p' "$1" |
    sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd '|')"
  [ -n "$names" ] && echo "^($names)\$"
}

# settle_failures NAME RC LOG BUILD CTEST-PREFIX...: RC when the log holds a
# report or the failed tests fail again; 0 when they pass on their own.
settle_failures() {
  local name="$1" rc="$2" log="$3" build="$4"
  shift 4
  [ "$rc" -ne 0 ] || return 0
  if grep -qE "$report_re" "$log"; then
    echo "SANITIZER REPORT in the $name run: see its failing tests."
    return "$rc"
  fi
  local regex
  regex="$(failed_regex "$log")" || return "$rc"
  echo "SANITIZE: the $name run's failures have no sanitizer report; they run once more: $regex"
  local again=0
  (cd "$build" && "$@" -R "$regex") 2>&1 | tee "$log.again" || again=$?
  if [ "$again" -eq 0 ] && ! grep -qE "$report_re" "$log.again"; then
    echo "SANITIZE: they passed on their own, with no report."
    return 0
  fi
  return "$rc"
}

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
  # The clang tree the fuzz run builds (scripts/asan-build.sh): after the
  # fuzz step of CI this build has nothing left to do.
  local build="${VORTANA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
  timed "asan configure+build" env VORTANA_BUILD_JOBS="$jobs" bash "$root/scripts/asan-build.sh" || return 3
  # Reports are fatal: ASan stops at the first error, UBSan too
  # (halt_on_error), LeakSanitizer fails the process at its exit. Globals of
  # one name in several modules are each shared library's own copy of a
  # static library: only a clash of sizes is a fault (detect_odr_violation=1).
  # The runtime's reading of dynamic thread-local blocks is off: this clang's
  # takes one block in 256 (those 16 bytes into a page) for an old glibc's
  # and hands the leak check's tracer a range that crashes it at the exit of
  # a passing test (intercept_tls_get_addr=0; see testsupport/TestMain.cpp).
  export ASAN_OPTIONS="detect_leaks=1:detect_odr_violation=1:abort_on_error=0:detect_stack_use_after_return=0:strict_string_checks=0:intercept_tls_get_addr=0"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  local labels=()
  [ -n "${VORTANA_ASAN_LABELS:-}" ] && labels=(-L "$VORTANA_ASAN_LABELS")
  # The programs shown on the X server draw through GLX, whose loader unloads
  # the software GL driver before the leak check: its leaks would have no
  # library name to be suppressed by. Those run apart, with the driver
  # preloaded so that it stays mapped.
  local glx='^(viewer_ui_gl_widget|viewer_ui_qt_host|plugin_project_open_demo|plugin_control_smoke|plugin_surface_screenshot|plugin_movie_flight|plugin_overlay_labels)$'
  # Their fixtures (a fresh home each) run with them only: the other run
  # would empty a home while its program works in it.
  local glx_fixtures='^(plugin_control_smoke_fresh_home|plugin_overlay_labels_fresh_home)$'
  local driver
  driver="$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -1)"
  # Test by test, without the runs of whole executables (the plain suite
  # and the ThreadSanitizer step run those), without the fuzz runs (the
  # fuzz step's), and without the two that must run alone: the Debian
  # package's (it would install this instrumented build into /usr) and
  # README's run command's (it builds a tree of its own); the plain suite
  # runs them, and alone each would hold every other test back.
  local exclude='^(fuzz|whole|package)$' alone='^launcher_run_script_shows_terrain$'
  # The long tests start first (the fuzz run has left only its own times).
  bash "$root/scripts/seed-test-costs.sh" "$build" "$root/scripts/ctest-costs/asan.txt"
  # The GLX programs are few and long (a whole session of the program
  # each): they run beside the rest, their output shown after it.
  # Both logs stay in the tree: CI prints their failures again at its end.
  local rc=0 glx_rc=0 glx_log="$build/ctest-asan-glx-output.log"
  (cd "$build" && LD_PRELOAD="$driver" ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" \
    timed "asan GLX programs" ctest --output-on-failure -j 4 --timeout 900 "${labels[@]}" -LE "$exclude" -R "$glx") \
    >"$glx_log" 2>&1 &
  local glx_pid=$!
  (cd "$build" && timed "asan tests" ctest --output-on-failure -j "$test_jobs" --timeout 900 "${labels[@]}" -LE "$exclude" -E "$glx|$glx_fixtures|$alone") 2>&1 |
    tee "$build/ctest-asan-output.log" || rc=$?
  wait "$glx_pid" || glx_rc=$?
  cat "$glx_log"
  # Each run's status is what settling its failures leaves: 0 when they
  # passed again on their own with no report.
  local settled=0
  settle_failures "asan tests" "$rc" "$build/ctest-asan-output.log" "$build" \
    ctest --output-on-failure -j 4 --timeout 1800 "${labels[@]}" -LE "$exclude" || settled=$?
  rc=$settled
  settled=0
  settle_failures "asan GLX programs" "$glx_rc" "$glx_log" "$build" \
    env LD_PRELOAD="$driver" ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" \
    ctest --output-on-failure -j 4 --timeout 1800 "${labels[@]}" -LE "$exclude" || settled=$?
  glx_rc=$settled
  [ "$rc" -ne 0 ] || rc=$glx_rc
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
  [ "${VORTANA_SANITIZE_BUILD_ONLY:-0}" = 1 ] && return 0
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
  local rc=0
  (cd "$build" && timed "tsan tests" ctest --output-on-failure -j "${VORTANA_TSAN_JOBS:-8}" --timeout 1500 \
    -L whole -R "$regex") 2>&1 | tee "$build/ctest-tsan-output.log" || rc=$?
  settle_failures "tsan tests" "$rc" "$build/ctest-tsan-output.log" "$build" \
    ctest --output-on-failure -j 4 --timeout 1500 -L whole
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

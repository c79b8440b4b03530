#!/usr/bin/env bash
# Prints the tests that failed in a CTest run kept by scripts/test.sh (or
# scripts/sanitize.sh), each with the last lines of its own output, so that
# the end of a long log says what failed; then the lines that say why.
#   scripts/failed-tests.sh LOG [LINES]   (LINES 0: only why, and the list)
set -uo pipefail
log="${1:?usage: failed-tests.sh LOG [LINES]}"
lines="${2:-60}"
[ -f "$log" ] || exit 0
# A result line whose status carries "***" (failed, time-out, not run, an
# exception), skipped ones aside.
failed='^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\.\.\.[^.]*\*\*\*'
grep -E "$failed" "$log" | grep -qv '\*\*\*Skipped' || exit 0
if [ "$lines" -gt 0 ]; then
echo "=== FAILED TESTS (from $log) ==="
# A failed test's line is followed by its output (--output-on-failure) up to
# the next result or start line of the parallel run.
FAILED_RE="$failed" awk -v max="$lines" '
  function flush() { if (name != "") { n = (count < max) ? count : max;
      print "--- " name " (last " n " of " count " lines) ---";
      for (i = count - n + 1; i <= count; i++) print buf[i]; } name = ""; count = 0 }
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^ +Start +[0-9]+: / ||
  /^[0-9]+% tests passed/ {
    flush()
    if ($0 ~ ENVIRON["FAILED_RE"] && $0 !~ /\*\*\*Skipped/) { name = $0; sub(/ \.\.\.+/, " ", name) }
    next }
  name != "" { buf[++count] = $0 }
  END { flush() }' "$log"
fi
# What each failed test said of its failure (a sanitizer's report, a failed
# expectation, a step that hung), a few lines each: a long output's last
# lines are often only its clean-up.
echo "=== why they failed (from $log) ==="
# Besides the report lines, the first frames of a report in our own code;
# a failure that says none of these shows its last lines.
FAILED_RE="$failed" awk '
  function tail_if_silent() { if (name != "" && shown == 0 && seen > 0) { print "--- " name " (its last lines)";
      for (i = (seen > 3 ? seen - 2 : 1); i <= seen; i++) print "    " last[i % 3] } }
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^ +Start +[0-9]+: / || /^[0-9]+% tests passed/ {
    tail_if_silent()
    name = ""; frames = 0; seen = 0
    if ($0 ~ ENVIRON["FAILED_RE"] && $0 !~ /\*\*\*Skipped/) { name = $0; sub(/ \.\.\.+/, " ", name); shown = 0 }
    next }
  name != "" && NF > 0 { last[++seen % 3] = $0 }
  name != "" && shown < 8 && /(ERROR|SUMMARY): [A-Za-z]+Sanitizer|runtime error:|WARNING: ThreadSanitizer|Failure$|FAIL|hang in step|[Tt]imeout|Assertion|terminate called|Segmentation|Aborted|[0-9]+ failures$|^[a-z0-9]+_[a-z0-9_]+: |^windowed viewers:/ {
    if (shown == 0) print "--- " name; print "    " $0; ++shown; next }
  name != "" && frames < 3 && /^ +#[0-9]+ / && !/libsanitizer|\/usr\/|<null>|libc\.so|gtest|testing::/ {
    if (shown == 0) print "--- " name; print "    " $0; ++shown; ++frames }
  END { tail_if_silent() }' "$log"
echo "=== the failed tests' list ==="
sed -n '/^The following tests FAILED:/,$p' "$log"

#!/usr/bin/env bash
# Prints the tests that failed in a CTest run kept by scripts/test.sh (or
# scripts/sanitize.sh), each with the last lines of its own output, so that
# the end of a long log says what failed.
#   scripts/failed-tests.sh LOG [LINES]
set -uo pipefail
log="${1:?usage: failed-tests.sh LOG [LINES]}"
lines="${2:-60}"
[ -f "$log" ] || exit 0
# A result line whose status carries "***" (failed, time-out, not run, an
# exception), skipped ones aside.
failed='^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\.\.\.[^.]*\*\*\*'
grep -E "$failed" "$log" | grep -qv '\*\*\*Skipped' || exit 0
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
echo "=== the failed tests' list ==="
sed -n '/^The following tests FAILED:/,$p' "$log"

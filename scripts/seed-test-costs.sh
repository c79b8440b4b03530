#!/usr/bin/env bash
# seed-test-costs.sh BUILD SEED: gives CTest the run times of the long tests
# before their first run in BUILD, so that a clean tree starts them first
# rather than last (CTest orders a parallel run by the times it has kept;
# without them, one long test started late makes the whole run wait).
# Times CTest already holds for a test are kept; the seed only adds those it
# does not know. SEED: lines "name runs seconds" as CTest writes them.
set -euo pipefail
build="$1" seed="$2"
dir="$build/Testing/Temporary"
costs="$dir/CTestCostData.txt"
mkdir -p "$dir"
[ -f "$costs" ] || : >"$costs"
tmp="$(mktemp)"
awk 'FNR == NR { if ($0 == "---") { seen_end = 1; next } if (!seen_end) { known[$1] = 1; kept[++n] = $0 } else failed[++m] = $0; next }
     $0 != "---" && !($1 in known) { kept[++n] = $0 }
     END { for (i = 1; i <= n; ++i) print kept[i]; print "---"; for (i = 1; i <= m; ++i) print failed[i] }' \
  "$costs" "$seed" >"$tmp"
mv "$tmp" "$costs"

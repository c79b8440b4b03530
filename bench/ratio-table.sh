#!/usr/bin/env bash
# Runs the data benchmarks beside their references and prints the ratio
# table: our time / the reference's time, medians of REPS repetitions, the
# repetitions of both sides interleaved at random in one run of each
# benchmark program, so that both see the same machine.
#
#   bench/ratio-table.sh [-b BUILD_DIR] [-r REPS] [-n] [ROW_PATTERN]
#
#   -b  the build folder (default: build); the benchmark programs are built
#       there first (ninja -j6) unless -n is given
#   -r  repetitions of each benchmark (default: 3)
#   ROW_PATTERN  only the rows whose work matches (grep -E, case-insensitive)
#
# The viewer's frame rows run its frame beside a replay of the same frame's
# OpenGL calls from buffer objects (Mesa, surfaceless EGL).
#
# The PostgreSQL rows need a server: VORTANA_BENCH_PG_PORT names a local one
# that trusts the user "postgres"; without it a throw-away server is
# started with scripts/pg-fixture.sh and stopped at the end. The references
# are ogr2ogr, psql and sqlite3 (gdal-bin, postgresql-client, sqlite3).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build"
reps=3
make=1
while getopts "b:r:n" opt; do
  case "$opt" in
  b) build="$(cd "$OPTARG" && pwd)" ;;
  r) reps="$OPTARG" ;;
  n) make=0 ;;
  *) sed -n '2,17p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
only="${1:-}"

# work | program | ours | reference | what the reference is | target
# (the target is 1.0 where both do the same work, 1.5 where ours does more:
# see the notes under the table).
rows=(
  "GeoDatabase writer into PostgreSQL|orx_gdbwriter_bench|BM_WriterAddFeaturePostgres|BM_Ogr2OgrPostgres|ogr2ogr into PostgreSQL|1.5"
  "GeoDatabase writer into SQLite|orx_gdbwriter_bench|BM_WriterAddFeatureSqlite|BM_Ogr2OgrGpkg|ogr2ogr into GeoPackage|1.5"
  "spatial-index rebuild on PostgreSQL|orx_gdbmaint_bench|BM_SqlRebuildSpatialIndex|BM_PsqlCopy|psql \\copy of the index rows|1.5"
  "spatial-index rebuild on SQLite|orx_gdbmaint_bench|BM_AccRebuildSpatialIndex|BM_Sqlite3Import|sqlite3 .import of the index rows|1.5"
  "GeoDatabase sequential read on PostgreSQL|orx_gdb_bench|BM_GdbSequentialReadPostgres|BM_PsqlCopyPostgres|psql COPY out|1.5"
  "ANT2SQL|orx_gridloaders_bench|Ant2SqlLoad|Ogr2OgrCellPolygons|ogr2ogr loading the cell polygons|1.5"
  "SHP2SQL 100k lines|orx_gdbcommands_bench|BM_Shp2Sql|BM_Ogr2OgrPostgres|ogr2ogr into PostgreSQL|1.5"
  "SHP2ACC 100k lines|orx_gdbcommands_bench|BM_Shp2Acc|BM_Ogr2OgrSqlite|ogr2ogr into SQLite|1.5"
  "SHP2ORX 100k lines|orx_commands_bench|BM_Shp2Orx/1|BM_Ogr2ogr/1|ogr2ogr shp→shp|1.5"
  "SHP2SHP 100k lines|orx_commands_bench|BM_Shp2Shp/1|BM_Ogr2ogr/1|ogr2ogr shp→shp|1.0"
  "ORX2SHP 100k lines|orx_commands_bench|BM_Orx2Shp/1|BM_Ogr2ogr/1|ogr2ogr shp→shp|1.0"
  "viewer frame 1024×768|viewer/viewer_frame_bench|BM_ViewerFrame/1024/768|BM_RawReplay/1024/768|the frame's GL calls replayed from VBOs (pixel-identical)|1.05"
  "viewer frame 1920×1080|viewer/viewer_frame_bench|BM_ViewerFrame/1920/1080|BM_RawReplay/1920/1080|the frame's GL calls replayed from VBOs (pixel-identical)|1.05"
)
if [ -n "$only" ]; then
  kept=()
  for r in "${rows[@]}"; do
    if printf '%s\n' "${r%%|*}" | grep -qiE -- "$only"; then kept+=("$r"); fi
  done
  rows=("${kept[@]}")
fi
[ "${#rows[@]}" -gt 0 ] || { echo "ratio-table: no row matches '$only'" >&2; exit 2; }

programs=()
for r in "${rows[@]}"; do
  IFS='|' read -r _ program _ <<<"$r"
  [[ " ${programs[*]:-} " == *" $program "* ]] || programs+=("$program")
done
# A program named with its folder lives there, the others under orx/.
path_of() { case "$1" in */*) echo "$build/$1" ;; *) echo "$build/orx/$1" ;; esac; }
if [ "$make" -eq 1 ]; then
  targets=()
  for program in "${programs[@]}"; do targets+=("${program##*/}"); done
  ninja -C "$build" -j6 "${targets[@]}" >&2
fi

work="$(mktemp -d /tmp/vortana-ratios.XXXXXX)"
pgdir=""
cleanup() {
  if [ -n "$pgdir" ]; then "$here/scripts/pg-fixture.sh" stop "$pgdir" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Only the data rows need the server (the viewer's frame does not).
need_pg=0
for program in "${programs[@]}"; do [[ "$program" == */* ]] || need_pg=1; done
if [ "$need_pg" -eq 1 ] && [ -z "${VORTANA_BENCH_PG_PORT:-}" ]; then
  pgdir="$work/pg"
  "$here/scripts/pg-fixture.sh" start "$pgdir" 56432 >&2
  export VORTANA_BENCH_PG_PORT="$(cat "$pgdir/port")"
fi

# Each program once, with the benchmarks of its rows; medians to a list of
# "name<TAB>milliseconds".
for program in "${programs[@]}"; do
  names=()
  for r in "${rows[@]}"; do
    IFS='|' read -r _ p ours ref _ <<<"$r"
    [ "$p" = "$program" ] && names+=("$ours" "$ref")
  done
  filter="^($(printf '%s\n' "${names[@]}" | sort -u | paste -sd'|'))(/|$)"
  echo "ratio-table: $program ($reps repetitions)" >&2
  log="$work/${program//\//_}"
  (cd "$work" && "$(path_of "$program")" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
      --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
      --benchmark_format=csv >"$log.csv" 2>"$log.log") ||
    { echo "ratio-table: $program failed:" >&2; tail -5 "$log.log" >&2; }
  # Names as "BM_X/arg/iterations:N/real_time_median": kept as "BM_X/arg".
  awk -F, '/^"[^"]*_median",/ && $0 !~ /,true,/ {
      n = $1; gsub(/"/, "", n); sub(/_median$/, "", n)
      gsub(/\/(iterations:[0-9]+|real_time|repeats:[0-9]+)/, "", n)
      t = $3; u = $5
      if (u == "ns") t /= 1e6; else if (u == "us") t /= 1e3; else if (u == "s") t *= 1e3
      printf "%s\t%s\t%.3f\n", prog, n, t
    }' prog="$program" "$log.csv" >>"$work/medians.tsv" 2>/dev/null || true
done

median() { awk -F'\t' -v p="$1" -v n="$2" '$1 == p && $2 == n { print $3; exit }' "$work/medians.tsv" 2>/dev/null; }
echo "| work | ours (ms) | reference (ms) | ratio | target | reference |"
echo "|---|---|---|---|---|---|"
for r in "${rows[@]}"; do
  IFS='|' read -r label program ours ref what target <<<"$r"
  a="$(median "$program" "$ours")"
  b="$(median "$program" "$ref")"
  if [ -n "$a" ] && [ -n "$b" ]; then
    ratio="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
    printf '| %s | %.0f | %.0f | %s | %s | %s |\n' "$label" "$a" "$b" "$ratio" "$target" "$what"
  else
    printf '| %s | %s | %s | — | %s | %s (not measured: see the log) |\n' "$label" "${a:-—}" "${b:-—}" "$target" "$what"
  fi
done
for program in "${programs[@]}"; do
  log="$work/${program//\//_}"
  if grep -q "ERROR OCCURRED\|error_occurred" "$log.log" 2>/dev/null; then
    echo >&2; echo "ratio-table: errors of $program:" >&2; grep "ERROR" "$log.log" >&2 || true
  fi
done

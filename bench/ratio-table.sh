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
# The viewer's frame rows draw its frame and a replay of the same frame's
# OpenGL calls from buffer objects (Mesa, surfaceless EGL) in turn, frame
# after frame in one benchmark, and compare the medians of the two sides'
# frame times (its "viewer_ms" and "replay_ms"): a frame takes a few
# milliseconds, and two benchmarks run one after the other see a shared
# machine's load change between them. The low-flight rows do the same for
# each frame of a fixed path over the detailed models, once the path's
# finer tiles have loaded.
#
# The PostgreSQL rows need a server: VORTANA_BENCH_PG_PORT names a local one
# that trusts the user "postgres"; without it a throw-away server is
# started with scripts/pg-fixture.sh and stopped at the end. The references
# are ogr2ogr, psql, sqlite3, gdal_viewshed, gdaldem and gdal_translate
# (gdal-bin, postgresql-client, sqlite3), GEOS and Qt's QCompleter.
#
# A program is named by its path in the build folder; a bare name is one of
# orx/. The line-of-sight rows run ours on all threads (and on one) beside
# gdal_viewshed, which works on one: on a busy machine the threaded rows
# show what the machine leaves free.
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
  *) sed -n '2,21p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
only="${1:-}"

# work | program | ours | reference | what the reference is | target
# (the target is 1.0 where both do the same work, 1.5 where ours does more:
# see the notes under the table; the streaming rows' targets are the time
# ours may take beyond the reference's, not a ratio; the terrain model's 4.0
# covers its elements' sides, thinning checks and files beside a bare
# triangulation; the polygon buffer's 2.0 its clean, build and dissolve of
# each polygon's own buffer before the layer's; the path look-up's 2.0 the
# stat of the name as given, which misses, before its folder's).
rows=(
  "GeoDatabase writer into PostgreSQL|orx_gdbwriter_bench|BM_WriterAddFeaturePostgres|BM_Ogr2OgrPostgres|ogr2ogr into PostgreSQL|1.5"
  "GeoDatabase writer into SQLite|orx_gdbwriter_bench|BM_WriterAddFeatureSqlite|BM_Ogr2OgrGpkg|ogr2ogr into GeoPackage|1.5"
  "spatial-index rebuild on PostgreSQL|orx_gdbmaint_bench|BM_SqlRebuildSpatialIndex|BM_PsqlCopy|psql \\copy of the index rows|1.5"
  "spatial-index rebuild on SQLite|orx_gdbmaint_bench|BM_AccRebuildSpatialIndex|BM_Sqlite3Import|sqlite3 .import of the index rows|1.5"
  "spatial-index rebuild on PostgreSQL beside the same five index builds|orx_gdbmaint_bench|BM_SqlRebuildSpatialIndex|BM_PsqlCopyIndexed|psql \\copy of the index rows, then its five CREATE INDEX|1.0"
  "spatial-index rebuild on SQLite beside the same five index builds|orx_gdbmaint_bench|BM_AccRebuildSpatialIndex|BM_Sqlite3ImportIndexed|sqlite3 .import of the index rows, then its five CREATE INDEX, one transaction|1.0"
  "GeoDatabase sequential read on PostgreSQL|orx_gdb_bench|BM_GdbSequentialReadPostgres|BM_PsqlCopyPostgres|psql COPY out|1.5"
  "ANT2SQL|orx_gridloaders_bench|Ant2SqlLoad|Ogr2OgrCellPolygons|ogr2ogr loading the cell polygons|1.5"
  "SHP2SQL 100k lines|orx_gdbcommands_bench|BM_Shp2Sql|BM_Ogr2OgrPostgres|ogr2ogr into PostgreSQL|1.5"
  "SHP2ACC 100k lines|orx_gdbcommands_bench|BM_Shp2Acc|BM_Ogr2OgrSqlite|ogr2ogr into SQLite|1.5"
  "SHP2ORX 100k lines|orx_commands_bench|BM_Shp2Orx/1|BM_Ogr2ogr/1|ogr2ogr shp→shp|1.5"
  "SHP2SHP 100k lines|orx_commands_bench|BM_Shp2Shp/1|BM_Ogr2ogr/1|ogr2ogr shp→shp|1.0"
  "ORX2SHP 100k lines|orx_commands_bench|BM_Orx2Shp/1|BM_Ogr2ogr/1|ogr2ogr shp→shp|1.0"
  "line of sight 4000² centre|geometry/geometry_bench|BM_QzlosVisibility/4000|BM_GdalViewshed/4000|gdal_viewshed|1.0"
  "line of sight 4000² corner|geometry/geometry_bench|BM_QzlosVisibilityCorner/4000|BM_GdalViewshedCorner/4000|gdal_viewshed|1.0"
  "line of sight 4000² one thread|geometry/geometry_bench|BM_QzlosHorizonOneThread/4000|BM_GdalViewshed/4000|gdal_viewshed|1.5"
  "line of sight 8000² centre|geometry/geometry_bench|BM_QzlosVisibility/8000|BM_GdalViewshed/8000|gdal_viewshed|1.0"
  "line of sight 8000² corner|geometry/geometry_bench|BM_QzlosVisibilityCorner/8000|BM_GdalViewshedCorner/8000|gdal_viewshed|1.0"
  "line of sight 8000² one thread|geometry/geometry_bench|BM_QzlosHorizonOneThread/8000|BM_GdalViewshed/8000|gdal_viewshed|1.5"
  "point in polygon, 10,000 vertices|geometry/geometry_bench|BM_PolygonContainsPoint/10000|BM_GeosPreparedContains/10000|GEOS prepared contains|1.0"
  "hillshade 10,000²|image/qzimage_processing_bench|BM_Hillshade|BM_GdaldemHillshade|gdaldem hillshade|1.0"
  "resize B-spline 8,000² to 10,000²|image/qzimage_processing_bench|BM_Resize/2|BM_GdalTranslateResize/2|gdal_translate -r cubicspline|1.0"
  "tiled TIFF 512² window of a 10,000² file|image/qzimage_codec_bench|BM_TiledTiffWindow512|BM_TiledTiffWindow512_PlainLibtiff|libtiff decoding the tiles under the window|1.5"
  "tiled TIFF 10,000² whole|image/qzimage_codec_bench|BM_TiledTiffWhole|BM_TiledTiffWhole_PlainLibtiff|libtiff decoding every tile|1.5"
  "gazetteer load|plugin/bench_plugin_gazetteer|BM_LoadGazetteer|BM_Sqlite3Command|sqlite3 CLI, the same four queries|1.0"
  "completion filter \"contains\"|plugin/widgets/widgets_bench|BM_FilterAnywhere|BM_QCompleterContains|QCompleter, MatchContains|1.0"
  "raster exchange theme build 8,192² into 256² JPEG blobs, three layers|rasterexchange/server/plxsvr2_bench|BuildTheme|GdalTiledJpegWithOverviews|gdal_translate to a tiled JPEG GeoTIFF, then gdaladdo 2 4|1.5"
  "terrain model of 10,000 elements from 250,000 points|tin/tin_create_bench|BM_TinEndCreate10000Elements/0|BM_CgalDelaunay250k|CGAL's Delaunay of the same points, one thread|4.0"
  "buildings theme read, 10,000 buildings|viewer/themes/buildings_bench|BM_ReadBuildingsFile|BM_ShapelibReadPolygons|shapelib reading the 10,000 source polygons|1.5"
  "points-of-interest frame, 10,000 points|viewer/themes/graphics_poi_bench|BM_PointsOfInterestFrame|BM_SameQuadsOneArray|the same quads from one vertex array with one texture, unsorted|1.5"
  "R-tree file build, 1,000,000 boxes|data/orxndx/orxndx_bench|BM_Build_RTree_Boxes|BM_Build_BoostPacked_Boxes|Boost.Geometry packed R-tree (STR) in memory|1.5"
  "R-tree file query, windows of 10,000|data/orxndx/orxndx_bench|BM_Query_RTree_Boxes/10000|BM_Query_BoostInMemory_Boxes/10000|the same windows on the in-memory packed tree|1.5"
  "arc overlay, 20,000 arcs × 20,000 polygons|vector/vector_buffer_bench|BM_OverlayArcs/20000|BM_GeosOverlayArcs/20000|GEOS intersection of the same arcs with the union of the polygons|1.0"
  "polygon buffers, 1,000 polygons|vector/vector_buffer_bench|BM_BufferPolygons/1000|BM_GeosBufferPolygons/1000|GEOS buffer of the same polygons, the same segments per quadrant|2.0"
  "arc buffers, 1,000 arcs|vector/vector_buffer_bench|BM_BufferArcs/1000|BM_GeosBufferArcs/1000|GEOS buffer of the same arcs, the same segments per quadrant|1.5"
  "polygon overlay, 1,000 × 1,000 polygons|vector/vector_buffer_bench|BM_IntersectPolygons/1000|BM_GeosIntersectPolygons/1000|GEOS intersection of the same layers|1.5"
  "a name in another case, folder of 100,000 files|bench/bench_platform|BM_ResolveOtherCase|BM_StatStoredName|one stat of the stored name|2.0"
  "viewer frame 1024×768|viewer/viewer_frame_bench|BM_ViewerFrameBesideReplay/1024/768:viewer_ms|BM_ViewerFrameBesideReplay/1024/768:replay_ms|the frame's GL calls replayed from VBOs (pixel-identical), frames in turn|1.05"
  "viewer frame 1920×1080|viewer/viewer_frame_bench|BM_ViewerFrameBesideReplay/1920/1080:viewer_ms|BM_ViewerFrameBesideReplay/1920/1080:replay_ms|the frame's GL calls replayed from VBOs (pixel-identical), frames in turn|1.05"
  "streaming: settled low view over HTTP, cold cache|viewer/viewer_settle_bench|BM_SettleCold|BM_CurlCold|curl --parallel-max 4 of the files asked, plus two frames|+1.5 s"
  "streaming: settled low view over HTTP, warm cache|viewer/viewer_settle_bench|BM_SettleWarm|BM_CurlWarm|curl --parallel-max 4 of the files asked, plus two frames|+0.5 s"
  "bitmap-mode paint 1280×1024|viewer/viewer_paint_bench|BM_BitmapModePaintView|BM_BareReadPixels|a bare glReadPixels of the same size after a clear|1.5"
  "viewer low flight 1024×768|viewer/viewer_frame_bench|BM_LowFlightBesideReplay/1024/768:viewer_ms|BM_LowFlightBesideReplay/1024/768:replay_ms|the flight's frames' GL calls replayed from VBOs, frames in turn|1.05"
  "viewer low flight 1920×1080|viewer/viewer_frame_bench|BM_LowFlightBesideReplay/1920/1080:viewer_ms|BM_LowFlightBesideReplay/1920/1080:replay_ms|the flight's frames' GL calls replayed from VBOs, frames in turn|1.05"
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
# A program's file in the build folder, and its build target.
program_file() { case "$1" in */*) echo "$build/$1" ;; *) echo "$build/orx/$1" ;; esac; }
if [ "$make" -eq 1 ]; then
  targets=()
  for program in "${programs[@]}"; do targets+=("$(basename "$program")"); done
  ninja -C "$build" -j6 "${targets[@]}" >&2
fi

work="$(mktemp -d /tmp/vortana-ratios.XXXXXX)"
# As root the throw-away server runs as the user postgres, who must reach
# its folder inside this one.
if [ "$(id -u)" -eq 0 ]; then chmod 755 "$work"; fi
pgdir=""
cleanup() {
  if [ -n "$pgdir" ]; then "$here/scripts/pg-fixture.sh" stop "$pgdir" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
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
  # A name "BM_X/args:counter" is that counter of the benchmark's median.
  filter="^($(printf '%s\n' "${names[@]%%:*}" | sort -u | paste -sd'|'))(/|$)"
  echo "ratio-table: $program ($reps repetitions)" >&2
  log="$work/$(basename "$program")"
  (cd "$work" && QT_QPA_PLATFORM=offscreen "$(program_file "$program")" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
      --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
      --benchmark_format=json >"$log.json" 2>"$log.log") ||
    { echo "ratio-table: $program failed:" >&2; tail -5 "$log.log" >&2; }
  # Medians as "program<TAB>BM_X/arg<TAB>ms" (the run name without its
  # iteration and timing suffixes); runs that failed are left out. JSON,
  # since the benchmarks of one program need not share their counters.
  python3 - "$program" "$log.json" >>"$work/medians.tsv" 2>/dev/null <<'PY' || true
import json, re, sys
program, path = sys.argv[1], sys.argv[2]
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
for b in json.load(open(path)).get("benchmarks", []):
    if b.get("aggregate_name") != "median" or b.get("error_occurred"):
        continue
    name = re.sub(r"/(iterations:\d+|real_time|manual_time|repeats:\d+)", "", b["run_name"])
    # Six significant digits, not a fixed number of decimals: a query of a
    # few microseconds keeps its time and its ratio.
    print(f"{program}\t{name}\t{b['real_time'] * scale[b['time_unit']]:.6g}")
    # Counters given in milliseconds (names ending in "_ms") as rows of
    # their own, for benchmarks that time both sides inside one run.
    for key, value in b.items():
        if key.endswith("_ms") and isinstance(value, (int, float)):
            print(f"{program}\t{name}:{key}\t{value:.6g}")
PY
done

median() { awk -F'\t' -v p="$1" -v n="$2" '$1 == p && $2 == n { print $3; exit }' "$work/medians.tsv" 2>/dev/null; }
# A time in whole milliseconds, or below one millisecond in microseconds
# with its unit (three significant digits).
show_ms() { awk -v t="$1" 'BEGIN { if (t * 1000 < 999.5) printf "%.3g µs", t * 1000; else printf "%.0f", t }'; }
echo "| work | ours (ms) | reference (ms) | ratio | target | reference |"
echo "|---|---|---|---|---|---|"
for r in "${rows[@]}"; do
  IFS='|' read -r label program ours ref what target <<<"$r"
  a="$(median "$program" "$ours")"
  b="$(median "$program" "$ref")"
  if [ -n "$a" ] && [ -n "$b" ]; then
    ratio="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
    printf '| %s | %s | %s | %s | %s | %s |\n' "$label" "$(show_ms "$a")" "$(show_ms "$b")" "$ratio" "$target" "$what"
  else
    printf '| %s | %s | %s | — | %s | %s (not measured: see the log) |\n' "$label" "${a:-—}" "${b:-—}" "$target" "$what"
  fi
done
for program in "${programs[@]}"; do
  log="$work/$(basename "$program")"
  if grep -q '"error_occurred": true' "$log.json" 2>/dev/null; then
    echo >&2; echo "ratio-table: errors of $program:" >&2; grep '"error_message"' "$log.json" >&2 || true
  fi
done

#!/bin/sh
# Builds the codec fuzz targets with clang and runs each for a bounded time.
# Usage: image/fuzz/run-codec-fuzz.sh [seconds per target, default 30]
set -eu
seconds=${1:-30}
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORTANA_FUZZ=ON -DVORTANA_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
targets="qzimage_fuzz_jpeg qzimage_fuzz_png qzimage_fuzz_gif qzimage_fuzz_tiff qzimage_fuzz_qzi qzimage_fuzz_stream"
ninja -C "$build" $targets >/dev/null
for t in $targets; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  echo "== $t ($seconds s)"
  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
    "$build/image/$t" "$corpus" -max_total_time="$seconds" -rss_limit_mb=4096 -malloc_limit_mb=3072 \
    -timeout=10 -print_final_stats=1 2>&1 | tail -n 3
done

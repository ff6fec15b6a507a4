#!/usr/bin/env bash
# Builds the benchmarks in Release (BUILD_DIR, default build-bench) with OpenCV
# beside them, runs every benchmark program and prints its table of
# ours / OpenCV: one line per kernel and size, the median time of the library's
# call divided by the median time of OpenCV's call on the same image, both on
# one thread. Below 1.0 the library is faster. The repetitions of all the
# benchmarks of a program run in random interleaved order, so that a change in
# the machine's load falls on ours and OpenCV's runs alike instead of on
# whichever ran at the time. REPS sets the repetitions (default 5); further
# arguments go to every benchmark program (for example
# --benchmark_filter=Bilinear). The full timings stay in <build>/bench-logs/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
bash "$root/scripts/setup.sh" --bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Every benchmark program of the build (bench/ names them <area>_bench).
mapfile -t programs < <(cmake --build "$build" --target help | sed -n 's/^\([A-Za-z0-9_]*_bench\):.*/\1/p')
cmake --build "$build" -j "$(nproc)" --target "${programs[@]}"
mkdir -p "$build/bench-logs"
for p in "${programs[@]}"; do
  log="$build/bench-logs/$p.txt"
  "$build/bin/$p" --benchmark_repetitions="${REPS:-5}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_color=false "$@" >"$log" 2>&1
  if grep -q "ours/OpenCV\|ours/peer" "$log"; then
    echo "== $p"
    sed -n '/ours\/\(OpenCV\|peer\)/,$p' "$log"
  else
    echo "== $p: no OpenCV twins (timings in $log)"
  fi
done

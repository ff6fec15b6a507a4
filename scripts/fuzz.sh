#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build folder build-fuzz,
# -DFP_FUZZ=ON) and runs each for FUZZ_SECONDS (default 25) over its seeds and
# regression inputs, all targets at once. Fails when a target reports anything
# (a crash, a sanitizer report, a broken property, a leak, a time-out or too
# much memory); the input that did it is left in build-fuzz/findings/.
# Arguments name targets to run (default: all), e.g. `scripts/fuzz.sh profile`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-25}"
bash "$root/scripts/setup.sh"
# Line tables only (-g1): the reports of libFuzzer and the sanitizers keep file
# and line, the code is the one -g gives, and the build is shorter.
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DFP_FUZZ=ON -DFP_WERROR=ON \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/tests/fuzz/*_fuzz.cpp; do
    name="$(basename "$f" _fuzz.cpp)"
    targets+=("$name")
  done
fi
findings="$build/findings"
mkdir -p "$findings"
pids=()
for name in "${targets[@]}"; do
  work="$build/work/$name"
  rm -rf "$work"
  mkdir -p "$work"
  dirs=("$work" "$root/tests/fuzz/corpus/$name")
  [ -d "$root/tests/fuzz/regressions/$name" ] && dirs+=("$root/tests/fuzz/regressions/$name")
  (cd "$work" && "$build/bin/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
     -print_final_stats=1 -artifact_prefix="$findings/$name-" "${dirs[@]}" >"$build/fuzz_$name.log" 2>&1) &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  name="${targets[$i]}"
  if wait "${pids[$i]}"; then
    echo "fuzz_$name: clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz_$name.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz_$name: FAILED; the end of its log:"
    tail -n 60 "$build/fuzz_$name.log"
    failed=1
  fi
done
exit $failed

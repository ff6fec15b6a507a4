#!/usr/bin/env bash
# Builds the project and runs every test with CTest. BUILD_DIR names the build
# folder (default: build); arguments go to CMake's configure step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" bash "$root/scripts/build.sh" "$@"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure

#!/usr/bin/env bash
# Configures and builds the project. BUILD_DIR (default: build) names the build
# folder; extra arguments go to CMake's configure step (-DFP_SANITIZE=ON ...).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"

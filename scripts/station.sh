#!/usr/bin/env bash
# Builds the project and runs the station's main job (station/main.plan) on the
# demo station folder with its simulated module. Arguments go to the station
# program (for example: --module no_answer, or a list of steps).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" bash "$root/scripts/build.sh"
exec "$build/bin/station" --dir "$root/station" "$@"

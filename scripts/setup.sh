#!/usr/bin/env bash
# Installs the build tools and libraries this project needs, with apt-get, and
# only those that are missing. Runs as root, or through sudo when it is there.
set -euo pipefail

packages=(cmake ninja-build g++ binutils libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev clang-format-14)
packages+=(g++-multilib googletest)  # the 32-bit build of CI: -m32, GoogleTest built from its sources
# --bench: also OpenCV, which the benchmarks time beside the library (scripts/bench.sh).
if [ "${1:-}" = "--bench" ]; then
  packages+=(libopencv-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root to install ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

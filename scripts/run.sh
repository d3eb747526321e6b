#!/usr/bin/env bash
# Builds Strivane and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
# The programs and the Python module only; the tests build in a folder of
# their own (scripts/test.sh).
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTRIVANE_TEST_HOOKS=OFF >/dev/null
targets=(strivane strivane-cli)
grep -q '^STRIVANE_PYTHON:BOOL=ON' build/release/CMakeCache.txt && targets+=(strivane_python)
cmake --build build/release --target "${targets[@]}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: run it on a virtual one with: xvfb-run -a build/release/app/strivane"
  exit 0
fi
exec build/release/app/strivane "$@"

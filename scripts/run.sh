#!/usr/bin/env bash
# Builds Strivane and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
# The programs only; the tests build in a folder of their own (scripts/test.sh).
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTRIVANE_TEST_HOOKS=OFF >/dev/null
cmake --build build/release --target strivane strivane-cli
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: run it on a virtual one with: xvfb-run -a build/release/app/strivane"
  exit 0
fi
exec build/release/app/strivane "$@"

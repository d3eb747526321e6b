#!/usr/bin/env bash
# Builds the engine, the codecs, the conversions and strivane-cli for arm64
# with Debian's cross compiler, and runs their tests under qemu-user: the
# plain C++ paths that every processor without x86's vector units takes,
# with plain char unsigned as it is there. The window, the Python module,
# the web page and the Debian package are tested on the build machine only
# (scripts/test.sh).
#
#   bash scripts/test_arm64.sh     (build folder: build/arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

# The arm64 libraries come from Debian's arm64 packages, installed beside
# the machine's own through multiarch.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "Adding the arm64 architecture to dpkg"
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" dpkg --add-architecture arm64
  # install_missing updates the package lists before it installs.
fi
install_missing "${ARM64_PACKAGES[@]}"

jobs=$(nproc)
build=build/arm64

# Everything the tests need and nothing else: no window, Python module or
# benchmarks.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DSTRIVANE_TESTS=ON -DSTRIVANE_APP=OFF -DSTRIVANE_PYTHON=OFF \
  -DSTRIVANE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

# A test that skipped itself fails the run, as in scripts/test.sh.
ctest --test-dir "$build" --no-tests=error --output-on-failure -j "$jobs" | tee "$build/ctest.log"
if grep -q -E '\(Skipped\)|Not Run' "$build/ctest.log"; then
  echo "Some tests did not run (see above): a run with skipped tests is not green."
  exit 1
fi

#!/usr/bin/env bash
# Builds Strivane and runs every test: the release build, its Debian package
# (scripts/package_check.sh), a one-minute run of the BMP reader's fuzzer,
# and the same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== Release build and tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== The Debian package: built, linted, installed, checked and purged"
bash scripts/package_check.sh build/release

if [ -f fuzz/run.sh ]; then
  echo "== Fuzzing the BMP reader for 60 seconds"
  mkdir -p build
  if ! bash fuzz/run.sh 60 >build/fuzz.log 2>&1; then
    tail -n 60 build/fuzz.log
    echo "The fuzzer failed: the whole log is in build/fuzz.log"
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done ' build/fuzz.log || true
fi

echo "== Sanitizer build and tests"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTRIVANE_SANITIZE=ON \
  -DSTRIVANE_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"


#!/usr/bin/env bash
# Builds Strivane and runs every test: the release build (again at every
# level of the engine's kernels the processor offers), the plain C++ paths
# built for arm64 and run under qemu-user (scripts/test_arm64.sh), the release build's Debian package
# (scripts/package_check.sh), the web page in headless Chromium, a minute of fuzzing shared by
# the picture readers (BMP, PNG, JPEG, TIFF, WebP),
# and the same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_japanese_locale

jobs=$(nproc)

# Runs ctest on a build folder; a test that skipped itself fails the run, so
# that a green run means every test ran.
run_tests() {
  local build=$1
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" | tee "$build/ctest.log"
  if grep -q -E '\(Skipped\)|Not Run' "$build/ctest.log"; then
    echo "Some tests did not run (see above): a run with skipped tests is not green."
    exit 1
  fi
}
export QT_QPA_PLATFORM=offscreen

# The tests' builds have folders of their own, with every option they need
# set here, so that nothing the run script configured can turn tests off.
echo "== Release build and tests"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTRIVANE_TESTS=ON -DSTRIVANE_BENCH=ON \
  -DSTRIVANE_APP=ON -DSTRIVANE_PYTHON=ON -DSTRIVANE_FREI0R=ON -DSTRIVANE_GEGL=ON >/dev/null
cmake --build build/test -j "$jobs"
run_tests build/test
# --quick: the release tree's tests alone, for the edit-build-test loop.
if [ "${1:-}" = --quick ]; then exit 0; fi

# The engine's kernels give the same bytes at every level: the same tests
# again at each level below the processor's best, which the run above used.
kernel_level() { build/test/cli/strivane-cli --version | sed -n 's/^kernels: \([a-z0-9]*\) .*/\1/p'; }
best=$(STRIVANE_SIMD= kernel_level)
tested=("$best")
for level in scalar sse2 avx2 avx512; do
  [ "$level" != "$best" ] || break
  [ "$(STRIVANE_SIMD=$level kernel_level)" = "$level" ] || { echo "STRIVANE_SIMD=$level was not taken"; exit 1; }
  echo "== Release tests with the engine's kernels at $level (the processor's best is $best)"
  STRIVANE_SIMD=$level run_tests build/test
  tested+=("$level")
done
echo "Kernel levels tested: ${tested[*]}"

echo "== arm64: the plain C++ paths under qemu"
bash scripts/test_arm64.sh

echo "== The Debian package: built, linted, installed, checked and purged"
bash scripts/package_check.sh build/test

echo "== The web page in headless Chromium, against the release build"
bash web/tests/run.sh build/test

if [ -f fuzz/run.sh ]; then
  echo "== Fuzzing the picture readers for 60 seconds in all"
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
  -DSTRIVANE_TESTS=ON -DSTRIVANE_BENCH=OFF -DSTRIVANE_APP=ON -DSTRIVANE_PYTHON=ON -DSTRIVANE_FREI0R=ON \
  -DSTRIVANE_GEGL=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build/sanitize


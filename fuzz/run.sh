#!/usr/bin/env bash
# Builds the BMP reader's fuzzer in build/fuzz and runs it for the given
# number of seconds (default 60), seeded from the sample suite in
# ../shared/bmpsuite when it is there. Fails when the fuzzer finds a crash;
# the input that caused it is left in build/fuzz/artifacts.
#
#   fuzz/run.sh 60
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"

# Every library is built for coverage and with the sanitizers, not only the
# fuzzer itself.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DSTRIVANE_FUZZ=ON -DSTRIVANE_TESTS=OFF -DSTRIVANE_BENCH=OFF \
  -DSTRIVANE_APP=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" >/dev/null
cmake --build "$build" --target bmp_fuzzer -j "${FUZZ_JOBS:-2}"

# Seeds are copied from the suite at run time and never committed.
seeds="$build/seeds"
mkdir -p "$build/corpus" "$build/artifacts" "$seeds"
suite="$root/../shared/bmpsuite"
if [ -d "$suite" ]; then
  find "$suite" -name '*.bmp' -size -100k -exec cp -f {} "$seeds/" \;
else
  echo "fuzz: no sample suite at $suite; starting from an empty corpus"
fi

"$build/fuzz/bmp_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$build/corpus" "$seeds"

#!/usr/bin/env bash
# Builds the fuzzers in build/fuzz and runs them one after another for the
# given number of seconds in all (default 60), each for its share below.
# The BMP reader's fuzzer is seeded from the sample suite in ../shared/bmpsuite
# when it is there; the codec fuzzers from small files the codecs write
# (codec_seeds). Fails when a fuzzer finds a crash; the input that caused it
# is left in build/fuzz/artifacts.
#
#   fuzz/run.sh 60          every fuzzer, for its share of 60 seconds
#   fuzz/run.sh 600 jpeg    only jpeg_fuzzer, for 600 seconds
set -euo pipefail
seconds=${1:-60}
only=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"

# Each fuzzer's share of the time, in per cent. The BMP reader is our own
# parser from the first byte and keeps the largest share; each codec path
# gets an equal share (its libraries are not instrumented, so it reaches
# its depth sooner).
declare -A share=([bmp]=20 [png]=10 [jpeg]=10 [tiff]=10 [webp]=10 [gif]=10 [heif]=10 [avif]=10 [jxl]=10)
order=(bmp png jpeg tiff webp gif heif avif jxl)

# Every library of ours is built for coverage and with the sanitizers, not
# only the fuzzers themselves.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DSTRIVANE_FUZZ=ON -DSTRIVANE_TESTS=OFF -DSTRIVANE_BENCH=OFF \
  -DSTRIVANE_APP=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" >/dev/null
targets=()
for name in "${order[@]}"; do
  if [ -z "$only" ] || [ "$only" = "$name" ]; then targets+=("${name}_fuzzer"); fi
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no fuzzer named $only"; exit 2; }
cmake --build "$build" --target "${targets[@]}" codec_seeds -j "${FUZZ_JOBS:-2}"

# Seeds are made at run time and never committed.
seeds="$build/seeds"
mkdir -p "$build/artifacts" "$seeds"
suite="$root/../shared/bmpsuite"
if [ -d "$suite" ]; then
  find "$suite" -name '*.bmp' -size -100k -exec cp -f {} "$seeds/" \;
else
  echo "fuzz: no sample suite at $suite; starting the BMP fuzzer from an empty corpus"
fi
"$build/fuzz/codec_seeds" "$build/codec-seeds"

# Leaks of the system's own decoder libraries are theirs (see the file).
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

for name in "${order[@]}"; do
  if [ -n "$only" ] && [ "$only" != "$name" ]; then continue; fi
  if [ -n "$only" ]; then
    time=$seconds
  else
    time=$(( seconds * share[$name] / 100 ))
    [ "$time" -ge 1 ] || time=1
  fi
  if [ "$name" = bmp ]; then
    corpus="$build/corpus"
    seed="$seeds"
  else
    corpus="$build/corpus-$name"
    seed="$build/codec-seeds/$name"
  fi
  mkdir -p "$corpus"
  echo "fuzz: ${name}_fuzzer for $time s"
  # A file that makes a reader take more than 512 MiB, or one input more
  # than 10 seconds, fails the run: a decompression bomb is a finding.
  "$build/fuzz/${name}_fuzzer" -max_total_time="$time" -rss_limit_mb=512 -malloc_limit_mb=512 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$corpus" "$seed"
done

#!/usr/bin/env bash
# strivane-cli on 4000 x 3000 BMP files of 24, 16, 8, 4 and 1 bits per pixel
# (random pixels, random colour tables), default fields: the mean time of
# each beside the 24-bit file's, which takes the streaming path. The
# transform alone on such pictures, as the window runs it, is
# strivane-bench's TransformOfDepth rows:
#   bench/ratios.sh BUILD-DIR --benchmark_filter=TransformOfDepth
#
# Usage: bench/depths.sh [STRIVANE-CLI] [WORK-DIR]
#   STRIVANE-CLI  the executable (default: build/release/cli/strivane-cli)
#   WORK-DIR      where the files are made (default: /tmp/strivane-depth-bench)
#   RUNS=N        timed runs of each (default 5), after one warm-up
# Needs hyperfine and python3.
set -euo pipefail

cli=$(realpath "${1:-build/release/cli/strivane-cli}")
work=${2:-/tmp/strivane-depth-bench}
runs=${RUNS:-5}
mkdir -p "$work"
cd "$work"

for bits in 24 16 8 4 1; do
  [ -f "in-$bits.bmp" ] && continue
  python3 - "in-$bits.bmp" 4000 3000 "$bits" <<'PY'
import random, struct, sys
path, width, height, bits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(4242)
stride = (width * bits + 31) // 32 * 4
size = stride * height
colours = 0 if bits > 8 else 1 << bits
table = b"".join(bytes([rnd.randrange(256), rnd.randrange(256), rnd.randrange(256), 0]) for _ in range(colours))
offset = 54 + len(table)
header = b"BM" + struct.pack("<IHHI", offset + size, 0, 0, offset)
header += struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, size, 2834, 2834, colours, 0)
block = rnd.randbytes(1 << 20)
with open(path, "wb") as out:
    out.write(header + table)
    left = size
    while left > 0:
        out.write(block[: min(left, len(block))])
        left -= min(left, len(block))
PY
done

base=""
for bits in 24 16 8 4 1; do
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json times.json \
    "$cli in-$bits.bmp out-$bits.bmp" >/dev/null
  mean=$(python3 -c "import json; print(json.load(open('times.json'))['results'][0]['mean'] * 1000)")
  [ -n "$base" ] || base=$mean
  python3 -c "print('%2d bits: %7.1f ms  %.2fx the 24-bit run' % ($bits, $mean, $mean / $base))"
done

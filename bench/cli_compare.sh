#!/usr/bin/env bash
# strivane-cli beside cp, ImageMagick and libvips: file in, file out, default
# fields, on 24-bit pictures of 4000 x 3000 and 10000 x 10000. Prints the
# mean times (hyperfine), the ratios, and the peak memory of one run of each
# (GNU time).
#
# Usage: bench/cli_compare.sh [STRIVANE-CLI] [WORK-DIR]
#   STRIVANE-CLI  the executable (default: build/release/cli/strivane-cli)
#   WORK-DIR      where the pictures are made (default: /tmp/strivane-cli-bench;
#                 needs about 1.4 GB)
#   RUNS=N        timed runs of each command (default 5), after one warm-up
#   SIZES="WxH …" the picture sizes (default "4000x3000 10000x10000")
#
# Every run starts after `sync`, so that no run pays for writing out the
# files of the one before; the output file exists from the warm-up, as when
# a command is run again. Needs hyperfine, imagemagick, libvips-tools,
# python3 and GNU time (/usr/bin/time).
set -euo pipefail

cli=$(realpath "${1:-build/release/cli/strivane-cli}")
work=${2:-/tmp/strivane-cli-bench}
runs=${RUNS:-5}
sizes=${SIZES:-"4000x3000 10000x10000"}
# ImageMagick itself, not a wrapper that may stand first on the PATH.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)

for tool in hyperfine vips python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "no strivane-cli at $cli (build it first)" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

# A 24-bit BMP file, bottom row first, of varied pixels that are the same
# from one run of this script to the next.
make_bmp() {
  python3 - "$1" "$2" "$3" <<'PY'
import random, struct, sys
path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stride = (width * 3 + 3) // 4 * 4
size = stride * height
header = b"BM" + struct.pack("<IHHI", 54 + size, 0, 0, 54)
header += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, size, 2834, 2834, 0, 0)
block = random.Random(4242).randbytes(1 << 20)
with open(path, "wb") as out:
    out.write(header)
    left = size
    while left > 0:
        part = block[: min(left, len(block))]
        out.write(part)
        left -= len(part)
PY
}

peak_kib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }

printf '%-12s %-12s %10s %8s %12s\n' size tool "mean ms" "x cp" "peak MiB"
for size in $sizes; do
  width=${size%x*}
  height=${size#*x}
  input=in-$size.bmp
  [ -f "$input" ] || make_bmp "$input" "$width" "$height"
  # The nearest equivalents: a box-average shrink by 15 x 10 and back.
  declare -A commands=(
    [cp]="cp $input out-cp.bmp"
    [strivane]="$cli $input out-strivane.bmp"
    [imagemagick]="$convert $input -scale 6.6667%x10% -scale ${width}x${height}! out-im.bmp"
    [vips]="vips shrink $input shrunk.v 15 10 && vips zoom shrunk.v out-vips.bmp 15 10"
  )
  order=(cp strivane imagemagick vips)
  args=()
  for tool in "${order[@]}"; do args+=(--command-name "$tool" "${commands[$tool]}"); done
  hyperfine --style none --warmup 1 --runs "$runs" --prepare sync --export-json "times-$size.json" \
    "${args[@]}" >/dev/null
  for tool in "${order[@]}"; do
    kib=$(peak_kib bash -c "${commands[$tool]}")
    python3 - "times-$size.json" "$size" "$tool" "$kib" <<'PY'
import json, sys
path, size, tool, kib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
results = {r["command"]: r["mean"] for r in json.load(open(path))["results"]}
mean = results[tool]
print(f"{size:<12} {tool:<12} {mean * 1000:10.0f} {mean / results['cp']:8.2f} {kib / 1024:12.1f}")
PY
  done
  python3 - "times-$size.json" "$size" <<'PY'
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
s = results["strivane"]
print(f"{sys.argv[2]}: strivane-cli is {s / results['cp']:.2f}x cp, "
      f"{results['imagemagick'] / s:.1f}x faster than ImageMagick, {results['vips'] / s:.1f}x faster than libvips")
PY
  unset commands
  rm -f out-*.bmp shrunk.v
done

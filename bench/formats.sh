#!/usr/bin/env bash
# strivane-cli on PNG, JPEG and raw frames, beside the plain transcodes a
# user has at hand, in one run:
# - time: a 4000 x 3000 JPEG to PNG and PNG to PNG with the default
#   transform, against the same file transcoded with no transform by
#   `strivane-cli --mode none`, `vips copy` and ImageMagick's `convert`;
# - peak memory: a 100 MP (10000 x 10000) baseline JPEG to PNG and PNG to
#   JPEG (GNU time's maximum resident size);
# - raw frames: 60 frames of 1920 x 1080 through
#   `cat | strivane-cli --raw 1920x1080 - - | cat` against `cat | cat | cat`.
# Prints mean times (hyperfine) and each ratio.
#
# Usage: bench/formats.sh [STRIVANE-CLI] [WORK-DIR]
#   STRIVANE-CLI  the executable (default: build/release/cli/strivane-cli)
#   WORK-DIR      where the pictures are made (default: /tmp/strivane-formats-bench;
#                 needs about 600 MB)
#   RUNS=N        timed runs of each command (default 5), after one warm-up
#
# The pictures are the built-in picture enlarged (with noise added at
# 4000 x 3000, as a camera's picture has), made by libvips. Needs
# hyperfine, imagemagick, libvips-tools, /usr/bin/python3 and GNU time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${1:-build/release/cli/strivane-cli}")
work=${2:-/tmp/strivane-formats-bench}
runs=${RUNS:-5}
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)
for tool in hyperfine vips /usr/bin/python3 /usr/bin/time "$convert"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "no strivane-cli at $cli (build it first)" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

if [ ! -f photo.png ]; then
  vips resize "$root/assets/builtin.bmp" big.v 7.85
  vips extract_area big.v crop.v 0 0 4000 3000
  vips gaussnoise noise.v 4000 3000 --sigma 8
  vips add crop.v noise.v sum.v
  vips cast sum.v photo.v uchar
  vips copy photo.v photo.png
  vips copy photo.v 'photo.jpg[Q=90]'
  vips resize "$root/assets/builtin.bmp" huge.v 19.62
  vips extract_area huge.v huge-crop.v 0 0 10000 10000
  vips copy huge-crop.v 'huge.jpg[Q=90]'
  vips copy huge-crop.v 'huge.png[compression=1]'
  rm -f ./*.v
fi
if [ ! -f frames.rgb ]; then
  /usr/bin/python3 -c "
import random
frame = random.Random(1).randbytes(1920 * 1080 * 3)
open('frames.rgb', 'wb').write(frame * 60)"
fi

# Mean seconds of each command in a hyperfine JSON file, by name.
means() {
  /usr/bin/python3 - "$1" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["mean"])
PY
}

for input in photo.jpg photo.png; do
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json times.json \
    --command-name strivane "$cli $input out-strivane.png" \
    --command-name strivane-none "$cli --mode none $input out-none.png" \
    --command-name vips "vips copy $input out-vips.png" \
    --command-name imagemagick "$convert $input out-im.png" >/dev/null
  declare -A mean=()
  while read -r name seconds; do mean[$name]=$seconds; done < <(means times.json)
  fastest=$(printf '%s\n' "${mean[strivane-none]}" "${mean[vips]}" "${mean[imagemagick]}" | sort -g | head -n 1)
  for name in strivane strivane-none vips imagemagick; do
    awk -v n="$input to PNG, $name" -v t="${mean[$name]}" 'BEGIN { printf "%-40s %8.0f ms\n", n, t * 1000 }'
  done
  awk -v i="$input" -v s="${mean[strivane]}" -v f="$fastest" \
    'BEGIN { printf "%s to PNG: the transform takes %.2fx the fastest plain transcode\n", i, s / f }'
  unset mean
done

for pair in "huge.jpg huge-out.png" "huge.png huge-out.jpg"; do
  set -- $pair
  kib=$(/usr/bin/time -f '%M' "$cli" "$1" "$2" 2>&1 >/dev/null | tail -n 1)
  awk -v n="$1 to $2 (100 MP)" -v k="$kib" 'BEGIN { printf "%-40s %8.1f MiB peak\n", n, k / 1024 }'
done

hyperfine --style none --warmup 1 --runs "$runs" --export-json raw.json \
  --command-name strivane "cat frames.rgb | $cli --raw 1920x1080 - - | cat >/dev/null" \
  --command-name cat "cat frames.rgb | cat | cat >/dev/null" >/dev/null
declare -A raw=()
while read -r name seconds; do raw[$name]=$seconds; done < <(means raw.json)
awk -v s="${raw[strivane]}" -v c="${raw[cat]}" \
  'BEGIN { printf "raw frames 1920 x 1080 x 60: %.0f ms, %.2fx cat (%.0f ms)\n", s * 1000, s / c, c * 1000 }'
rm -f out-*.png huge-out.*

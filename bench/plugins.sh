#!/usr/bin/env bash
# The plug-ins in their hosts, against what the hosts have of their own, with
# hyperfine (medians of its runs):
#   - the GEGL operation in gegl on a 4000 x 3000 picture, written as PPM so
#     that no encoder hides the operation, against gegl:pixelize with the
#     same cell (15 x 10: the default three stripes of 5 and period 10);
#   - the frei0r filter in ffmpeg, 1920 x 1080, 300 frames, rawvideo in and
#     out, against frei0r's pixeliz0r with the same cell and against the same
#     pipeline with no filter (format=rgba,null,format=rgb24).
#   bench/plugins.sh [build directory, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing ffmpeg gegl "${PLUGIN_BENCH_PACKAGES[@]}"
build=$(realpath "${1:-build/release}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Pictures with varied pixels: a 4000 x 3000 PNG and 300 frames of 1920 x 1080.
/usr/bin/python3 -c "import random, sys; r = random.Random(1); sys.stdout.buffer.write(r.randbytes(4000 * 3000 * 3))" |
  ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt rgb24 -s 4000x3000 -i - -y "$work/picture.png"
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 300 \
  -f rawvideo -pix_fmt rgb24 -y "$work/frames.rgb"

export GEGL_PATH=$build/plugins/gegl:$(pkg-config --variable=pluginsdir gegl-0.4)
export FREI0R_PATH=$build/plugins/frei0r:/usr/lib/frei0r-1
echo "== gegl, 4000 x 3000, PPM out"
hyperfine --warmup 1 --runs 10 \
  -n strivane:stripes "gegl $work/picture.png -o $work/out.ppm -- strivane:stripes period=10 thickness=5" \
  -n gegl:pixelize "gegl $work/picture.png -o $work/out.ppm -- gegl:pixelize size-x=15 size-y=10"

# pixeliz0r takes its block as a fraction of the frame: 15 / 1920 by
# 10 / 1080 (rounded up: it truncates).
# hyperfine runs each command through a shell: the filter graph is quoted.
ffmpeg_run() {
  echo "ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt rgb24 -s 1920x1080 -i $work/frames.rgb \
-vf 'format=rgba,$1,format=rgb24' -f rawvideo -y /dev/null"
}
echo "== ffmpeg, 1920 x 1080, 300 frames, rawvideo in and out"
hyperfine --warmup 1 --runs 10 \
  -n strivane "$(ffmpeg_run "frei0r=filter_name=strivane:filter_params=10|0|5")" \
  -n pixeliz0r "$(ffmpeg_run "frei0r=filter_name=pixeliz0r:filter_params=0.0078125|0.00926")" \
  -n null "$(ffmpeg_run null)"

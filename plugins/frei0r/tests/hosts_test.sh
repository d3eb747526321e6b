#!/usr/bin/env bash
# The frei0r filter in real hosts, headless: each case runs frames of noise
# through ffmpeg (rawvideo in and out) or melt (FFV1 in and out, bgr0, both
# lossless) and compares every byte with strivane-cli --raw on the same
# frames.
#   hosts_test.sh STRIVANE_CLI FILTER_FOLDER
set -euo pipefail
cli=$1
export FREI0R_PATH=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# Each host run is bounded, so that a host that hangs fails its case with
# its name rather than the whole test at ctest's limit.
host() { timeout 120 "$@"; }

# Three frames of WIDTHxHEIGHT rgb24 noise in $work/in.rgb.
frames() {
  /usr/bin/python3 -c "import random, sys; r = random.Random(sys.argv[1]); w, h = map(int, sys.argv[1].split('x'));
sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(w * h * 9)))" "$1" >"$work/in.rgb"
}

# compare NAME SIZE CLI-OPTIONS...: $work/out.rgb against strivane-cli.
compare() {
  local name=$1 size=$2
  shift 2
  "$cli" --raw "$size" "$@" "$work/in.rgb" "$work/expected.rgb"
  if cmp -s "$work/out.rgb" "$work/expected.rgb"; then
    echo "ok: $name"
  else
    echo "FAILED: $name ($(stat -c %s "$work/out.rgb") bytes, strivane-cli's $(stat -c %s "$work/expected.rgb"))"
    failures=$((failures + 1))
  fi
}

# ffmpeg hands frei0r rows packed only at widths of a multiple of 16 (its
# frames pad other widths' rows, which a frei0r filter cannot know of).
# SIZE | filter_params (period|gap|thickness|red|green|blue|mode|stripes|orientation|linear|edge) | strivane-cli's options
ffmpeg_cases=(
  "64x36||"
  "64x36|7|2|3|10|20|30|cmy||horizontal|y|inside|--period 7 --gap 2 --thickness 3 --red 10 --green 20 --blue 30 --mode cmy --orientation horizontal --linear --edge inside"
  "48x20|5|0|1|255|255|255|rgb|r\\:000000-ff0000,g\\:000000-00ff00,b\\:000000-0000ff,g\\:000000-00ff00|--period 5 --thickness 1 --stripes r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,g:000000-00ff00"
  "32x17|1|0|1|0|0|0|rgb|bgr|--period 1 --thickness 1 --red 0 --green 0 --blue 0 --stripes bgr"
  # Values no one can mean: rounded, clamped, refused names kept as they were.
  "16x40|2.6|-5|0.4|300|-1|7.5|purple|rgbx|diagonal|n|black|--period 3 --gap 0 --thickness 1 --red 255 --green 0 --blue 8"
)
for entry in "${ffmpeg_cases[@]}"; do
  size=${entry%%|*}
  rest=${entry#*|}
  options=${rest##*|}
  params=${rest%|*}
  frames "$size"
  filter="frei0r=filter_name=strivane"
  [ -z "$params" ] || filter+=":filter_params='$params'"
  if host ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt rgb24 -s "$size" -i "$work/in.rgb" \
      -vf "format=rgba,$filter,format=rgb24" -f rawvideo -y "$work/out.rgb"; then
    # shellcheck disable=SC2086
    compare "ffmpeg $size $params" "$size" $options
  else
    echo "FAILED: ffmpeg $size $params did not run"
    failures=$((failures + 1))
  fi
done

# melt at odd sizes too (melt itself does not pass frames below about 6 x 6
# through unchanged, even with no filter): SIZE | filter properties | strivane-cli's options
melt_cases=(
  "37x23||"
  "37x23|period=5 gap=1 thickness=2 mode=cmy red=0|--period 5 --gap 1 --thickness 2 --mode cmy --red 0"
  "101x7|period=3 thickness=1 orientation=horizontal linear=1 stripes=ymc edge=inside|--period 3 --thickness 1 --orientation horizontal --linear --stripes ymc --edge inside"
  "7x9|period=4 thickness=1 blue=0|--period 4 --thickness 1 --blue 0"
  "15x15|period=0.2 thickness=-4 gap=1e9 green=-20 mode=none|--period 1 --thickness 1 --gap 65535 --green 0"
)
for entry in "${melt_cases[@]}"; do
  IFS='|' read -r size properties options <<<"$entry"
  frames "$size"
  host ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt rgb24 -s "$size" -r 25 -i "$work/in.rgb" \
    -c:v ffv1 -pix_fmt bgr0 -y "$work/in.mkv"
  # shellcheck disable=SC2086
  if host melt -quiet "$work/in.mkv" -filter frei0r.strivane $properties \
      -consumer "avformat:$work/out.mkv" vcodec=ffv1 pix_fmt=bgr0 an=1 </dev/null &&
     host ffmpeg -nostdin -hide_banner -loglevel error -i "$work/out.mkv" -f rawvideo -pix_fmt rgb24 -y "$work/out.rgb"; then
    # shellcheck disable=SC2086
    compare "melt $size $properties" "$size" $options
  else
    echo "FAILED: melt $size $properties did not run"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }

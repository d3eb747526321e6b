#!/usr/bin/env bash
# The operation in Debian's gegl, headless: `gegl in.png -o out.png --
# strivane:stripes ...` against strivane-cli on the same picture, for a
# table of fields and styles, on pictures with and without alpha. gegl
# writes 16-bit PNG: both results are read back through strivane-cli
# --mode none, which rounds 16-bit channels to 8 bits, exactly undoing
# gegl's widening of 8-bit values.
#   gegl_cli_test.sh STRIVANE_CLI OPERATION_FOLDER
set -euo pipefail
cli=$1
# The build's operation first, then GEGL's own (the PNG loader and saver).
export GEGL_PATH=$2:$(pkg-config --variable=pluginsdir gegl-0.4)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# picture NAME WIDTHxHEIGHT PIXEL-FORMAT: noise as a PNG of 8-bit channels.
picture() {
  local bytes=3
  [ "$3" = rgba ] && bytes=4
  /usr/bin/python3 -c "import random, sys; r = random.Random(sys.argv[1]); w, h = map(int, sys.argv[1].split('x'));
sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(w * h * int(sys.argv[2]))))" "$2" "$bytes" |
    ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt "$3" -s "$2" -i - -y "$work/$1.png"
}
picture alpha 53x41 rgba
picture opaque 64x48 rgb24
picture tiles 301x257 rgba

# The operation's properties | strivane-cli's options
cases=(
  "|"
  "mode=cmy period=7 gap=2 thickness=3|--mode cmy --period 7 --gap 2 --thickness 3"
  "period=3 gap=5 thickness=1 background=#102030|--period 3 --gap 5 --thickness 1 --red 16 --green 32 --blue 48"
  "stripes=r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,g:000000-00ff00 period=4 thickness=2|--stripes r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,g:000000-00ff00 --period 4 --thickness 2"
  "orientation=horizontal linear=true edge=inside period=6 gap=1|--orientation horizontal --linear --edge inside --period 6 --gap 1"
  "scale=3 stripes=ymc period=5 gap=3 thickness=2 background=#336699|--scale 3 --stripes ymc --period 5 --gap 3 --thickness 2 --red 51 --green 102 --blue 153"
  "scale=2 orientation=horizontal period=7 thickness=3 mode=cmy|--scale 2 --orientation horizontal --period 7 --thickness 3 --mode cmy"
  # A SPEC that is not one paints the mode's stripes.
  "stripes=r:00-ff mode=cmy|--mode cmy"
)
for name in alpha opaque tiles; do
  for entry in "${cases[@]}"; do
    properties=${entry%%|*}
    options=${entry#*|}
    # shellcheck disable=SC2086
    if gegl "$work/$name.png" -o "$work/gegl.png" -- strivane:stripes $properties >"$work/gegl.log" 2>&1 &&
       [ -s "$work/gegl.png" ]; then
      "$cli" --mode none "$work/gegl.png" "$work/gegl.bmp"
      # shellcheck disable=SC2086
      "$cli" $options "$work/$name.png" "$work/expected.bmp"
      if cmp -s "$work/gegl.bmp" "$work/expected.bmp"; then
        echo "ok: $name $properties"
      else
        echo "FAILED: $name $properties differs from strivane-cli $options"
        failures=$((failures + 1))
      fi
    else
      cat "$work/gegl.log"
      echo "FAILED: gegl did not run strivane:stripes $properties on $name"
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }

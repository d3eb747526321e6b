#!/usr/bin/env bash
# Makes docs/styles.png, the README's picture of the stripe styles: the
# built-in portrait's face through strivane-cli with each style option,
# side by side. Needs a built strivane-cli (default build/release) and
# ImageMagick.
#
#   bash scripts/style_pictures.sh [STRIVANE-CLI]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing imagemagick
cli=$(realpath "${1:-build/release/cli/strivane-cli}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The face, 150 x 150 pixels from the portrait.
convert assets/builtin.bmp -crop 150x150+190+110 +repage BMP3:"$work/face.bmp"
labels=()
run() {
  local label=$1
  shift
  "$cli" --period 6 --thickness 2 "$@" "$work/face.bmp" "$work/${#labels[@]}.bmp"
  labels+=("$label")
}
run "--mode rgb (the window's)"
run "--stripes bgr" --stripes bgr
run "--mode cmy --gap 2" --mode cmy --gap 2
run "--orientation horizontal" --orientation horizontal
run "--linear" --linear
run "4 terms: r, g, b, g" --stripes r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,g:000000-00ff00
run "--scale 3 --period 3 --thickness 1" --scale 3 --period 3 --thickness 1

args=()
for i in "${!labels[@]}"; do
  # A scaled result is shown at full size: 150 x 150 pixels of its middle.
  convert "$work/$i.bmp" -gravity center -crop 150x150+0+0 +repage "$work/$i.png"
  args+=(-label "${labels[$i]}" "$work/$i.png")
done
montage -font DejaVu-Sans -pointsize 11 "${args[@]}" -tile 4x -geometry 150x150+6+6 docs/styles.png
echo "docs/styles.png"

#!/usr/bin/env bash
# Makes the README's opening pictures with the real strivane-cli from the
# built-in portrait (assets/builtin.bmp): the portrait as it is, the same
# picture repainted as RGB stripes and as CMY stripes with gap bands, and a
# close-up of one triad per pixel, enlarged without smoothing so that each
# one-pixel stripe shows.
#
#   scripts/readme_pictures.sh [strivane-cli, default build/release/cli/strivane-cli]
#
# Needs imagemagick (convert) for the close-up's crop.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/release/cli/strivane-cli}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$cli" --mode none --quality 90 assets/builtin.bmp docs/portrait-before.jpg
"$cli" assets/builtin.bmp docs/portrait-rgb.png
"$cli" --mode cmy --gap 2 assets/builtin.bmp docs/portrait-cmy.png
"$cli" --period 3 --thickness 1 --scale 3 assets/builtin.bmp "$scratch/triads.png"
# An eye: 40 x 40 pixels of the portrait, 120 x 120 of the triads, shown 4 times larger.
convert "$scratch/triads.png" -crop 120x120+505+312 +repage -filter point -resize 480x480 -strip docs/portrait-triads.png
echo "wrote docs/portrait-before.jpg and docs/portrait-{rgb,cmy,triads}.png"

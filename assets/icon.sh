#!/usr/bin/env bash
# Draws the application icon, icon-<size>.png beside this script, in every
# size the program and its desktop entry use: three vertical stripes, red,
# green and blue, on white, like one cell of a transformed picture.
# Needs ImageMagick; the PNGs are committed, so building does not.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 256; do
  stripe=$((size / 4))             # three stripes of a quarter each
  left=$(((size - 3 * stripe) / 2))
  top=$((size / 8))
  bottom=$((size - size / 8 - 1))
  border=$((size >= 48 ? size / 32 : 1))
  draw=()
  colours=("#e02020" "#20b020" "#2040e0")
  for i in 0 1 2; do
    x0=$((left + i * stripe))
    draw+=(-fill "${colours[$i]}" -draw "rectangle $x0,$top $((x0 + stripe - 1)),$bottom")
  done
  convert -size "${size}x${size}" xc:white \
    -fill none -stroke "#808080" -strokewidth "$border" \
    -draw "rectangle $((border / 2)),$((border / 2)) $((size - 1 - border / 2)),$((size - 1 - border / 2))" \
    -stroke none "${draw[@]}" \
    -define png:exclude-chunks=date,time -strip "PNG32:icon-${size}.png"
done

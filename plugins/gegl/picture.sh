#!/usr/bin/env bash
# Makes docs/gegl-stripes.png, the README's picture of the GEGL operation:
# the built-in portrait's face, and the same through strivane:stripes in
# Debian's gegl (period 6, gap 1, thickness 2, three times the size), side
# by side.
#   bash plugins/gegl/picture.sh [build directory, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
install_missing gegl ffmpeg
build=$(realpath "${1:-build/release}")
export GEGL_PATH=$build/plugins/gegl:$(pkg-config --variable=pluginsdir gegl-0.4)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -i assets/builtin.bmp -vf crop=100:100:215:135 -y "$work/face.png"
gegl "$work/face.png" -o "$work/stripes.png" -- strivane:stripes period=6 gap=1 thickness=2 scale=3
ffmpeg -nostdin -hide_banner -loglevel error -i "$work/face.png" -i "$work/stripes.png" \
  -filter_complex "[0]scale=300:300:flags=neighbor,format=rgb24[a];[1]format=rgb24[b];[a][b]hstack" \
  -frames:v 1 -y docs/gegl-stripes.png
echo docs/gegl-stripes.png

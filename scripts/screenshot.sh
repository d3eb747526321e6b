#!/usr/bin/env bash
# Takes the README's screenshots from the real program on a virtual display:
# docs/screenshot-start.png right after start, docs/screenshot-rgb.png after
# a click on "transform to RGB"; then clicks "close" and checks that the
# program ended with exit code 0.
#
#   scripts/screenshot.sh [build directory, default build/release]
#
# Needs xvfb, xauth, xdotool and imagemagick (Debian packages); openbox if
# the screenshots are to show the title bar.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

if [ "${STRIVANE_SCREENSHOT_INSIDE:-}" != 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" --target strivane
  STRIVANE_SCREENSHOT_INSIDE=1 exec xvfb-run -a -s "-screen 0 1600x900x24" "$0" "$build"
fi

# On the virtual display from here on. With openbox installed the window
# gets a title bar with its caption and icon; without it, the screenshots
# show the client area alone.
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  sleep 1
fi
QT_QPA_PLATFORM=xcb "$build/app/strivane" &
program=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Strivane ')
sleep 1  # the window manager's frame and the first paint

# Clicks the middle of a control given by its left, top, width and height
# in the window.
click() {
  xdotool mousemove --window "$window" $(($1 + $3 / 2)) $(($2 + $4 / 2)) click 1
}

mkdir -p docs
import -frame -window "$window" docs/screenshot-start.png
click 56 304 152 41  # Button1, "transform to RGB"
sleep 1
import -frame -window "$window" docs/screenshot-rgb.png
click 56 704 137 57  # Button2, "close"

status=0
timeout 10 tail --pid="$program" -f /dev/null || { echo "the program did not end" >&2; kill "$program"; exit 1; }
wait "$program" || status=$?
if [ "$status" -ne 0 ]; then
  echo "the program ended with exit code $status" >&2
  exit 1
fi
echo "wrote docs/screenshot-start.png and docs/screenshot-rgb.png"

#!/usr/bin/env bash
# The web page's tests: builds the page, then runs it in headless Chromium
# against the native build in BUILD_DIR (its web_stripes_native and
# strivane-cli must be built).
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: bash web/tests/run.sh BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
source scripts/deps.sh
install_missing "${WEB_TEST_PACKAGES[@]}"
bash web/build.sh "$build/web-page"
node web/tests/page_test.js "$build/web-page" "$build"
node web/tests/styles_test.js "$build/web-page" "$build"

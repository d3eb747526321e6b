#!/usr/bin/env bash
# Builds the web page and makes the README's pictures of it (docs/web-*.png).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${WEB_TEST_PACKAGES[@]}" fonts-noto-cjk
bash web/build.sh build/web-page
node web/screenshots.js build/web-page docs

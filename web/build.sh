#!/usr/bin/env bash
# Builds the web page into OUTDIR: index.html, page.css, page.js,
# strivane.js (the engine on its own, usable by any page) and
# worker-source.js (the engine and the page's worker as one text, from
# which the page starts its worker: that works from file:// as well as
# from a server). Installs what it needs with apt-get when missing.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: bash web/build.sh OUTDIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$root"
source scripts/deps.sh
install_missing "${WEB_PACKAGES[@]}"

# Debian's emscripten runs its JavaScript tools with whichever node comes
# first on PATH; they find their modules (acorn) in Debian's folder.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
build=build/web
emcmake cmake -S web -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${STRIVANE_JOBS:-2}"

cp web/index.html web/page.css web/page.js "$build/strivane.js" "$out/"
node -e '
  const fs = require("fs");
  const source = fs.readFileSync(process.argv[1], "utf8") + "\n" + fs.readFileSync(process.argv[2], "utf8");
  fs.writeFileSync(process.argv[3], "self.strivaneWorkerSource = " + JSON.stringify(source) + ";\n");
' "$build/strivane.js" web/worker.js "$out/worker-source.js"
echo "The page is in $out: open $out/index.html"

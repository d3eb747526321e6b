// Preview latency of the web page in headless Chromium: from a field's
// change to the repainted canvas, on a 2 MP and a 12 MP picture.
//
//   node bench/web_latency.js PAGE_DIR [REPETITIONS]
//
// PAGE_DIR is a page built by web/build.sh. Each repetition moves the
// period between 10 and 11 and waits for the preview; the figures are the
// median and the fastest of the repetitions, with the medians of three
// steps (the engine's run in the worker, the result copied out of the
// engine's memory there, and the result put on the page's canvas) and, as
// a baseline from the same run, a plain copy of the picture's RGBA bytes
// in the page.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");

const { Browser } = require("../web/tests/cdp.js");
const { setControls, openPicture } = require("../web/tests/driver.js");
const { makePixels, bmpOf } = require("../web/tests/pictures.js");

const [pageDir, repetitionsText = "9"] = process.argv.slice(2);
if (!pageDir) {
  console.error("usage: node bench/web_latency.js PAGE_DIR [REPETITIONS]");
  process.exit(2);
}
const repetitions = Number(repetitionsText);
const sizes = [[1732, 1155], [4000, 3000]];  // 2.0 and 12.0 million pixels

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "strivane-web-bench-"));
  const browser = await Browser.launch();
  try {
    const page = await browser.open(pathToFileURL(path.join(path.resolve(pageDir), "index.html")).href);
    console.log("| picture | latency, median | latency, fastest | engine in the worker | copy out of the engine | put on the canvas | copy of the RGBA bytes |");
    console.log("|---|---|---|---|---|---|---|");
    for (const [width, height] of sizes) {
      const file = path.join(work, `${width}x${height}.bmp`);
      fs.writeFileSync(file, bmpOf(makePixels(width, height, 7), width, height));
      await openPicture(page, file, 300000);
      const latencies = [];
      const engine = [];
      const copied = [];
      const drawn = [];
      for (let i = 0; i <= repetitions; ++i) {
        const period = await page.eval(`document.getElementById("period").value`);
        await setControls(page, { period: period === "10" ? "11" : "10" }, 300000);
        const { latency, engineMs, copyMs, drawMs } = await page.eval(`({ ...document.getElementById("stage").dataset })`);
        if (i === 0) continue;  // the first run after a load warms the engine's memory
        latencies.push(Number(latency));
        engine.push(Number(engineMs));
        copied.push(Number(copyMs));
        drawn.push(Number(drawMs));
      }
      const copy = await page.eval(`(() => {
        const bytes = new Uint8ClampedArray(${width * height * 4}).fill(7);
        const times = [];
        for (let i = 0; i < 5; ++i) { const start = performance.now(); bytes.slice(); times.push(performance.now() - start); }
        return times.sort((a, b) => a - b)[2];
      })()`);
      console.log(`| ${width} x ${height} | ${median(latencies).toFixed(1)} ms | ${Math.min(...latencies).toFixed(1)} ms | ` +
        `${median(engine).toFixed(1)} ms | ${median(copied).toFixed(1)} ms | ${median(drawn).toFixed(1)} ms | ${copy.toFixed(1)} ms |`);
    }
  } finally {
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

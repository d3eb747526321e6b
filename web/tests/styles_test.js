// The stripe styles in the page and its engine script: what waits for the
// engine to have them (stripePixels refuses them until then).
//
//   node web/tests/styles_test.js PAGE_DIR BUILD_DIR
//
// Checks two of the styles' definitions through the engine script (scale K
// is the transform of the picture enlarged K x K; horizontal is the
// transform of the transposed picture, transposed back), and that the page
// shows and copies every style option as the native engine and the command
// line take it. Exits 1 when any check fails.
"use strict";

const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");

const { Browser } = require("./cdp.js");
const { setControls, openPicture } = require("./driver.js");
const { makePixels, pngOf } = require("./pictures.js");

const [pageDir, buildDir] = process.argv.slice(2).map((dir) => path.resolve(dir));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "strivane-web-styles-"));
const width = 13;
const height = 8;
const rgba = makePixels(width, height, 5);
const raw = path.join(work, "picture.rgba");
fs.writeFileSync(raw, rgba);
const png = path.join(work, "picture.png");
fs.writeFileSync(png, pngOf(rgba, width, height));

function nativeRun(options) {
  const out = path.join(work, "native.out");
  const args = [String(width), String(height), raw, out, ...Object.entries(options).map(([n, v]) => `${n}=${v}`)];
  const run = spawnSync(path.join(buildDir, "tests", "web_stripes_native"), args, { encoding: "utf8" });
  assert.equal(run.status, 0, `native ${JSON.stringify(options)}: ${run.stderr}`);
  return Buffer.from(fs.readFileSync(out)).toString("base64");
}

async function main() {
  const browser = await Browser.launch();
  try {
    const host = path.join(work, "host.html");
    fs.writeFileSync(host, `<!doctype html><script src="${pathToFileURL(path.join(pageDir, "strivane.js"))}"></script>`);
    const bare = await browser.open(pathToFileURL(host).href);
    const definitions = await bare.eval(`loadStrivane().then((engine) => {
      const source = Uint8ClampedArray.from(atob(${JSON.stringify(Buffer.from(rgba).toString("base64"))}),
                                            (c) => c.charCodeAt(0));
      // (x, y) of a w x h picture to (y, x).
      const transposed = (pixels, w, h) => {
        const out = new Uint8ClampedArray(pixels.length);
        for (let y = 0; y < h; ++y) for (let x = 0; x < w; ++x) out.set(pixels.subarray((y * w + x) * 4, (y * w + x) * 4 + 4), (x * h + y) * 4);
        return out;
      };
      const enlarged = (pixels, w, h, k) => {
        const out = new Uint8ClampedArray(pixels.length * k * k);
        for (let y = 0; y < h * k; ++y) for (let x = 0; x < w * k; ++x) {
          const from = (Math.floor(y / k) * w + Math.floor(x / k)) * 4;
          out.set(pixels.subarray(from, from + 4), (y * w * k + x) * 4);
        }
        return out;
      };
      const same = (a, b) => a.length === b.length && a.every((value, i) => value === b[i]);
      const fields = { mode: "cmy", period: 3, gap: 1, thickness: 2 };
      return {
        scale: same(engine.stripes(source, ${width}, ${height}, { ...fields, scale: 3 }),
                    engine.stripes(enlarged(source, ${width}, ${height}, 3), ${width * 3}, ${height * 3}, fields)),
        horizontal: same(engine.stripes(source, ${width}, ${height}, { ...fields, orientation: "horizontal" }),
                         transposed(engine.stripes(transposed(source, ${width}, ${height}), ${height}, ${width}, fields),
                                    ${height}, ${width})),
      };
    })`);
    assert.deepEqual(definitions, { scale: true, horizontal: true }, "the definitions of scale and horizontal");

    const page = await browser.open(pathToFileURL(path.join(pageDir, "index.html")).href);
    await openPicture(page, png);
    const controls = { stripes: "r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,g:000000-00ff00",
      orientation: "horizontal", linear: true, edge: "inside", scale: "2", period: "3", thickness: "1" };
    await setControls(page, controls);
    const shown = await page.eval(`(() => {
      const canvas = document.getElementById("result");
      const copy = new OffscreenCanvas(canvas.width, canvas.height);
      copy.getContext("2d").drawImage(canvas, 0, 0);
      const bytes = copy.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      let text = "";
      for (const byte of bytes) text += String.fromCharCode(byte);
      return { width: canvas.width, height: canvas.height, rgba: btoa(text),
               command: document.getElementById("command").value, state: document.getElementById("stage").dataset.state };
    })()`);
    assert.equal(shown.state, "shown", "the page shows the styles");
    assert.deepEqual([shown.width, shown.height], [width * 2, height * 2], "scale 2 doubles the canvas");
    assert.equal(shown.rgba, nativeRun({ ...controls }), "the canvas holds the native engine's pixels");
    assert.match(shown.command, / --stripes r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,g:000000-00ff00 /);
    assert.match(shown.command, / --orientation horizontal --linear --edge inside --scale 2 /);
    assert.deepEqual(page.errors, []);
    console.log("PASS the stripe styles in the engine script and the page");
  } finally {
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.log(`FAIL the stripe styles in the engine script and the page\n  ${error.stack ?? error}`);
  process.exit(1);
});

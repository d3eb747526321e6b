// The web page and its engine script in headless Chromium, against the
// native engine (web_stripes_native, the same run built natively) and
// against strivane-cli itself.
//
//   node web/tests/page_test.js PAGE_DIR BUILD_DIR
//
// PAGE_DIR holds the built page (web/build.sh), BUILD_DIR the native build
// with web_stripes_native and strivane-cli. Exits 1 when any test fails.
"use strict";

const assert = require("node:assert/strict");
const { execFileSync, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");

const { Browser } = require("./cdp.js");
const { setControls, openPicture } = require("./driver.js");
const { makePixels, pngOf, bmpOf, readBmp24 } = require("./pictures.js");

const [pageDir, buildDir] = process.argv.slice(2).map((dir) => path.resolve(dir));
const native = path.join(buildDir, "tests", "web_stripes_native");
const cli = path.join(buildDir, "cli", "strivane-cli");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "strivane-web-test-"));

// --- pictures ---------------------------------------------------------------------------------

// Odd sizes, so that cells and stripes are cut at the right and bottom edges.
const pictures = {
  noise: { width: 37, height: 23, rgba: makePixels(37, 23, 1) },
  wide: { width: 64, height: 9, rgba: makePixels(64, 9, 2) },
  tall: { width: 5, height: 41, rgba: makePixels(5, 41, 3) },
  // Alpha goes through the engine script only: a browser's decoder may
  // round the colours of pixels that are not opaque.
  alpha: { width: 19, height: 13, rgba: makePixels(19, 13, 4, { alpha: true }) },
  // Opaque but for the last pixel, which is clear.
  lastClear: { width: 11, height: 7, rgba: makePixels(11, 7, 5).fill(0, -1) },
};
for (const [name, picture] of Object.entries(pictures)) {
  picture.raw = path.join(work, `${name}.rgba`);
  fs.writeFileSync(picture.raw, picture.rgba);
  picture.png = path.join(work, `${name}.png`);
  fs.writeFileSync(picture.png, pngOf(picture.rgba, picture.width, picture.height));
  picture.bmp = path.join(work, `${name}.bmp`);
  fs.writeFileSync(picture.bmp, bmpOf(picture.rgba, picture.width, picture.height));
}

// The native engine's run: {width, height, rgba} or {error}.
function nativeRun(picture, options) {
  const out = path.join(work, "native.out");
  const args = [String(picture.width), String(picture.height), picture.raw, out];
  for (const [name, value] of Object.entries(options)) args.push(`${name}=${value}`);
  const run = spawnSync(native, args, { encoding: "utf8" });
  if (run.status !== 0) return { error: run.stderr.trim() };
  const [width, height] = run.stdout.trim().split(" ").map(Number);
  return { width, height, rgba: new Uint8ClampedArray(fs.readFileSync(out)) };
}

// strivane-cli on the picture's BMP: {width, height, rgba} or {error}.
function cliRun(picture, options, { cwd = work } = {}) {
  const out = path.join(work, "cli-out.bmp");
  const args = [];
  for (const [name, value] of Object.entries(options)) args.push(`--${name}`, String(value));
  const run = spawnSync(cli, [...args, picture.bmp, out], { encoding: "utf8", cwd });
  if (run.status !== 0) return { error: run.stderr.trim() };
  return readBmp24(fs.readFileSync(out));
}

function firstDifference(a, b) {
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; ++i) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : length;
}

// Asserts that two outcomes are the same pictures to the byte, or the same failure.
function assertSameOutcome(actual, expected, what) {
  if (expected.error !== undefined || actual.error !== undefined) {
    assert.equal(actual.error, expected.error, `${what}: failure`);
    return;
  }
  assert.deepEqual([actual.width, actual.height], [expected.width, expected.height], `${what}: size`);
  const at = firstDifference(actual.rgba, expected.rgba);
  if (at >= 0) {
    const pixel = Math.floor(at / 4);
    assert.fail(`${what}: first difference at pixel (${pixel % expected.width}, ` +
      `${Math.floor(pixel / expected.width)}), byte ${at % 4}: ${actual.rgba[at]} instead of ${expected.rgba[at]}`);
  }
}

const base64 = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64");
const fromBase64 = (text) => new Uint8ClampedArray(Buffer.from(text, "base64"));

// In the page: pixels as base64 and back, and a canvas's or a blob's pixels.
const pageHelpers = `
  window.fromBase64 = (text) => Uint8ClampedArray.from(atob(text), (c) => c.charCodeAt(0));
  window.toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return btoa(text);
  };
  window.pixelsOf = (image) => {
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    return { width: image.width, height: image.height,
             rgba: toBase64(context.getImageData(0, 0, image.width, image.height).data) };
  };
  window.decoded = async (text) => pixelsOf(await createImageBitmap(new Blob([fromBase64(text)]),
    { colorSpaceConversion: "none", premultiplyAlpha: "none" }));
`;

// --- cases ------------------------------------------------------------------------------------

// Runs the engine script and the native engine compare on. The style
// options (stripes, orientation, linear, edge, scale) are compared too:
// whatever the engine does with them, the browser must do the same.
const runCases = [
  { picture: "noise", options: {} },
  { picture: "noise", options: { mode: "cmy", period: 7, gap: 2, thickness: 3, red: "$10", green: "0x20", blue: " 48" } },
  { picture: "wide", options: { period: 1, thickness: 1 } },
  { picture: "tall", options: { period: 4, gap: 9, thickness: 2 } },
  { picture: "noise", options: { period: -3, thickness: 2 } },           // painted in the literal order
  { picture: "noise", options: { period: 6, thickness: 2000000000 } },   // stripes far outside
  { picture: "wide", options: { red: 300, green: -1, blue: "$FFFFFFFF" } },  // channels wrap
  { picture: "alpha", options: { red: 0, green: 128, blue: 255 } },      // alpha over the background
  { picture: "alpha", options: { mode: "cmy", period: 3, thickness: 1 } },
  { picture: "noise", options: { period: 0 } },
  { picture: "noise", options: { thickness: "0" } },
  { picture: "noise", options: { gap: "1.5" } },
  { picture: "noise", options: { stripes: "bgr" } },
  { picture: "noise", options: { stripes: "r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,g:000000-00ff00" } },
  { picture: "tall", options: { orientation: "horizontal", period: 3, gap: 1 } },
  { picture: "noise", options: { linear: true } },
  { picture: "wide", options: { edge: "inside", period: 7 } },
  { picture: "alpha", options: { scale: 3, period: 3, thickness: 1 } },
  { picture: "noise", options: { mode: "cmy", stripes: "ymc", orientation: "horizontal", linear: true,
                                 edge: "inside", scale: 2, gap: 1 } },
];

// Texts of wrong usage and of the fields' failures, as the command line prints them.
const errorCases = [
  { options: { period: "abc" }, text: "''abc'' は整数ではありません.", cli: true },
  { options: { red: "" }, text: "'''' は整数ではありません.", cli: true },
  { options: { thickness: "5 " }, text: "''5 '' は整数ではありません.", cli: true },
  { options: { period: 0 }, text: "ゼロによる除算.", cli: true },
  { options: { mode: "xyz" }, text: "--mode takes rgb, cmy or none, not \"xyz\"" },
  { options: { perod: 5 }, text: "unknown option --perod" },
  { options: { stripes: "rgbx" }, text: "--stripes: \"rgbx\" is not a preset or a term CHANNEL:RRGGBB-RRGGBB" },
  { options: { stripes: "bgr,rgb" }, text: "--stripes: \"bgr\" is not a preset or a term CHANNEL:RRGGBB-RRGGBB" },
  { options: { orientation: "diagonal" }, text: "--orientation takes vertical or horizontal, not \"diagonal\"" },
  { options: { linear: "yes" }, text: "--linear is on (true) or off (false), not \"yes\"" },
  { options: { edge: "black" }, text: "--edge takes white or inside, not \"black\"" },
  { options: { scale: 0 }, text: "--scale takes a whole number of 1 or more, not \"0\"" },
  { options: { scale: "+2" }, text: "--scale takes a whole number of 1 or more, not \"+2\"" },
  { options: { scale: "$2" }, text: "--scale takes a whole number of 1 or more, not \"$2\"" },
  { options: { scale: 2147483647 }, text: "メモリが足りません." },
  // Wrong usage is decided before the fields are read.
  { options: { period: "abc", edge: "black" }, text: "--edge takes white or inside, not \"black\"" },
];

// --- a small runner ---------------------------------------------------------------------------

const results = [];
async function test(name, body) {
  const start = Date.now();
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`PASS ${name} (${Date.now() - start} ms)`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}\n  ${String(error.stack ?? error).replaceAll("\n", "\n  ")}`);
  }
}

// --- the page ---------------------------------------------------------------------------------

async function canvasPixels(page) {
  const shown = await page.eval(`pixelsOf(document.getElementById("result"))`);
  return { width: shown.width, height: shown.height, rgba: fromBase64(shown.rgba) };
}

async function main() {
  const browser = await Browser.launch();
  try {
    // The engine script on its own, as another page would use it.
    const host = path.join(work, "host.html");
    fs.writeFileSync(host, `<!doctype html><script src="${pathToFileURL(path.join(pageDir, "strivane.js"))}"></script>`);
    const bare = await browser.open(pathToFileURL(host).href);
    await bare.eval(`${pageHelpers}; loadStrivane().then((engine) => { window.engine = engine; })`);

    const stripesInPage = async (picture, options) => {
      const outcome = await bare.eval(`(() => {
        try {
          const result = engine.stripesImage(fromBase64(${JSON.stringify(base64(picture.rgba))}),
            ${picture.width}, ${picture.height}, ${JSON.stringify(options)});
          const viaStripes = engine.stripes(fromBase64(${JSON.stringify(base64(picture.rgba))}),
            ${picture.width}, ${picture.height}, ${JSON.stringify(options)});
          return { width: result.width, height: result.height, rgba: toBase64(result.data),
                   same: toBase64(viaStripes) === toBase64(result.data) && viaStripes instanceof Uint8ClampedArray };
        } catch (error) {
          return { error: error.message, isError: error instanceof Error };
        }
      })()`);
      if (outcome.error !== undefined) {
        assert.ok(outcome.isError, "failures are Error objects");
        return { error: outcome.error };
      }
      assert.ok(outcome.same, "stripes() gives stripesImage()'s pixels as a Uint8ClampedArray");
      return { width: outcome.width, height: outcome.height, rgba: fromBase64(outcome.rgba) };
    };

    await test("engine script: byte-identical to the native engine, or the same failure", async () => {
      for (const { picture, options } of runCases) {
        const what = `${picture} ${JSON.stringify(options)}`;
        assertSameOutcome(await stripesInPage(pictures[picture], options), nativeRun(pictures[picture], options), what);
      }
    });

    await test("engine script: the fields read as strivane-cli reads them", async () => {
      // strivane-cli is the independent reader of the fields: same texts, same pixels.
      for (const { picture, options } of runCases) {
        const fieldsOnly = Object.keys(options).every((name) =>
          ["mode", "period", "gap", "thickness", "red", "green", "blue"].includes(name));
        if (!fieldsOnly || picture === "alpha") continue;
        const what = `${picture} ${JSON.stringify(options)}`;
        assertSameOutcome(await stripesInPage(pictures[picture], options), cliRun(pictures[picture], options), what);
      }
    });

    await test("engine script: a held picture gives each run's pixels whatever ran before", async () => {
      // hold() keeps the picture packed or composited between runs, and the
      // result's memory: each run must still be the native engine's.
      const sequences = [
        { picture: "alpha", runs: [{ red: 0, green: 128, blue: 255 }, {}, { period: 0 },
          { mode: "cmy", red: 0, green: 128, blue: 255 }, { red: 0, green: 128, blue: 255, scale: 2 }, { blue: 0 }] },
        { picture: "noise", runs: [{ scale: 2 }, {}, { scale: 3, period: 3 }, { orientation: "horizontal" },
          { linear: true }, { edge: "inside", thickness: 2 }] },
        { picture: "lastClear", runs: [{}, { red: 0, green: 0, blue: 0 }] },
      ];
      for (const { picture, runs } of sequences) {
        const { rgba, width, height } = pictures[picture];
        const outcomes = await bare.eval(`(() => {
          const held = engine.hold(fromBase64(${JSON.stringify(base64(rgba))}), ${width}, ${height});
          try {
            return ${JSON.stringify(runs)}.map((options) => {
              try {
                const result = held.run(options);
                return { width: result.width, height: result.height, rgba: toBase64(result.data) };
              } catch (error) {
                return { error: error.message };
              }
            });
          } finally {
            held.free();
          }
        })()`);
        runs.forEach((options, i) => {
          const outcome = outcomes[i];
          if (outcome.rgba !== undefined) outcome.rgba = fromBase64(outcome.rgba);
          assertSameOutcome(outcome, nativeRun(pictures[picture], options), `${picture}, run ${i + 1}: ${JSON.stringify(options)}`);
        });
      }
    });

    await test("engine script: failures carry the command line's texts", async () => {
      for (const { options, text, cli: viaCli } of errorCases) {
        const what = JSON.stringify(options);
        assert.deepEqual(await stripesInPage(pictures.noise, options), { error: text }, what);
        if (viaCli) assert.equal(cliRun(pictures.noise, options).error, text, `${what}: strivane-cli`);
      }
      // An option the command line lacks is wrong usage there too.
      const usage = spawnSync(cli, ["--perod", "5", pictures.noise.bmp, path.join(work, "x.bmp")], { encoding: "utf8" });
      assert.equal(usage.stderr.split("\n")[0], "strivane-cli: unknown option --perod");
    });

    await test("engine script: an empty picture and pixels that do not fit the size", async () => {
      assert.deepEqual(await stripesInPage({ width: 0, height: 0, rgba: new Uint8ClampedArray(0) }, {}),
        { width: 0, height: 0, rgba: new Uint8ClampedArray(0) });
      const short = await stripesInPage({ width: 3, height: 3, rgba: new Uint8ClampedArray(35) }, {});
      assert.equal(short.error, "the pixels are not width x height x 4 bytes");
    });

    // The page itself, from file:// as someone opening it from disk.
    const page = await browser.open(pathToFileURL(path.join(pageDir, "index.html")).href);
    await page.eval(pageHelpers);
    const downloads = path.join(work, "downloads");
    fs.mkdirSync(downloads);
    await browser.call("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });

    await test("page: every control has a name a screen reader reads", async () => {
      const unnamed = await page.eval(`[...document.querySelectorAll("input, select, textarea, button")]
        .filter((control) => control.labels?.length === 0 && !control.getAttribute("aria-label") &&
                             control.textContent.trim() === "")
        .map((control) => control.id)`);
      assert.deepEqual(unnamed, []);
    });

    await test("page: picked PNG and BMP pictures show the native engine's pixels", async () => {
      const shownCases = [
        { picture: "noise", file: "png", controls: {} },
        { picture: "noise", file: "png", controls: { mode: "cmy", period: "7", gap: "2", thickness: "3", red: "$10" } },
        { picture: "wide", file: "bmp", controls: { mode: "rgb", period: "1", gap: "0", thickness: "1", red: "255" } },
        { picture: "tall", file: "png", controls: { period: "-3", thickness: "2", green: "0x80" } },
      ];
      for (const { picture, file, controls } of shownCases) {
        await openPicture(page, pictures[picture][file]);
        await setControls(page, controls);
        const options = await page.eval(`Object.fromEntries(["mode", "period", "gap", "thickness", "red", "green",
          "blue"].map((name) => [name, document.getElementById("settings").elements[name].value]))`);
        assertSameOutcome(await canvasPixels(page), nativeRun(pictures[picture], options),
          `${picture}.${file} ${JSON.stringify(options)}`);
      }
    });

    await test("page: the downloaded PNG holds the shown pixels", async () => {
      await openPicture(page, pictures.noise.png);
      await setControls(page, { mode: "cmy", period: "5", gap: "1", thickness: "2", red: "0", green: "64", blue: "$80" });
      const options = { mode: "cmy", period: 5, gap: 1, thickness: 2, red: 0, green: 64, blue: "$80" };
      await page.eval(`document.getElementById("download").click()`);
      const file = path.join(downloads, "noise-stripes.png");
      const end = Date.now() + 20000;
      while (!fs.existsSync(file)) {
        if (Date.now() > end) assert.fail(`no ${file} after 20 s`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const saved = await page.eval(`decoded(${JSON.stringify(fs.readFileSync(file).toString("base64"))})`);
      assertSameOutcome({ width: saved.width, height: saved.height, rgba: fromBase64(saved.rgba) },
        nativeRun(pictures.noise, options), "downloaded PNG");
    });

    await test("page: a bad field shows the message beside it and keeps the last preview", async () => {
      await openPicture(page, pictures.wide.png);
      await setControls(page, { mode: "rgb", period: "4", gap: "0", thickness: "2", red: "255", green: "255", blue: "255" });
      const good = await canvasPixels(page);
      await setControls(page, { period: "abc", blue: "q1" });
      const shown = await page.eval(`({
        status: document.getElementById("status").textContent,
        period: document.getElementById("period-error").textContent,
        periodInvalid: document.getElementById("period").getAttribute("aria-invalid"),
        blue: document.getElementById("blue-error").textContent,
        gap: document.getElementById("gap-error").textContent,
        gapInvalid: document.getElementById("gap").getAttribute("aria-invalid"),
      })`);
      // The whole run fails as the command line would, on the first field it reads.
      assert.deepEqual(shown, {
        status: cliRun(pictures.wide, { period: "abc", blue: "q1" }).error,
        period: "''abc'' は整数ではありません.",
        periodInvalid: "true",
        blue: "''q1'' は整数ではありません.",
        gap: "",
        gapInvalid: null,
      });
      assert.equal(shown.status, "''q1'' は整数ではありません.");
      assertSameOutcome(await canvasPixels(page), good, "the last good preview");
      await setControls(page, { period: "4", blue: "255" });
      assert.equal(await page.eval(`document.getElementById("period-error").textContent`), "");
    });

    await test("page: the copied command line gives the same picture with strivane-cli", async () => {
      // A name with a blank and a field with "$" must reach the tool unchanged.
      const named = path.join(work, "my picture.bmp");
      fs.copyFileSync(pictures.noise.bmp, named);
      await openPicture(page, named);
      await setControls(page, { mode: "cmy", period: "6", gap: "1", thickness: "2", red: "$10", green: "0", blue: " 7" });
      const command = await page.eval(`document.getElementById("command").value`);
      assert.match(command, /^strivane-cli /);
      const shellDir = path.join(work, "shell");
      fs.mkdirSync(shellDir, { recursive: true });
      fs.copyFileSync(named, path.join(shellDir, "my picture.bmp"));
      execFileSync("bash", ["-c", command], { cwd: shellDir, env: { ...process.env, PATH: `${path.dirname(cli)}:${process.env.PATH}` } });
      const made = readBmp24(fs.readFileSync(path.join(shellDir, "my picture-stripes.bmp")));
      assertSameOutcome(made, await canvasPixels(page), command);
    });

    assert.deepEqual(bare.errors, [], "no uncaught errors in the engine script's page");
    assert.deepEqual(page.errors, [], "no uncaught errors in the page");
  } finally {
    await browser.close();
  }
}

main().then(() => {
  fs.rmSync(work, { recursive: true, force: true });
  const failed = results.filter((result) => !result.ok);
  console.log(`${results.length - failed.length} of ${results.length} passed`);
  process.exit(failed.length === 0 && results.length > 0 ? 0 : 1);
}, (error) => {
  console.error(error);
  process.exit(1);
});

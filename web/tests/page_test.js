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
const { setControls, openPicture, pickFile } = require("./driver.js");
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
  // The C locale: strivane-cli speaks English.
  const run = spawnSync(cli, [...args, picture.bmp, out], { encoding: "utf8", cwd, env: { ...process.env, LC_ALL: "C" } });
  if (run.status !== 0) {
    // The failure's line without the program's name; warnings come before it, usage after.
    const line = run.stderr.split("\n").find((each) => !each.startsWith("strivane-cli: warning: "));
    return { error: line.replace(/^strivane-cli: /, "") };
  }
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

// Failures as the engine script throws them: the command line's text
// (what strivane-cli prints after its name, checked against it where `cli`),
// the option, and the window's text where the window has the failure.
const errorCases = [
  { options: { period: "abc" }, line: "--period: 'abc' is not an integer", option: "period",
    window: "''abc'' は整数ではありません.", cli: true },
  { options: { red: "" }, line: "--red: '' is not an integer", option: "red", window: "'''' は整数ではありません.", cli: true },
  { options: { thickness: "5 " }, line: "--thickness: '5 ' is not an integer", option: "thickness",
    window: "''5 '' は整数ではありません.", cli: true },
  { options: { period: 0 }, line: "--period: 0 divides by zero", option: "period", window: "ゼロによる除算.", cli: true },
  { options: { thickness: 0 }, line: "--thickness: 0 divides by zero", option: "thickness", window: "ゼロによる除算.",
    cli: true },
  { options: { mode: "xyz" }, line: "--mode takes rgb, cmy or none, not \"xyz\"", option: "mode", cli: true },
  { options: { perod: 5 }, line: "unknown option --perod", option: "", cli: true },
  { options: { stripes: "rgbx" }, line: "--stripes: \"rgbx\" is not a preset or a term CHANNEL:RRGGBB-RRGGBB",
    option: "stripes", cli: true },
  { options: { stripes: "bgr,rgb" }, line: "--stripes: \"bgr\" is not a preset or a term CHANNEL:RRGGBB-RRGGBB",
    option: "stripes", cli: true },
  { options: { orientation: "diagonal" }, line: "--orientation takes vertical or horizontal, not \"diagonal\"",
    option: "orientation", cli: true },
  { options: { linear: "yes" }, line: "--linear is on (true) or off (false), not \"yes\"", option: "linear" },
  { options: { edge: "black" }, line: "--edge takes white or inside, not \"black\"", option: "edge", cli: true },
  { options: { scale: 0 }, line: "--scale takes a whole number of 1 or more, not \"0\"", option: "scale", cli: true },
  { options: { scale: "+2" }, line: "--scale takes a whole number of 1 or more, not \"+2\"", option: "scale" },
  { options: { scale: "$2" }, line: "--scale takes a whole number of 1 or more, not \"$2\"", option: "scale" },
  // Past the page's memory (2^28 pixels, 65535 a side), found before anything is allocated.
  { options: { scale: 2147483647 }, option: "scale",
    line: "scale 2147483647 would make a picture of 79456894939 x 49392123881 pixels, wider or taller than this page " +
      "can show (65535 pixels a side)" },
  { options: { scale: 562 }, option: "scale",
    line: "scale 562 would make a picture of 20794 x 12926 pixels, more than this page can hold (268 megapixels)" },
  // Wrong usage is decided before the fields are read.
  { options: { period: "abc", edge: "black" }, line: "--edge takes white or inside, not \"black\"", option: "edge",
    cli: true },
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

    await test("engine script: failures carry the command line's texts, the option and the window's text", async () => {
      for (const { options, line, option, window = "", cli: viaCli } of errorCases) {
        const what = JSON.stringify(options);
        const thrown = await bare.eval(`(() => {
          try {
            engine.stripes(fromBase64(${JSON.stringify(base64(pictures.noise.rgba))}), ${pictures.noise.width},
              ${pictures.noise.height}, ${JSON.stringify(options)});
            return null;
          } catch (error) {
            return { message: error.message, option: error.option, windowText: error.windowText,
                     name: error.name, isError: error instanceof Error };
          }
        })()`);
        assert.deepEqual(thrown, { message: line, option, windowText: window, name: "StrivaneError", isError: true },
          what);
        if (viaCli) {
          assert.equal(cliRun(pictures.noise, options).error, line, `${what}: strivane-cli`);
        }
      }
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

    // The notes beside the fields and the copy button, by id; what else tells the page's state.
    const notesShown = `(() => {
      const notes = {};
      for (const element of document.querySelectorAll(".error, .warning, .note")) {
        if (element.textContent !== "") notes[element.id] = element.textContent;
      }
      return { notes, status: document.getElementById("status").textContent,
               state: document.getElementById("stage").dataset.state,
               invalid: [...document.querySelectorAll("[aria-invalid=true]")].map((control) => control.id).sort(),
               copy: !document.getElementById("copy").disabled, lang: document.documentElement.lang };
    })()`;

    await test("page: the copied command line names the chosen file and writes the downloaded PNG", async () => {
      // Names from outside: blanks, quotes, a leading "-", and shell syntax
      // that must stay a name; a field with "$" and a blank reaches the tool unchanged.
      const names = ["my picture.bmp", "it's \"quoted\".png", "-dash.bmp", "$(touch pwned) `touch pwned2`;.png"];
      const shellDir = path.join(work, "shell");
      fs.mkdirSync(shellDir);
      for (const name of names) {
        const file = path.join(shellDir, name);
        fs.copyFileSync(name.endsWith(".png") ? pictures.noise.png : pictures.noise.bmp, file);
        await openPicture(page, file);
        await setControls(page, { mode: "cmy", period: "6", gap: "1", thickness: "2", red: "$10", green: "0", blue: " 7" });
        const { command, copy } = await page.eval(`({ command: document.getElementById("command").value,
          copy: !document.getElementById("copy").disabled })`);
        assert.ok(copy, `${name}: copy is on`);
        execFileSync("bash", ["-c", command], { cwd: shellDir, stdio: "pipe",
          env: { ...process.env, PATH: `${path.dirname(cli)}:${process.env.PATH}` } });
        const written = path.join(shellDir, `${name.replace(/\.[^.]*$/, "")}-stripes.png`);
        const made = await page.eval(`decoded(${JSON.stringify(fs.readFileSync(written).toString("base64"))})`);
        assertSameOutcome({ width: made.width, height: made.height, rgba: fromBase64(made.rgba) },
          await canvasPixels(page), command);
        fs.rmSync(written);
      }
      assert.deepEqual(fs.readdirSync(shellDir).sort(), [...names].sort(), "the command wrote nothing else");
    });

    await test("page: the command line only for files strivane-cli reads; none kept from the last file", async () => {
      const formatsDir = path.join(work, "formats");
      fs.mkdirSync(formatsDir);
      const made = (name, format) => {
        const file = path.join(formatsDir, name);
        execFileSync(cli, ["--mode", "none", "--format", format, pictures.noise.bmp, file]);
        return file;
      };
      const gif = Buffer.from("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==", "base64");
      // A 1 x 1 icon holding a PNG: the browser shows it, strivane-cli reads no icons.
      const dotPng = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
        "base64");
      const icoHeader = Buffer.alloc(22);
      icoHeader.writeUInt16LE(1, 2);   // an icon
      icoHeader.writeUInt16LE(1, 4);   // one image
      icoHeader.writeUInt8(1, 6);      // 1 x 1
      icoHeader.writeUInt8(1, 7);
      icoHeader.writeUInt16LE(1, 10);  // planes
      icoHeader.writeUInt16LE(32, 12); // bits per pixel
      icoHeader.writeUInt32LE(dotPng.length, 14);
      icoHeader.writeUInt32LE(22, 18);
      const ico = Buffer.concat([icoHeader, dotPng]);
      const write = (name, bytes) => {
        fs.writeFileSync(path.join(formatsDir, name), bytes);
        return path.join(formatsDir, name);
      };
      const reads = "it reads BMP, PNG, JPEG, TIFF, WebP, GIF, AVIF, HEIF, and JPEG XL.";
      // browser: the page shows it; tool: strivane-cli reads it; note: beside the copy button or the file field.
      const cases = [
        { file: made("photo.jpg", "jpeg"), browser: true, tool: true },
        { file: made("photo.webp", "webp"), browser: true, tool: true },
        { file: write("dot.gif", gif), browser: true, tool: true },
        // The first bytes tell the format, whatever the name says.
        { file: write("gif inside.png", gif), browser: true, tool: true },
        { file: write("dot.ico", ico), browser: true, tool: false,
          note: { "copy-note": `strivane-cli cannot read ICO files: ${reads}` } },
        { file: made("scan.tif", "tiff"), browser: false, tool: true,
          note: { "file-error": "The browser cannot read scan.tif as a picture." } },
        { file: write("notes.txt", "not a picture\n"), browser: false, tool: false,
          note: { "file-error": "The browser cannot read notes.txt as a picture." } },
      ];
      for (const { file, browser: shows, tool, note = {} } of cases) {
        const name = path.basename(file);
        // Each file after one the page shows, so nothing of that one may stay.
        await openPicture(page, pictures.wide.png);
        await pickFile(page, file);
        const seen = await page.eval(notesShown);
        const { command, width } = await page.eval(`({ command: document.getElementById("command").value,
          width: document.getElementById("result").width })`);
        assert.deepEqual(seen.notes, note, name);
        assert.equal(seen.copy, shows && tool, `${name}: copy`);
        assert.ok(!command.includes("wide"), `${name}: ${command} names the last file`);
        assert.equal(width === 0, !shows, `${name}: the last file's preview is gone`);
        // The page's verdict is the tool's own.
        const run = spawnSync(cli, [file, path.join(formatsDir, "out.png")], { encoding: "utf8" });
        assert.equal(run.status === 0, tool, `${name}: strivane-cli ${run.stderr}`);
        if (seen.copy) {
          // Names the shell would split are quoted.
          const word = (text) => (/^[A-Za-z0-9_.-]+$/.test(text) ? text : `'${text}'`);
          const output = `${name.replace(/\.[^.]*$/, "")}-stripes.png`;
          assert.ok(command.endsWith(` ${word(name)} ${word(output)}`), `${name}: ${command}`);
          execFileSync("bash", ["-c", command], { cwd: formatsDir, stdio: "pipe",
            env: { ...process.env, PATH: `${path.dirname(cli)}:${process.env.PATH}` } });
        } else {
          assert.match(command, / INPUT OUTPUT\.png$/, name);
        }
      }
    });

    // Pages in other languages come last: a tab in front pauses the
    // animation frames of the page the tests above work.
    // The page's messages, in English and in Japanese: each failure beside
    // the field it concerns, each warning beside its field (the background's
    // channels beside the colour), the status line free of them.
    const messageCases = [
      { controls: { period: "abc", blue: "q1" }, state: "refused", shown: {
        "period-error": ["'abc' is not an integer", "''abc'' は整数ではありません."],
        "blue-error": ["'q1' is not an integer", "''q1'' は整数ではありません."] } },
      { controls: { period: "0" }, state: "refused",
        shown: { "period-error": ["0 divides by zero", "ゼロによる除算."] } },
      { controls: { thickness: "0" }, state: "refused",
        shown: { "thickness-error": ["0 divides by zero", "ゼロによる除算."] } },
      // A value that is also a field's name stays as it was typed.
      { controls: { stripes: "gap" }, state: "refused", shown: { "stripes-error": [
        "\"gap\" is not a preset or a term CHANNEL:RRGGBB-RRGGBB",
        "\"gap\" はプリセットでも CHANNEL:RRGGBB-RRGGBB の項でもありません"] } },
      { controls: { stripes: "r:000000-ff0000" }, state: "refused", shown: { "stripes-error": [
        "a stripe SPEC has 2 to 4 terms, not 1", "縞の指定には 2 から 4 個の項を書きます (1 個は使えません)"] } },
      { controls: { scale: "0" }, state: "refused", shown: { "scale-error": [
        "--scale takes a whole number of 1 or more, not \"0\"", "--scale には 1 以上の整数を指定します (\"0\" は使えません)"] } },
      // wide is 64 x 9: 57600 x 8100 is past 2^28 pixels, 115200 past 65535 a side.
      { controls: { scale: "900" }, state: "refused", shown: { "scale-error": [
        "scale 900 would make a picture of 57600 x 8100 pixels, more than this page can hold (268 megapixels)",
        "倍率 900 では 57600 x 8100 ピクセルの画像になり、このページで扱える大きさ (268 メガピクセル) を超えます"] } },
      { controls: { scale: "1800" }, state: "refused", shown: { "scale-error": [
        "scale 1800 would make a picture of 115200 x 16200 pixels, wider or taller than this page can show (65535 pixels a side)",
        "倍率 1800 では 115200 x 16200 ピクセルの画像になり、このページで表示できる幅と高さ (一辺 65535 ピクセル) を超えます"] } },
      { controls: { period: "-5" }, state: "shown", shown: { "period-warning": [
        "period -5 is negative: no cell is painted, the output is all background",
        "周期 -5 は負の値です: セルは描かれず、出力はすべて背景色になります"] } },
      { controls: { thickness: "-3" }, state: "shown", shown: { "thickness-warning": [
        "thickness -3 is negative: no stripe is painted, the output is all background",
        "太さ -3 は負の値です: 縞は描かれず、出力はすべて背景色になります"] } },
      { controls: { gap: "10" }, state: "shown", shown: { "gap-warning": [
        "gap 10 is not less than period 10: the gap bands hide the cells", "隙間 10 が 周期 10 以上です: 隙間の帯がセルを隠します"] } },
      { controls: { red: "256", blue: "-1" }, state: "shown", shown: { "colour-warning": [
        "red 256 lies outside 0..255 and wraps to 0\nblue -1 lies outside 0..255 and wraps to 255",
        "赤 256 は 0..255 の範囲外のため 0 として扱われます\n青 -1 は 0..255 の範囲外のため 255 として扱われます"] } },
      // A failure and a warning at once, each in its place.
      { controls: { stripes: "rgbx", period: "-5" }, state: "refused", shown: {
        "stripes-error": ["\"rgbx\" is not a preset or a term CHANNEL:RRGGBB-RRGGBB",
          "\"rgbx\" はプリセットでも CHANNEL:RRGGBB-RRGGBB の項でもありません"],
        "period-warning": ["period -5 is negative: no cell is painted, the output is all background",
          "周期 -5 は負の値です: セルは描かれず、出力はすべて背景色になります"] } },
    ];
    const defaults = { mode: "rgb", stripes: "", period: "10", gap: "0", thickness: "5", red: "255", green: "255",
      blue: "255", scale: "1" };

    for (const [index, language] of [[0, "en"], [1, "ja"]]) {
      await test(`page: messages and warnings beside their fields (${language})`, async () => {
        const languages = language === "ja" ? "ja-JP,ja,en-US" : "fr-FR,en-GB,ja";
        const shownIn = await browser.open(pathToFileURL(path.join(pageDir, "index.html")).href, { languages });
        await shownIn.eval(pageHelpers);
        await openPicture(shownIn, pictures.wide.png);
        const good = await canvasPixels(shownIn);
        for (const { controls, state, shown } of messageCases) {
          await setControls(shownIn, defaults);
          await setControls(shownIn, controls);
          const what = `${language} ${JSON.stringify(controls)}`;
          const seen = await shownIn.eval(notesShown);
          const notes = Object.fromEntries(Object.entries(shown).map(([id, texts]) => [id, texts[index]]));
          if (state === "refused") notes["copy-note"] = ["The marked fields need mending first.", "印の付いた欄を先に直してください。"][index];
          assert.deepEqual(seen.notes, notes, what);
          assert.deepEqual(seen.invalid, Object.keys(shown).filter((id) => id.endsWith("-error"))
            .map((id) => id.replace(/-error$/, "")).sort(), `${what}: fields marked invalid`);
          assert.equal(seen.state, state, what);
          assert.equal(seen.lang, language, what);
          // The status names the picture; it never carries a failure.
          assert.match(seen.status, /^wide\.png: 64 x 9/, what);
          assert.equal(seen.copy, state === "shown", `${what}: copy`);
          if (state === "refused") assertSameOutcome(await canvasPixels(shownIn), good, `${what}: the last good preview`);
        }
        await setControls(shownIn, defaults);
        assert.deepEqual((await shownIn.eval(notesShown)).notes, {}, "every note goes once the fields are mended");
        assert.deepEqual(shownIn.errors, []);
      });
    }

    await test("page: the file's notes in Japanese", async () => {
      const shownIn = await browser.open(pathToFileURL(path.join(pageDir, "index.html")).href, { languages: "ja" });
      const ico = path.join(work, "formats", "dot.ico");
      await pickFile(shownIn, ico);
      assert.deepEqual((await shownIn.eval(notesShown)).notes,
        { "copy-note": "strivane-cli は ICO ファイルを読めません (BMP、PNG、JPEG、TIFF、WebP、GIF、AVIF、HEIF、JPEG XL を読めます)。" });
      await pickFile(shownIn, path.join(work, "formats", "notes.txt"));
      assert.deepEqual((await shownIn.eval(notesShown)).notes, { "file-error": "ブラウザーは notes.txt を画像として読めません。" });
      assert.equal(await shownIn.eval(`document.querySelector("label[for=period]").textContent`), "周期 (セルの高さ)");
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

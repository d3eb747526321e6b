// The page's worker: decodes the picture and runs the engine, so that the
// page stays responsive whatever the picture's size. Runs after strivane.js
// in the same script (web/build.sh joins them).
//
// Messages in:  {type: "open", id, file}, {type: "run", id, options} and
//               {type: "spare", pixels}: a result's buffer given back.
// Messages out: {type: "opened", id, width, height, original (ImageBitmap)},
//               {type: "unreadable", id, problem}: problem null when the
//               browser cannot decode the file, else why the engine cannot hold it,
//               {type: "result", id, pixels (ArrayBuffer of RGBA), width, height, background, ms, copyMs,
//               warnings} (ms: the engine's run; copyMs: the result copied out of its memory),
//               {type: "refused", id, problem, problems, warnings}.
// A problem is {option, text, window} (see StrivaneError in api.js);
// problems holds one for each option that fails on its own; warnings are
// [{option, text}].
"use strict";

const engine = loadStrivane();
let held = null;  // the open picture, in the engine's memory
// A result's buffer the page has given back. Copying into memory written
// before costs a fraction of copying into fresh memory, which the system
// must first map and clear page by page.
let spare = null;

async function open({ id, file }) {
  let bitmap;
  try {
    // The browser decodes whatever it reads, turned as the file says.
    bitmap = await createImageBitmap(file, { imageOrientation: "from-image" });
  } catch {
    postMessage({ type: "unreadable", id, problem: null });
    return;
  }
  const { width, height } = bitmap;
  const strivane = await engine;
  held?.free();
  held = null;
  try {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    held = strivane.hold(context.getImageData(0, 0, width, height).data, width, height);
  } catch (error) {
    bitmap.close();
    postMessage({ type: "unreadable", id, problem: problemOf(error, "file", width, height) });
    return;
  }
  postMessage({ type: "opened", id, width, height, original: bitmap }, [bitmap]);
}

async function run({ id, options }) {
  const strivane = await engine;
  if (held === null) return;
  const start = performance.now();
  let size = { width: 0, height: 0 };
  try {
    const result = held.run(options);
    const ms = performance.now() - start;
    size = result;
    // The pixels leave the engine's memory in one copy, into the buffer the
    // page gave back when it has the size; the buffer moves to the page
    // without a copy.
    const pixels = spare?.byteLength === result.data.length ? spare : new ArrayBuffer(result.data.length);
    spare = null;
    new Uint8Array(pixels).set(result.data);
    const copyMs = performance.now() - start - ms;
    postMessage({ type: "result", id, pixels, width: result.width, height: result.height,
      background: result.background, ms, copyMs, warnings: result.warnings }, [pixels]);
  } catch (error) {
    const problems = {};
    for (const [name, problem] of Object.entries(strivane.problems(options))) problems[name] = problemOf(problem);
    postMessage({ type: "refused", id, problem: problemOf(error, "scale", size.width, size.height), problems,
      warnings: error.warnings ?? [] });
  }
}

// A failure as a message carries it: the engine's StrivaneError, or what
// else the browser throws, a canvas or an array of `width` x `height`
// pixels it has no room for, which concerns `option`.
function problemOf(error, option, width, height) {
  if (error instanceof StrivaneError) return { option: error.option, text: error.text, window: error.windowText };
  return { option, text: `the browser has no room for a picture of ${width} x ${height} pixels`, window: "" };
}

onmessage = ({ data }) => {
  if (data.type === "open") open(data);
  if (data.type === "run") run(data);
  if (data.type === "spare") spare = data.pixels;
};

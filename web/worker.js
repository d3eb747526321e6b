// The page's worker: decodes the picture and runs the engine, so that the
// page stays responsive whatever the picture's size. Runs after strivane.js
// in the same script (web/build.sh joins them).
//
// Messages in:  {type: "open", id, file} and {type: "run", id, options}.
// Messages out: {type: "opened", id, width, height, original (ImageBitmap)},
//               {type: "unreadable", id, message},
//               {type: "result", id, bitmap, background, ms, bitmapMs}
//               (ms: the engine's run; bitmapMs: the result copied into the bitmap),
//               {type: "refused", id, message, problems}.
"use strict";

const engine = loadStrivane();
let held = null;  // the open picture, in the engine's memory

async function open({ id, file }) {
  let bitmap;
  try {
    // The browser decodes whatever it reads, turned as the file says.
    bitmap = await createImageBitmap(file, { imageOrientation: "from-image" });
  } catch (error) {
    postMessage({ type: "unreadable", id, message: `The browser cannot read ${file.name} as a picture.` });
    return;
  }
  const { width, height } = bitmap;
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  const strivane = await engine;
  held?.free();
  held = strivane.hold(context.getImageData(0, 0, width, height).data, width, height);
  postMessage({ type: "opened", id, width, height, original: bitmap }, [bitmap]);
}

async function run({ id, options }) {
  const strivane = await engine;
  if (held === null) return;
  const start = performance.now();
  try {
    const result = held.run(options);
    const ms = performance.now() - start;
    // The bitmap copies the result out of the engine's memory; it moves to
    // the page without a copy, and the page shows it without one.
    const pixels = new Uint8ClampedArray(result.data.buffer, result.data.byteOffset, result.data.length);
    const bitmap = await createImageBitmap(new ImageData(pixels, result.width, result.height),
      { colorSpaceConversion: "none", premultiplyAlpha: "none" });
    const bitmapMs = performance.now() - start - ms;
    postMessage({ type: "result", id, bitmap, background: result.background, ms, bitmapMs }, [bitmap]);
  } catch (error) {
    postMessage({ type: "refused", id, message: error.message, problems: strivane.problems(options) });
  }
}

onmessage = ({ data }) => {
  if (data.type === "open") open(data);
  if (data.type === "run") run(data);
};

// Small pictures for the web page's tests and benchmark: made from a seed,
// written as PNG and BMP files for the browser and strivane-cli, and BMP
// files read back.
"use strict";

const zlib = require("node:zlib");

// RGBA pixels of `width` x `height` from `seed`: smooth gradients with
// noise on top, so that cells differ and averages round both ways; alpha
// 255 unless `alpha`.
function makePixels(width, height, seed, { alpha = false } = {}) {
  const rgba = new Uint8ClampedArray(width * height * 4);
  let state = seed >>> 0;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state >>> 24;
  };
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const at = (y * width + x) * 4;
      rgba[at] = (x * 255) / Math.max(width - 1, 1) + (next() & 31) - 16;
      rgba[at + 1] = (y * 255) / Math.max(height - 1, 1) + (next() & 31) - 16;
      rgba[at + 2] = next();
      rgba[at + 3] = alpha ? next() : 255;
    }
  }
  return rgba;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit RGBA PNG of the pixels, no colour profile, no filter.
function pngOf(rgba, width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits per channel
  header[9] = 6;  // RGBA
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; ++y) {
    Buffer.from(rgba.buffer, rgba.byteOffset + y * width * 4, width * 4).copy(rows, y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

// A 24-bit bottom-up BMP of the pixels (alpha dropped).
function bmpOf(rgba, width, height) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const file = Buffer.alloc(54 + stride * height);
  file.write("BM", 0, "latin1");
  file.writeUInt32LE(file.length, 2);
  file.writeUInt32LE(54, 10);
  file.writeUInt32LE(40, 14);
  file.writeInt32LE(width, 18);
  file.writeInt32LE(height, 22);
  file.writeUInt16LE(1, 26);
  file.writeUInt16LE(24, 28);
  file.writeUInt32LE(stride * height, 34);
  for (let y = 0; y < height; ++y) {
    const row = 54 + (height - 1 - y) * stride;
    for (let x = 0; x < width; ++x) {
      const at = (y * width + x) * 4;
      file[row + x * 3] = rgba[at + 2];
      file[row + x * 3 + 1] = rgba[at + 1];
      file[row + x * 3 + 2] = rgba[at];
    }
  }
  return file;
}

// The RGBA pixels (alpha 255) of a 24-bit BMP file as strivane-cli writes them.
function readBmp24(file) {
  if (file.toString("latin1", 0, 2) !== "BM" || file.readUInt16LE(28) !== 24) throw new Error("not a 24-bit BMP");
  const width = file.readInt32LE(18);
  const signedHeight = file.readInt32LE(22);
  const height = Math.abs(signedHeight);
  const offset = file.readUInt32LE(10);
  const stride = Math.ceil((width * 3) / 4) * 4;
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; ++y) {
    const row = offset + (signedHeight > 0 ? height - 1 - y : y) * stride;
    for (let x = 0; x < width; ++x) {
      const at = (y * width + x) * 4;
      rgba[at] = file[row + x * 3 + 2];
      rgba[at + 1] = file[row + x * 3 + 1];
      rgba[at + 2] = file[row + x * 3];
      rgba[at + 3] = 255;
    }
  }
  return { rgba, width, height };
}

module.exports = { makePixels, pngOf, bmpOf, readBmp24 };

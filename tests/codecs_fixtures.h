// Small picture files for the codec tests, written with the libraries
// themselves (not with the code under test), and those libraries' own
// decodings to compare with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace strivane::fixtures {

using test::Bytes;

// Rows of samples as the file stores them: `channels` samples a pixel,
// each 8 bits (in one byte) or 16 bits (in a std::uint16_t, two bytes in
// the machine's order), whatever the bit depth of the file.
struct Samples {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint32_t> values;  // row after row
  std::uint32_t at(int x, int y, int c) const {
    return values[(static_cast<std::size_t>(y) * width + x) * channels + c];
  }
};

// Values in [0, 2^bits) from a fixed sequence.
Samples randomSamples(int width, int height, int channels, int bits, std::uint32_t seed);

// PNG through libpng: `samples` hold the raw values of `colourType` at
// `bitDepth` (palette indices for a palette file).
struct PngRecipe {
  int colourType = 2;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> palette;  // red, green, blue per entry
  std::vector<std::uint8_t> paletteAlpha;  // tRNS for a palette
  std::optional<std::uint16_t> transparentGrey;
  std::optional<std::array<std::uint16_t, 3>> transparentRgb;
  Bytes icc;
};
Bytes writePng(const Samples& samples, const PngRecipe& recipe);
// A PNG chunk: its length, `type`, `data` and CRC.
Bytes pngChunk(const char* type, const Bytes& data);

// An 8-bit RGB PNG of `width` x `height` in one colour, written row by
// row: a large one costs no memory for its samples.
Bytes writeFlatPng(std::uint32_t width, std::uint32_t height);

// JPEG through libjpeg: `samples` of 1 (grey), 3 (RGB, stored as YCbCr)
// or 4 (CMYK, stored as CMYK or YCCK) channels.
struct JpegRecipe {
  bool progressive = false;
  bool ycck = false;
  int quality = 90;
  Bytes exif;  // an APP1 block, "Exif\0\0" included
  Bytes icc;
  Bytes xmp;  // an XMP packet, written in its APP1 block
};
Bytes writeJpeg(const Samples& samples, const JpegRecipe& recipe);
// What libjpeg itself decodes: 3 bytes a pixel (blue, green, red) for grey
// and colour files, 4 (C, M, Y, K as stored) for CMYK and YCCK.
Samples decodeJpegWithLibjpeg(const Bytes& file, bool cmyk);
// The sampling factors of the first component and whether the file has
// several scans.
struct JpegFacts {
  int hSampling = 0;
  int vSampling = 0;
  int components = 0;
};
JpegFacts jpegFacts(const Bytes& file);

// TIFF through libtiff.
struct TiffRecipe {
  int photometric = 2;  // PHOTOMETRIC_*
  int bits = 8;
  int extraSample = -1;  // EXTRASAMPLE_*, or -1 for none
  int compression = 1;   // COMPRESSION_*
  bool tiled = false;
  int orientation = 1;
  int sampleFormat = 1;
  std::vector<std::uint16_t> colourMap;  // red entries, green entries, blue entries
  Bytes icc;
};
// A YCbCr recipe with JPEG compression takes RGB samples, subsampled 2 x 2.
Bytes writeTiff(const Samples& samples, const TiffRecipe& recipe);
// The RGB pixels libtiff's own RGBA reader gives, top row first.
Samples decodeTiffWithLibtiff(const Bytes& file);

// WebP through libwebp from 8-bit RGBA samples.
struct WebPRecipe {
  bool lossless = true;
  bool alpha = false;
  Bytes exif;
  Bytes icc;
};
Bytes writeWebP(const Samples& rgba, const WebPRecipe& recipe);
// Two frames: the first `first`, the second all black; 8-bit RGBA.
Bytes writeAnimatedWebP(const Samples& first);
// What libwebp itself decodes, as blue, green, red.
Samples decodeWebPWithLibwebp(const Bytes& file);

// An EXIF block ("Exif\0\0" and a TIFF structure) holding one orientation.
Bytes exifBlock(int orientation, bool bigEndian);

// A minimal valid ICC profile header for RGB data (libpng checks one).
Bytes iccProfile();

// ---------------------------------------------------------------------------
// Files made, and reference decodings given, by Debian's own tools
// (heif-enc, heif-convert, avifenc, avifdec, cjxl, djxl) and Pillow.

// Runs `args` (the program first, found on PATH) and waits for it; aborts
// the test program when it cannot run or does not exit 0, since a fixture
// that cannot be made is a broken test, not a result.
void runTool(const std::vector<std::string>& args);

// What a tool makes of `input`: `input` goes into a scratch file named
// `inName`, the tool runs with "IN" and "OUT" in `args` replaced by that
// file's path and that of `outName` beside it, and the output is read.
Bytes throughTool(const Bytes& input, const std::string& inName, const std::string& outName,
                  std::vector<std::string> args);

// Pillow run on `script` (Python, with sys.argv[1] the input and
// sys.argv[2] the output), through throughTool().
Bytes throughPillow(const Bytes& input, const std::string& inName, const std::string& outName,
                    const std::string& script);

// A real ICC profile, sRGB as Little CMS builds it (through Pillow):
// libjxl and libheif read profiles, not only their headers.
Bytes srgbIccProfile();

}  // namespace strivane::fixtures

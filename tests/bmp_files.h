// BMP files laid out byte by byte for the tests, never through the code
// under test: any field may hold any value, so one builder makes good
// files, odd ones and broken ones alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "picture/picture.h"
#include "tests/test_files.h"
#include "tests/test_pictures.h"

namespace strivane::test {

// Every field of a BMP file as written; nothing is worked out but the
// offset of the pixels. The defaults make a 2 x 2 24-bit file whose sizes
// the reader must not trust (bfSize and biSizeImage 0).
struct BmpFields {
  std::string signature = "BM";
  std::uint32_t fileSize = 0;  // bfSize
  std::uint32_t headerSize = 40;
  std::int32_t width = 2;
  std::int32_t height = 2;
  std::uint16_t planes = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t imageSize = 0;  // biSizeImage
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t coloursUsed = 0;
  std::uint32_t coloursImportant = 0;
  // Written at byte 40 of a header of 52 bytes or more, else after the header.
  std::vector<std::uint32_t> masks;
  std::vector<Colour> table;  // 4 bytes an entry (3 after a core header)
  std::optional<std::uint32_t> offBits;  // default: right after the table
  std::uint8_t padding = 0xEE;           // fills the bytes between the table and offBits
  Bytes pixels;
  std::optional<std::size_t> cutTo;  // keep only this many bytes
  std::vector<std::pair<std::size_t, std::uint32_t>> patches;  // 32-bit values put at offsets last
};

// The file `fields` describe: a 12-byte core header when headerSize is 12,
// else the 40-byte info header with zeros up to headerSize.
Bytes bmpBytes(const BmpFields& fields);

// The header fields of a file the tool reads as it is: bfSize, biSizeImage
// and bfOffBits are worked out from them.
struct BmpHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: top row first
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
  std::uint32_t infoSize = 40;  // 40, 108 or 124
  std::int32_t xPelsPerMeter = 2834;
  std::int32_t yPelsPerMeter = 2834;
  std::uint32_t coloursUsed = 0;
  std::uint32_t coloursImportant = 0;
  std::vector<std::uint32_t> masks;       // written after a 40-byte info header
  std::vector<Colour> colourTable;        // written as blue, green, red, 0
  std::uint32_t bytesBeforePixels = 0;    // unused bytes between the table and the pixels
};

// The header of an 8-bit file of `width` x `height` with colour table `table`.
BmpHeader palettedHeader(std::int32_t width, std::int32_t height, std::vector<Colour> table);

// Bytes in one stored row of `width` pixels.
std::size_t rowStride(std::int32_t width, int bitsPerPixel);

// A whole BMP file: the file header (bfSize and biSizeImage from the full
// pixel array), the info header, masks, colour table, then `pixelArray`
// as given (shorter or longer than announced if the caller wishes).
Bytes bmpFile(const BmpHeader& header, const Bytes& pixelArray);

// The stored rows of `rows` at 24 or 32 bits (fourth byte and filler zero)
// in the header's row order.
Bytes pixelArrayOf(const Rows& rows, int bitsPerPixel, bool topDown);

// A 24- or 32-bit file of `rows` (top row first).
Bytes bmpOf(const Rows& rows, int bitsPerPixel = 24, bool topDown = false, std::uint32_t coloursImportant = 0);

}  // namespace strivane::test

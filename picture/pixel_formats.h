// Inside the picture module: the pixel formats, as values stored in rows
// and as blue, green, red bytes read out of them.
#pragma once

#include <cstdint>

#include "picture/picture.h"

namespace strivane::detail {

// True for the depths a picture holds: 1, 4, 8, 16, 24 and 32 bits.
bool isSupportedDepth(int bitsPerPixel);

// A colour as blue, green, red in bits 0-7, 8-15 and 16-23.
constexpr std::uint32_t bgrOf(Colour c) {
  return std::uint32_t{blueOf(c)} | std::uint32_t{greenOf(c)} << 8 | std::uint32_t{redOf(c)} << 16;
}

// The colour of a 16- or 32-bit value under `masks`, each channel scaled
// to 0..255 with rounding (an empty mask reads as 0).
Colour colourFromMasks(std::uint32_t value, const ChannelMasks& masks);

// `colour` as a pixel value of `format`: the nearest colour-table index
// at 1, 4 and 8 bits, the masked channels at 16 and 32 bits with masks,
// blue, green, red otherwise.
std::uint32_t encodeColour(const PictureFormat& format, Colour colour);

// Stores pixel value `value` at column x of `row`, at `bitsPerPixel`.
void storeValue(std::uint8_t* row, std::int64_t x, int bitsPerPixel, std::uint32_t value);
// Stores `value` at every column in [begin, end) of `row`.
void fillValue(std::uint8_t* row, std::int64_t begin, std::int64_t end, int bitsPerPixel, std::uint32_t value);
// Copies the pixels of columns [begin, end) from `from` to `to`, rows of
// one format; the other pixels of `to` stay, also those sharing a byte
// with the range at 1 and 4 bits.
void copyPixels(std::uint8_t* to, const std::uint8_t* from, std::int64_t begin, std::int64_t end, int bitsPerPixel);

// Pixels [begin, end) (begin < end) of the row `bytes` of `format` as
// blue, green, red bytes at `out`: an index past the colour table reads as
// black, masked channels are scaled with rounding.
void decodeRowBgr(const PictureFormat& format, const std::uint8_t* bytes, std::int32_t begin, std::int32_t end,
                  std::uint8_t* out);

}  // namespace strivane::detail

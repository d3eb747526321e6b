// Test helpers for pictures: colours from ints, pictures from and to rows
// of colours, formats, and pictures of random bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "picture/picture.h"

namespace strivane::test {

// Rows of colours, the top row first.
using Rows = std::vector<std::vector<Colour>>;

// The colour of channels `r`, `g` and `b`, each cut to its low 8 bits.
constexpr Colour rgb(int r, int g, int b) {
  return makeColour(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
}

// A format of `width` x `height` at `bitsPerPixel`, with `table` and
// `masks`, bottom row first and everything else zero.
PictureFormat formatOf(std::int32_t width, std::int32_t height, int bitsPerPixel = 24, std::vector<Colour> table = {},
                       std::optional<ChannelMasks> masks = std::nullopt);

// A 24-bit picture of `width` x `height` filled with `colour`.
Picture solid(std::int32_t width, std::int32_t height, Colour colour);

// The colour of every pixel of `picture`.
Rows rowsOf(const Picture& picture);

// A 24-bit top-down picture whose stored bytes come from a Mersenne twister
// seeded with `seed`.
Picture randomPicture(int width, int height, std::uint32_t seed);

}  // namespace strivane::test

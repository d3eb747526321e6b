// Inside the engine only: the rows of blue, green, red bytes that the
// painters add and write, and their kernels (kernels.h) take.
#pragma once

namespace strivane::detail {

// A cell's averages: one per colour channel, kept blue, green, red (the
// order of the pixel bytes).
inline constexpr int kChannels = 3;
// Bytes of a pixel of blue, green and red: rows the painter adds, and rows
// it writes, unless a caller asks for a fourth, unused byte.
inline constexpr int kBgrPixelBytes = 3;

}  // namespace strivane::detail

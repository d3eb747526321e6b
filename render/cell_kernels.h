// Inside the engine only: how many rows the cell-row painter's column sums
// hold, and its sums of rows in linear light, which hand rows of 3-byte
// pixels to the kernels (kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/kernels.h"
#include "render/linear.h"

namespace strivane::detail {

// A 16-bit column sum holds 257 rows of 255 (65535) without overflowing;
// 16-bit sums keep the vertical adds twice as wide as 32-bit ones would.
constexpr std::int64_t kMaxRowsInNarrowSums = 0xFFFF / 255;
constexpr std::int64_t kMaxRowsInLinearSums = 0xFFFFFFFF / kLinearWhite;

// Adds L(v) of every byte v of each of `rows` (`width` pixels of
// `bytesPerPixel` bytes, 3 or 4) to the 32-bit `sums`, blue, green, red a
// pixel, or sets them to the rows' sum when `first`.
void addLinearRows(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t width,
                   int bytesPerPixel, bool first);

}  // namespace strivane::detail

// Inside the engine only: the kernels of the cell-row painter, the loops
// over every byte of every reference row. Each has a plain C++ body and,
// on x86-64, bodies for the SIMD levels (simd.h) chosen once per run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/linear.h"

namespace strivane::detail {

// A 16-bit column sum holds 257 rows of 255 (65535) without overflowing;
// 16-bit sums keep the vertical adds twice as wide as 32-bit ones would.
constexpr std::int64_t kMaxRowsInNarrowSums = 0xFFFF / 255;
constexpr std::int64_t kMaxRowsInLinearSums = 0xFFFFFFFF / kLinearWhite;

// Rows summed in one pass over the columns. Each pass reads this many rows
// side by side: few enough for the processor to fetch each one ahead in
// order (a pass over all 257 rows of a tall cell took 3x the time of
// reading them), and the sums it loads and stores between passes stay in
// the first-level cache.
constexpr std::size_t kRowsPerPass = 16;

// Adds L(v) of every byte v of each of `rows` (`width` pixels of
// `bytesPerPixel` bytes, 3 or 4) to the 32-bit `sums`, blue, green, red a
// pixel, or sets them to the rows' sum when `first`.
void addLinearRows(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t width,
                   int bytesPerPixel, bool first);

// Adds one row of `width` pixels of `bytesPerPixel` bytes to the 16-bit
// `sums` (blue, green, red a pixel), or sets them to it when `first`.
void addRow(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first);

// Adds the `count` bytes of each of `rows` (3-byte pixels) to the 16-bit
// `sums`, or sets them to the rows' sum when `first`; at most
// kMaxRowsInNarrowSums rows in all.
void addRows(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t count,
             bool first);

// One-pixel stripes of the first `cells` 3-pixel cells of a row of
// `inBytes` bytes into `out`, in a window's mode on a background byte of
// `base` (thin_cells.cpp says how).
void thinCells(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
               std::uint8_t base);

}  // namespace strivane::detail

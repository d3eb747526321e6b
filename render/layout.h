// Inside the engine only: what a StripeLayout holds, shared by the layout,
// the cell-row painter and the painters.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/render.h"

namespace strivane::detail {

// A cell's averages: one per colour channel, kept blue, green, red (the
// order of the pixel bytes).
inline constexpr int kChannels = 3;
// Bytes of a pixel of blue, green and red: rows the painter adds, and rows
// it writes, unless a caller asks for a fourth, unused byte.
inline constexpr int kBgrPixelBytes = 3;

// Owner of a column no stripe paints.
inline constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;

// A run of canvas columns whose final stripe line comes from one stripe of
// one cell (owner = cell x kStripesPerCell + stripe), or from none.
struct OwnerRun {
  std::int64_t begin;
  std::int64_t end;
  std::uint32_t owner;
};

// With P the period, T the thickness, W x H the shown size:
//   n = H / P, the last cell row (cell rows k = 0 .. n, read rows [kP, kP + P));
//   m = W / 3T, the last cell of a row (cells c = 0 .. m, each 3T wide);
//   stripe s of cell c reads and paints columns [c x 3T + s x T, ... + T).
struct LayoutGeometry {
  StripeMode mode;
  Size shown;
  Size canvas;
  Size source;
  StripeSettings settings;
  Colour background;
  std::int64_t cellRows = 0;        // n + 1, or 0 when n < 0
  std::int64_t cellsPerRow = 0;     // m + 1, or 0 when m < 0
  std::uint64_t readsPerCell = 0;   // 3 x T x P pixel reads, 0 when T or P <= 0
  std::vector<std::array<Span, kStripesPerCell>> sourceColumns;  // per cell: each stripe's reference columns
  std::vector<OwnerRun> owners;     // canvas columns [0, canvas width) by final stripe
  std::vector<std::uint8_t> gapRows;  // per canvas row: 1 when a gap band covers it
  std::shared_ptr<const std::vector<std::uint8_t>> averageTable;  // for cells of few pixels
  bool banded = false;
  // The cells tile the row from column 0 without wrapping: cell c reads and
  // paints exactly [3Tc, 3Tc + 3T), its stripes in order.
  bool tiled = false;
};

// Cell averages whose divisor is at most this use a table instead of a
// division: each table is 255 x divisor + 1 bytes (64 KiB at most, so it
// stays in the cache), and 256 covers the default cell (3 x 5 x 10 = 150
// reads) and every smaller one.
inline constexpr std::uint64_t kMaxTableDivisor = 256;

}  // namespace strivane::detail

namespace strivane {
// The geometry a layout holds (a friend of StripeLayout).
const detail::LayoutGeometry& geometryOf(const StripeLayout& layout);
}  // namespace strivane

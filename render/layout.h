// Inside the engine only: what a StripeLayout holds, shared by the layout,
// the cell-row painter and the painters.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "render/bgr.h"
#include "render/linear.h"
#include "render/streaming.h"

namespace strivane::detail {

// Owner of a column no stripe paints.
inline constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;

// A run of canvas columns whose final stripe line comes from one stripe of
// one cell (owner = cell x N + stripe, N the stripes per cell), or from none.
struct OwnerRun {
  std::int64_t begin;
  std::int64_t end;
  std::uint32_t owner;
};

// With P the period, T the thickness, N the stripes per cell (3 for the
// window's modes), W x H the shown size:
//   n = H / P, the last cell row (cell rows k = 0 .. n, read rows [kP, kP + P));
//   m = W / NT, the last cell of a row (cells c = 0 .. m, each NT wide);
//   stripe s of cell c reads and paints columns [c x NT + s x T, ... + T).
struct LayoutGeometry {
  std::vector<StripeTerm> terms;  // the N stripes of a cell, in order
  // Each stripe's colour for every average a = 0..255: terms x 256.
  std::vector<Colour> termColours;
  // The same colours as narrow stripes store them: an 8-byte word of the
  // pixel's blue, green, red bytes repeated (b g r b g r b g).
  std::vector<std::uint64_t> termWords;
  // The window's mode these terms are, when they are one: its rows have a
  // fast writer.
  std::optional<StripeMode> mode;
  // The window's mode whose stripes these terms are in the opposite order,
  // blue first, when they are: what the window's stripes become on pixels
  // stored red first, read and written in place. The fast writers take them
  // too.
  std::optional<StripeMode> blueFirstMode;
  bool extraBand = false;  // a gap band below the last cell row too
  bool linear = false;
  Edge edge = Edge::White;
  Size shown;
  Size canvas;
  Size source;
  StripeSettings settings;
  Colour background;
  std::int64_t cellRows = 0;        // n + 1, or 0 when n < 0
  std::int64_t cellsPerRow = 0;     // m + 1, or 0 when m < 0
  std::uint64_t readsPerCell = 0;   // N x T x P pixel reads, 0 when T or P <= 0
  std::vector<Span> sourceColumns;  // per cell, per stripe: the reference columns it reads
  std::vector<OwnerRun> owners;     // canvas columns [0, canvas width) by final stripe
  std::vector<std::uint8_t> gapRows;  // per canvas row: 1 when a gap band covers it
  std::shared_ptr<const std::vector<std::uint8_t>> averageTable;  // for cells of few pixels
  // In linear light, for cells whose sums fit in 32 bits.
  std::shared_ptr<const detail::LinearAverager> linearAverager;
  bool banded = false;
  // The cells tile the row from column 0 without wrapping: cell c reads and
  // paints exactly [NTc, NTc + NT), its stripes in order.
  bool tiled = false;
  // The columns a tiled cell reads: NT, or P for the cells of horizontal
  // stripes (see EngineAccess::acrossLayout()).
  std::int64_t cellWidth = 0;
};

// The parts of the engine's public classes that only its painters use.
struct EngineAccess {
  // Horizontal stripes on the picture as it lies. `turned` is the layout of
  // the transposed picture, tiled and banded: its cell c is the band of
  // reference rows [cNT, cNT + NT), and its cell row k the reference columns
  // [kP, kP + P). The layout returned sums those cells the vertical way:
  // its cell rows are the bands, each of turned.cellRowCount() cells P
  // columns wide, read from a reference of `source` (as it lies). Only a
  // CellRowPainter's sums and averages use it; it paints nothing itself.
  static StripeLayout acrossLayout(const StripeLayout& turned, Size source);
  // After finish(): the averages of the painter's cells, blue, green, red
  // per cell.
  static const std::uint8_t* averages(const CellRowPainter& painter);
  // Horizontal stripes in bands (across.cpp), from the layout of the
  // transposed pictures and the reference's size as it lies.
  static AcrossLayout across(StripeLayout turned, Size source);
  // The cell-row painter an AcrossPainter sums its bands with.
  static CellRowPainter& cells(AcrossPainter& painter);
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

namespace detail {
// The stripes per cell, N.
inline int stripesPerCell(const LayoutGeometry& g) { return static_cast<int>(g.terms.size()); }
// The colour of stripe s of a cell whose averages (blue, green, red) are
// `averages`.
inline Colour stripeColour(const LayoutGeometry& g, const std::uint8_t* averages, int s) {
  // Averages are kept in the pixel bytes' order: blue, green, red.
  const int channel = g.terms[s].channel == Channel::Red ? 2 : g.terms[s].channel == Channel::Green ? 1 : 0;
  return g.termColours[static_cast<std::size_t>(s) * 256 + averages[channel]];
}
}  // namespace detail
}  // namespace strivane

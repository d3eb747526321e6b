// Inside the engine only: what a cell-row painter holds from one call to
// the next: its sums (cell_row.cpp adds rows to them), its averages
// (cell_averages.cpp works them out) and the rows it writes
// (stripe_row.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "render/cell_kernels.h"
#include "render/layout.h"

namespace strivane {
namespace detail {

// The painter's state (CellRowPainter::Scratch is this).
struct CellRowState {
  // The first source row is kept as given until a second one arrives: a
  // cell row of one pixel row is summed straight from its bytes.
  const std::uint8_t* firstRow = nullptr;
  int firstRowBytesPerPixel = kBgrPixelBytes;
  std::vector<std::uint16_t> columnSums;  // blue, green, red per reference column
  std::vector<std::uint64_t> wideSums;    // columnSums emptied into here every 257 rows
  // In linear light: L(v) summed per column, emptied into wideSums every
  // 65537 rows (65537 x 65535 < 2^32).
  std::vector<std::uint32_t> linearSums;
  std::int64_t rowsInLinearSums = 0;
  std::vector<std::uint64_t> prefix;      // prefix[3x + ch]: sum of columns < x
  std::int64_t cellRow = 0;               // begun last
  std::int64_t rowsAdded = 0;             // reference rows in the sums
  std::int64_t rowsInNarrowSums = 0;      // of which in columnSums
  std::vector<std::uint8_t> averages;     // per cell: blue, green, red
  std::vector<Colour> columns;            // per canvas column
  // Cells of one row and one-pixel stripes in a window's mode: the first
  // `rowCells` cells are worked out straight into their canvas bytes, and
  // their averages read back from those only when asked for.
  std::vector<std::uint8_t> row;
  std::int64_t rowCells = 0;
  bool averagesInRow = false;
  ThinOrder rowOrder = ThinOrder::RedFirst;  // the stripes' order in `row`
  std::vector<std::uint8_t> canvasRow;  // what bgrRow() gives when not `row`

  void spillLinearSums() {
    wideSums.resize(linearSums.size(), 0);
    for (std::size_t i = 0; i < linearSums.size(); ++i) wideSums[i] += linearSums[i];
    rowsInLinearSums = 0;
  }

  // Makes averages[] whole again after cells went straight into `row`.
  void averagesFromRow() {
    if (!averagesInRow) return;
    // Blue from the right stripe's first byte (or the left one's when blue
    // comes first), green from the middle one, red from the other.
    const int blueAt = rowOrder == ThinOrder::RedFirst ? 6 : 0;
    const int redAt = kThinCellBytes - 1 - blueAt;
    for (std::int64_t c = 0; c < rowCells; ++c) {
      const std::uint8_t* cell = row.data() + kThinCellBytes * c;
      averages[kChannels * c + 0] = cell[blueAt];
      averages[kChannels * c + 1] = cell[4];
      averages[kChannels * c + 2] = cell[redAt];
    }
    averagesInRow = false;
  }
};

}  // namespace detail

struct CellRowPainter::Scratch : detail::CellRowState {};

}  // namespace strivane

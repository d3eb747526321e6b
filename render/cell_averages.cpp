// The cell-row painter's finish(): the sums of each cell's columns, white
// added for every read outside the reference (or, with the inside edge
// rule, only the reads inside counted), divided, rounded half to even (in
// linear light, then back to the nearest byte).
#include <algorithm>
#include <optional>

#include "render/arith.h"
#include "render/cell_kernels.h"
#include "render/cell_row_state.h"
#include "render/linear.h"

namespace strivane {

using detail::divideRoundedToEven;
using detail::kBgrPixelBytes;
using detail::kChannels;
using detail::LayoutGeometry;
using detail::Uint128;
using detail::kernels;

namespace {

// Sums of the columns [begin, end) of one row of pixel bytes or of column
// sums, per channel (blue, green, red).
template <typename Value>
void sumColumns(const Value* values, std::size_t step, std::int64_t begin, std::int64_t end,
                std::uint64_t sums[kChannels]) {
  std::uint64_t blue = 0, green = 0, red = 0;
  for (const Value* v = values + begin * step; v != values + end * step; v += step) {
    blue += v[0];
    green += v[1];
    red += v[2];
  }
  sums[0] += blue;
  sums[1] += green;
  sums[2] += red;
}

// Keeps a cell's averages (blue, green, red) as bytes; each is 0..255.
void storeAverages(const std::uint32_t average[kChannels], std::uint8_t* out) {
  for (int ch = 0; ch < kChannels; ++ch) out[ch] = static_cast<std::uint8_t>(average[ch]);
}

// Averages `cells` whole cells of `cellWidth` columns: `average` turns a
// cell's sum of one channel (in Sum, which must hold it) into its byte. A
// fixed width (kWidth > 0) lets the compiler unroll the sums.
template <int kWidth, typename Sum, typename Value, typename Average>
void sweepCells(const Value* values, std::int64_t step, std::int64_t cellWidth, std::int64_t cells,
                const Average& average, std::uint8_t* averages) {
  const std::int64_t width = kWidth > 0 ? kWidth : cellWidth;
  for (std::int64_t c = 0; c < cells; ++c, averages += kChannels) {
    const Value* v = values + c * width * step;
    Sum blue = 0, green = 0, red = 0;
    for (std::int64_t x = 0; x < width; ++x, v += step) {
      blue += v[0];
      green += v[1];
      red += v[2];
    }
    averages[0] = average(blue);
    averages[1] = average(green);
    averages[2] = average(red);
  }
}

template <typename Sum, typename Value, typename Average>
void sweepCells(const Value* values, std::int64_t step, std::int64_t cellWidth, std::int64_t cells,
                const Average& average, std::uint8_t* averages) {
  // The narrow cells are common (the defaults are 15 columns wide, 10 with
  // two terms or across, 20 with four): their sums are unrolled.
  switch (cellWidth) {
    case 3: return sweepCells<3, Sum>(values, step, cellWidth, cells, average, averages);
    case 6: return sweepCells<6, Sum>(values, step, cellWidth, cells, average, averages);
    case 9: return sweepCells<9, Sum>(values, step, cellWidth, cells, average, averages);
    case 10: return sweepCells<10, Sum>(values, step, cellWidth, cells, average, averages);
    case 12: return sweepCells<12, Sum>(values, step, cellWidth, cells, average, averages);
    case 15: return sweepCells<15, Sum>(values, step, cellWidth, cells, average, averages);
    case 20: return sweepCells<20, Sum>(values, step, cellWidth, cells, average, averages);
    default: return sweepCells<0, Sum>(values, step, cellWidth, cells, average, averages);
  }
}

// sum / reads rounded half to even, where sum adds white for each of the
// `outside` reads that fall outside the reference; with the inside edge
// rule, the sum of the reads inside over their count, and white for a
// cell with none inside (what the white rule gives it).
class CellAverager {
 public:
  explicit CellAverager(const LayoutGeometry& g)
      : g_(g),
        reads_(g.readsPerCell),
        table_(g.averageTable ? g.averageTable->data() : nullptr),
        white_(g.linear ? detail::kLinearWhite : 255),
        fits64_(reads_ <= UINT64_MAX / white_),
        insideOnly_(g.edge == Edge::Inside),
        // Most cells divide by every read: by a multiplication, not a division.
        byReads_(reads_ > 0 && reads_ <= UINT32_MAX
                     ? std::optional(detail::FixedDivisor(static_cast<std::uint32_t>(reads_)))
                     : std::nullopt) {}

  // The table of averages for cells with `outside` reads outside the
  // reference, indexed by the sum inside plus 255 for each of those reads;
  // nullptr where none serves. It divides by every read, so under the
  // inside rule it serves only cells whose reads all fall inside.
  const std::uint8_t* tableFor(std::uint64_t outside) const {
    return table_ != nullptr && (!insideOnly_ || outside == 0) ? table_ : nullptr;
  }

  // One channel's average: `inside` summed over the reads inside.
  std::uint32_t operator()(std::uint64_t inside, std::uint64_t outside) const {
    if (const std::uint8_t* table = tableFor(outside)) return table[inside + 255 * outside];
    std::uint64_t divisor = reads_;
    if (insideOnly_) {
      if (outside == reads_) return 255;
      divisor = reads_ - outside;
      outside = 0;
    }
    std::uint32_t mean = 0;
    if (fits64_) {
      // A 32-bit division where the numbers allow: several times faster.
      const std::uint64_t sum = inside + white_ * outside;
      mean = sum <= UINT32_MAX && divisor == reads_ && byReads_
                 ? byReads_->roundedToEven(static_cast<std::uint32_t>(sum))
             : sum <= UINT32_MAX && divisor <= UINT32_MAX
                 ? divideRoundedToEven<std::uint32_t>(static_cast<std::uint32_t>(sum), static_cast<std::uint32_t>(divisor))
                 : divideRoundedToEven<std::uint64_t>(sum, divisor);
    } else {
      mean = divideRoundedToEven<Uint128>(Uint128{inside} + Uint128{white_} * outside, divisor);
    }
    return g_.linear ? detail::fromLinear(mean) : mean;
  }

  // A cell's averages, blue, green, red, from its channels' sums inside.
  // A cell that reads no pixel (a period or thickness below 1) averages 0.
  void store(const std::uint64_t inside[kChannels], std::uint64_t outside, std::uint8_t* averages) const {
    std::uint32_t values[kChannels] = {0, 0, 0};
    if (reads_ > 0) {
      for (int ch = 0; ch < kChannels; ++ch) values[ch] = (*this)(inside[ch], outside);
    }
    storeAverages(values, averages);
  }

 private:
  const LayoutGeometry& g_;
  const std::uint64_t reads_;
  const std::uint8_t* table_;
  const std::uint64_t white_;
  const bool fits64_;  // white x reads fits in 64 bits
  const bool insideOnly_;
  const std::optional<detail::FixedDivisor> byReads_;
};

// One pixel row and one-pixel stripes in a window's mode: whole cells go
// straight into the canvas bytes of their row, worked out as they are
// written. Returns the cells done so (none when the cell row is another).
std::int64_t paintThinCells(const LayoutGeometry& g, detail::CellRowState& s) {
  // The window's stripes, in their order or blue first.
  const std::optional<StripeMode> mode = g.mode ? g.mode : g.blueFirstMode;
  if (!(g.tiled && g.settings.thickness == 1 && detail::stripesPerCell(g) == kStripesPerCell && mode &&
        g.readsPerCell == kStripesPerCell && s.firstRow != nullptr && s.firstRowBytesPerPixel == kBgrPixelBytes &&
        g.shown.width == g.canvas.width)) {
    return 0;
  }
  const std::int64_t sourceWidth = g.source.width;
  s.rowCells = std::min({g.cellsPerRow, sourceWidth / kStripesPerCell, std::int64_t{g.canvas.width} / kStripesPerCell});
  s.row.resize(static_cast<std::size_t>(detail::kThinCellBytes * s.rowCells));
  s.rowOrder = g.mode ? detail::ThinOrder::RedFirst : detail::ThinOrder::BlueFirst;
  kernels().thinCells(s.firstRow, kBgrPixelBytes * sourceWidth, s.row.data(), s.rowCells,
                      *mode == StripeMode::Rgb ? 0 : 255, s.rowOrder);
  s.averagesInRow = true;
  return s.rowCells;
}

// Cells from `done` on that lie wholly inside the reference's columns, of
// a tiled row whose sums are narrow, summed in one sweep. Returns the cells
// done.
std::int64_t sweepInnerCells(const LayoutGeometry& g, detail::CellRowState& s, const CellAverager& average,
                             std::int64_t done) {
  const std::int64_t cellWidth = g.cellWidth;
  const std::int64_t inner = std::min(g.cellsPerRow, std::int64_t{g.source.width} / cellWidth);
  const std::uint64_t outside = g.readsPerCell - static_cast<std::uint64_t>(cellWidth) * static_cast<std::uint64_t>(s.rowsAdded);
  auto sweep = [&](const auto* values, std::int64_t step) {
    if (done >= inner) return;
    const auto* first = values + done * cellWidth * step;
    std::uint8_t* averages = s.averages.data() + kChannels * done;
    if (const std::uint8_t* table = average.tableFor(outside)) {
      // A table's cells read at most 255 x kMaxTableDivisor: 32-bit sums.
      const auto outsideSum = static_cast<std::uint32_t>(255 * outside);
      sweepCells<std::uint32_t>(first, step, cellWidth, inner - done,
                                [&](std::uint32_t sum) { return table[sum + outsideSum]; }, averages);
      return;
    }
    if (g.linearAverager && (g.edge != Edge::Inside || outside == 0)) {
      // Every sum with its white reads fits in 32 bits.
      const auto outsideSum = static_cast<std::uint32_t>(detail::kLinearWhite * outside);
      const detail::LinearAverager& averager = *g.linearAverager;
      sweepCells<std::uint32_t>(
          first, step, cellWidth, inner - done, [&](std::uint32_t sum) { return averager(sum + outsideSum); },
          averages);
      return;
    }
    for (std::int64_t c = done; c < inner; ++c) {
      const auto* v = values + c * cellWidth * step;
      std::uint64_t inside[kChannels] = {0, 0, 0};
      for (std::int64_t x = 0; x < cellWidth; ++x, v += step) {
        inside[0] += v[0];
        inside[1] += v[1];
        inside[2] += v[2];
      }
      average.store(inside, outside, &s.averages[kChannels * c]);
    }
  };
  if (s.rowsInLinearSums > 0) {
    sweep(s.linearSums.data(), kChannels);
  } else if (s.firstRow != nullptr) {
    sweep(s.firstRow, s.firstRowBytesPerPixel);
  } else {
    sweep(s.columnSums.data(), kChannels);
  }
  return std::max(done, inner);
}

// Stripes that may overlap or wrap: running sums of the columns, which
// answer any span at once.
void makeRunningSums(const LayoutGeometry& g, detail::CellRowState& s) {
  const std::int64_t sourceWidth = g.source.width;
  s.prefix[0] = s.prefix[1] = s.prefix[2] = 0;
  if (s.rowsAdded == 0) {
    std::fill(s.prefix.begin(), s.prefix.end(), 0);
    return;
  }
  auto accumulate = [&](const auto* values, std::size_t step) {
    std::uint64_t* prefix = s.prefix.data();
    for (std::int64_t x = 0; x < sourceWidth; ++x, values += step, prefix += kChannels) {
      prefix[kChannels + 0] = prefix[0] + values[0];
      prefix[kChannels + 1] = prefix[1] + values[1];
      prefix[kChannels + 2] = prefix[2] + values[2];
    }
  };
  if (s.firstRow != nullptr) {
    accumulate(s.firstRow, static_cast<std::size_t>(s.firstRowBytesPerPixel));
    return;
  }
  if (s.rowsInNarrowSums > 0) {
    accumulate(s.columnSums.data(), kChannels);
  } else {
    std::fill(s.prefix.begin(), s.prefix.end(), 0);
  }
  if (!s.wideSums.empty()) {
    // The wide sums on top: prefix sums add.
    std::uint64_t running[kChannels] = {0, 0, 0};
    for (std::int64_t x = 0; x < sourceWidth; ++x) {
      for (int ch = 0; ch < kChannels; ++ch) {
        running[ch] += s.wideSums[kChannels * x + ch];
        s.prefix[kChannels * (x + 1) + ch] += running[ch];
      }
    }
  }
}

// The in-picture sums of the columns [begin, end), per channel, added to
// `sums`.
void addColumnSums(const detail::CellRowState& s, std::int64_t begin, std::int64_t end,
                   std::uint64_t sums[kChannels]) {
  if (s.rowsAdded == 0 || begin >= end) return;
  if (s.firstRow != nullptr) {
    sumColumns(s.firstRow, static_cast<std::size_t>(s.firstRowBytesPerPixel), begin, end, sums);
    return;
  }
  if (s.rowsInNarrowSums > 0) sumColumns(s.columnSums.data(), kChannels, begin, end, sums);
  if (s.rowsInLinearSums > 0) sumColumns(s.linearSums.data(), kChannels, begin, end, sums);
  if (!s.wideSums.empty()) sumColumns(s.wideSums.data(), kChannels, begin, end, sums);
}

// The cells from `done` on, one at a time: the columns of each (tiled) or
// the spans of its stripes (through the running sums) summed apart.
void averageEachCell(const LayoutGeometry& g, detail::CellRowState& s, const CellAverager& average,
                     std::int64_t done) {
  const std::int64_t sourceWidth = g.source.width;
  const int perCell = detail::stripesPerCell(g);
  const auto rowsIn = static_cast<std::uint64_t>(s.rowsAdded);
  for (std::int64_t c = done; c < g.cellsPerRow; ++c) {
    std::uint64_t inside[kChannels] = {0, 0, 0};
    std::uint64_t insideColumns = 0;
    if (g.tiled) {
      const std::int64_t begin = std::min(g.cellWidth * c, sourceWidth);
      const std::int64_t end = std::min(begin + g.cellWidth, sourceWidth);
      addColumnSums(s, begin, end, inside);
      insideColumns = static_cast<std::uint64_t>(end - begin);
    } else {
      for (const Span& span : std::span(g.sourceColumns).subspan(c * perCell, perCell)) {
        if (span.empty()) continue;
        insideColumns += static_cast<std::uint64_t>(span.size());
        for (int ch = 0; ch < kChannels; ++ch) {
          inside[ch] += s.prefix[kChannels * span.end + ch] - s.prefix[kChannels * span.begin + ch];
        }
      }
    }
    // Pixels outside the reference count as 255 in every channel.
    average.store(inside, g.readsPerCell - insideColumns * rowsIn, &s.averages[kChannels * c]);
  }
}

}  // namespace

void CellRowPainter::finish() {
  detail::CellRowState& s = *scratch_;
  const LayoutGeometry& g = geometryOf(layout_);
  // Linear sums are swept as they are when they hold every row of a tiled
  // row; otherwise they join the wide sums.
  if (s.rowsInLinearSums > 0 && (!g.tiled || !s.wideSums.empty())) s.spillLinearSums();
  const CellAverager average(g);
  s.rowCells = 0;
  s.averagesInRow = false;
  std::int64_t done = paintThinCells(g, s);
  if (g.tiled && g.readsPerCell > 0 && s.rowsAdded > 0 && s.wideSums.empty()) {
    done = sweepInnerCells(g, s, average, done);
  } else if (!g.tiled) {
    makeRunningSums(g, s);
  }
  averageEachCell(g, s, average, done);
}

}  // namespace strivane

// The cell-row painter: works out one cell row's averages and stripes.
//
//   begin(k)        forget the sums of the last cell row;
//   addSourceRow()  add one reference row to per-column sums (16-bit sums,
//                   emptied into 64-bit ones every 257 rows; in linear light
//                   each byte v adds L(v) to 32-bit sums, emptied into the
//                   64-bit ones every 65537 rows);
//   addSumsOf()     add another painter's sums of the same cell row (both
//                   go into the 64-bit sums);
//   finish()        sum each cell's columns, add white for every read outside
//                   the reference (or, with the inside edge rule, count only
//                   the reads inside), divide, rounded half to even (in
//                   linear light, then back to the nearest byte);
//   writeBgr()      write one canvas row of the cells' stripes;
//                   columnColours() gives the same as colours, per column.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "render/arith.h"
#include "render/cell_kernels.h"
#include "render/layout.h"
#include "render/linear.h"

namespace strivane {

using detail::divideRoundedToEven;
using detail::kBgrPixelBytes;
using detail::kChannels;
using detail::kNoOwner;
using detail::LayoutGeometry;
using detail::OwnerRun;
using detail::Uint128;
using detail::addLinearRows;
using detail::kernels;
using detail::kMaxRowsInLinearSums;
using detail::kMaxRowsInNarrowSums;

void fillBgr(std::uint8_t* out, std::int64_t count, Colour colour, int bytesPerPixel) {
  const std::uint8_t pixel[4] = {blueOf(colour), greenOf(colour), redOf(colour), 0};
  if (count <= 0) return;
  if (count <= 8) {
    // Narrow stripes: plain stores, spelt out per pixel size so that the
    // compiler does not turn them back into calls to memcpy.
    if (bytesPerPixel == kBgrPixelBytes) {
      for (std::int64_t i = 0; i < count; ++i, out += kBgrPixelBytes) {
        out[0] = pixel[0];
        out[1] = pixel[1];
        out[2] = pixel[2];
      }
    } else {
      for (std::int64_t i = 0; i < count; ++i, out += 4) {
        out[0] = pixel[0];
        out[1] = pixel[1];
        out[2] = pixel[2];
        out[3] = 0;
      }
    }
    return;
  }
  std::memcpy(out, pixel, static_cast<std::size_t>(bytesPerPixel));
  // Double the filled part until the run is complete.
  const std::size_t total = static_cast<std::size_t>(count) * static_cast<std::size_t>(bytesPerPixel);
  std::size_t done = static_cast<std::size_t>(bytesPerPixel);
  while (done < total) {
    const std::size_t step = std::min(done, total - done);
    std::memcpy(out + done, out, step);
    done += step;
  }
}

struct CellRowPainter::Scratch {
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
  std::vector<std::uint8_t> canvasRow;  // what bgrRow() gives when not `row`

  void spillLinearSums() {
    wideSums.resize(linearSums.size(), 0);
    for (std::size_t i = 0; i < linearSums.size(); ++i) wideSums[i] += linearSums[i];
    rowsInLinearSums = 0;
  }

  // Makes averages[] whole again after cells went straight into `row`.
  void averagesFromRow() {
    if (!averagesInRow) return;
    for (std::int64_t c = 0; c < rowCells; ++c) {
      const std::uint8_t* cell = row.data() + detail::kThinCellBytes * c;
      averages[kChannels * c + 0] = cell[6];  // blue, from the right stripe
      averages[kChannels * c + 1] = cell[4];  // green, from the middle one
      averages[kChannels * c + 2] = cell[2];  // red, from the left one
    }
    averagesInRow = false;
  }
};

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

}  // namespace

CellRowPainter::CellRowPainter(const StripeLayout& layout)
    : layout_(layout), scratch_(std::make_unique<Scratch>()) {
  const LayoutGeometry& g = geometryOf(layout);
  const std::size_t sourceWidth = static_cast<std::size_t>(g.source.width);
  scratch_->columnSums.resize(kChannels * sourceWidth);
  if (g.linear) scratch_->linearSums.resize(kChannels * sourceWidth);
  if (!g.tiled) scratch_->prefix.resize(kChannels * (sourceWidth + 1));
  scratch_->averages.resize(static_cast<std::size_t>(g.cellsPerRow) * kChannels);
}

CellRowPainter::~CellRowPainter() = default;

void CellRowPainter::begin(std::int64_t) {
  scratch_->firstRow = nullptr;
  scratch_->rowsAdded = 0;
  scratch_->rowsInNarrowSums = 0;
  scratch_->rowsInLinearSums = 0;
  scratch_->wideSums.clear();
}

void CellRowPainter::addSourceRow(const std::uint8_t* pixels, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const LayoutGeometry& g = geometryOf(layout_);
  const std::size_t width = static_cast<std::size_t>(g.source.width);
  if (g.linear) {
    addLinearSourceRows(std::span(&pixels, 1), bytesPerPixel);
    return;
  }
  if (s.rowsAdded == 0) {
    s.firstRow = pixels;
    s.firstRowBytesPerPixel = bytesPerPixel;
    s.rowsAdded = 1;
    return;
  }
  if (s.firstRow != nullptr) {
    kernels().addRow(s.columnSums.data(), s.firstRow, width, s.firstRowBytesPerPixel, true);
    s.firstRow = nullptr;
    s.rowsInNarrowSums = 1;
  }
  if (s.rowsInNarrowSums == kMaxRowsInNarrowSums) {
    s.wideSums.resize(s.columnSums.size(), 0);
    for (std::size_t i = 0; i < s.columnSums.size(); ++i) s.wideSums[i] += s.columnSums[i];
    s.rowsInNarrowSums = 0;
  }
  kernels().addRow(s.columnSums.data(), pixels, width, bytesPerPixel, s.rowsInNarrowSums == 0);
  ++s.rowsInNarrowSums;
  ++s.rowsAdded;
}

void CellRowPainter::addSourceRows(std::span<const std::uint8_t* const> rows, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const LayoutGeometry& g = geometryOf(layout_);
  if (g.linear) {
    addLinearSourceRows(rows, bytesPerPixel);
    return;
  }
  // A single row is kept as it is; 4-byte pixels go row by row.
  if (bytesPerPixel != kBgrPixelBytes || rows.size() < 2) {
    for (const std::uint8_t* row : rows) addSourceRow(row, bytesPerPixel);
    return;
  }
  const std::size_t width = static_cast<std::size_t>(g.source.width);
  if (s.firstRow != nullptr) {
    kernels().addRow(s.columnSums.data(), s.firstRow, width, s.firstRowBytesPerPixel, true);
    s.firstRow = nullptr;
    s.rowsInNarrowSums = 1;
  }
  while (!rows.empty()) {
    if (s.rowsInNarrowSums == kMaxRowsInNarrowSums) {
      s.wideSums.resize(s.columnSums.size(), 0);
      for (std::size_t i = 0; i < s.columnSums.size(); ++i) s.wideSums[i] += s.columnSums[i];
      s.rowsInNarrowSums = 0;
    }
    const std::size_t batch = std::min<std::size_t>(rows.size(), kMaxRowsInNarrowSums - s.rowsInNarrowSums);
    kernels().addRows(s.columnSums.data(), rows.data(), batch, 0, kChannels * width,
                      s.rowsInNarrowSums == 0);
    s.rowsInNarrowSums += static_cast<std::int64_t>(batch);
    s.rowsAdded += static_cast<std::int64_t>(batch);
    rows = rows.subspan(batch);
  }
}

bool CellRowPainter::takesColumnSums(std::size_t rowCount) const {
  return !geometryOf(layout_).linear && scratch_->rowsAdded == 0 && rowCount >= 1 &&
         rowCount <= static_cast<std::size_t>(kMaxRowsInNarrowSums);
}

std::span<std::uint16_t> CellRowPainter::columnSumsToSet(std::size_t rowCount) {
  Scratch& s = *scratch_;
  s.rowsInNarrowSums = static_cast<std::int64_t>(rowCount);
  s.rowsAdded = static_cast<std::int64_t>(rowCount);
  return s.columnSums;
}

void CellRowPainter::addSumsOf(const CellRowPainter& other) {
  Scratch& s = *scratch_;
  const Scratch& o = *other.scratch_;
  if (o.rowsAdded == 0) return;
  // Both sides' sums, in whatever form each holds them, go into the wide
  // sums here; the narrow ones start again with the next row added.
  s.wideSums.resize(s.columnSums.size(), 0);
  const std::size_t count = s.wideSums.size();
  auto addSums = [&](const Scratch& from) {
    if (from.firstRow != nullptr) {
      const std::size_t bytesPerPixel = static_cast<std::size_t>(from.firstRowBytesPerPixel);
      for (std::size_t i = 0; i < count; ++i) {
        s.wideSums[i] += from.firstRow[i / kChannels * bytesPerPixel + i % kChannels];
      }
      return;
    }
    if (from.rowsInNarrowSums > 0) {
      for (std::size_t i = 0; i < count; ++i) s.wideSums[i] += from.columnSums[i];
    }
    if (from.rowsInLinearSums > 0) {
      for (std::size_t i = 0; i < count; ++i) s.wideSums[i] += from.linearSums[i];
    }
    if (&from != &s && !from.wideSums.empty()) {
      for (std::size_t i = 0; i < count; ++i) s.wideSums[i] += from.wideSums[i];
    }
  };
  if (s.rowsAdded > 0) addSums(s);
  addSums(o);
  s.firstRow = nullptr;
  s.rowsInNarrowSums = 0;
  s.rowsInLinearSums = 0;
  s.rowsAdded += o.rowsAdded;
}

void CellRowPainter::addLinearSourceRows(std::span<const std::uint8_t* const> rows, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const std::size_t width = static_cast<std::size_t>(geometryOf(layout_).source.width);
  while (!rows.empty()) {
    if (s.rowsInLinearSums == kMaxRowsInLinearSums) s.spillLinearSums();
    const std::size_t batch = std::min<std::size_t>(rows.size(), kMaxRowsInLinearSums - s.rowsInLinearSums);
    addLinearRows(s.linearSums.data(), rows.data(), batch, width, bytesPerPixel, s.rowsInLinearSums == 0);
    s.rowsInLinearSums += static_cast<std::int64_t>(batch);
    s.rowsAdded += static_cast<std::int64_t>(batch);
    rows = rows.subspan(batch);
  }
}

void CellRowPainter::finish() {
  Scratch& s = *scratch_;
  const LayoutGeometry& g = geometryOf(layout_);
  // Linear sums are swept as they are when they hold every row of a tiled
  // row; otherwise they join the wide sums.
  if (s.rowsInLinearSums > 0 && (!g.tiled || !s.wideSums.empty())) s.spillLinearSums();
  const std::int64_t sourceWidth = g.source.width;
  const std::int64_t thickness = g.settings.thickness;
  const std::uint64_t reads = g.readsPerCell;
  const std::uint64_t rowsIn = static_cast<std::uint64_t>(s.rowsAdded);
  const int perCell = detail::stripesPerCell(g);

  // The in-picture sums of the columns [begin, end), per channel.
  auto sumOf = [&](std::int64_t begin, std::int64_t end, std::uint64_t sums[kChannels]) {
    if (s.rowsAdded == 0 || begin >= end) return;
    if (s.firstRow != nullptr) {
      sumColumns(s.firstRow, static_cast<std::size_t>(s.firstRowBytesPerPixel), begin, end, sums);
      return;
    }
    if (s.rowsInNarrowSums > 0) sumColumns(s.columnSums.data(), kChannels, begin, end, sums);
    if (s.rowsInLinearSums > 0) sumColumns(s.linearSums.data(), kChannels, begin, end, sums);
    if (!s.wideSums.empty()) sumColumns(s.wideSums.data(), kChannels, begin, end, sums);
  };

  // sum / reads rounded half to even, where sum adds white for each of the
  // `outside` reads that fall outside the reference; with the inside edge
  // rule, the sum of the reads inside over their count, and white for a
  // cell with none inside (what the white rule gives it). The table divides
  // by every read, so under the inside rule it serves only cells whose reads
  // all fall inside.
  const std::uint8_t* table = g.averageTable ? g.averageTable->data() : nullptr;
  const std::uint64_t white = g.linear ? detail::kLinearWhite : 255;
  const bool fits64 = reads <= UINT64_MAX / white;  // then white x reads fits in 64 bits
  const bool insideOnly = g.edge == Edge::Inside;
  // Most cells divide by every read: by a multiplication, not a division.
  const std::optional<detail::FixedDivisor> byReads =
      reads > 0 && reads <= UINT32_MAX ? std::optional(detail::FixedDivisor(static_cast<std::uint32_t>(reads)))
                                       : std::nullopt;
  auto average = [&](std::uint64_t inside, std::uint64_t outside) -> std::uint32_t {
    if (table && (!insideOnly || outside == 0)) return table[inside + 255 * outside];
    std::uint64_t divisor = reads;
    if (insideOnly) {
      if (outside == reads) return 255;
      divisor = reads - outside;
      outside = 0;
    }
    std::uint32_t mean = 0;
    if (fits64) {
      // A 32-bit division where the numbers allow: several times faster.
      const std::uint64_t sum = inside + white * outside;
      mean = sum <= UINT32_MAX && divisor == reads && byReads ? byReads->roundedToEven(static_cast<std::uint32_t>(sum))
             : sum <= UINT32_MAX && divisor <= UINT32_MAX
                 ? divideRoundedToEven<std::uint32_t>(static_cast<std::uint32_t>(sum), static_cast<std::uint32_t>(divisor))
                 : divideRoundedToEven<std::uint64_t>(sum, divisor);
    } else {
      mean = divideRoundedToEven<Uint128>(Uint128{inside} + Uint128{white} * outside, divisor);
    }
    return g.linear ? detail::fromLinear(mean) : mean;
  };
  auto paintCell = [&](std::int64_t c, const std::uint64_t inside[kChannels], std::uint64_t outside) {
    // A cell that reads no pixel (a period or thickness below 1) averages 0.
    std::uint32_t averages[kChannels] = {0, 0, 0};
    if (reads > 0) {
      for (int ch = 0; ch < kChannels; ++ch) averages[ch] = average(inside[ch], outside);
    }
    storeAverages(averages, &s.averages[kChannels * c]);
  };

  std::int64_t done = 0;  // cells worked out so far
  s.rowCells = 0;
  s.averagesInRow = false;
  if (g.tiled && thickness == 1 && perCell == kStripesPerCell && g.mode && reads == kStripesPerCell &&
      s.firstRow != nullptr && s.firstRowBytesPerPixel == kBgrPixelBytes && g.shown.width == g.canvas.width) {
    // One pixel row, one-pixel stripes: whole cells go straight into the
    // canvas bytes of their row.
    s.rowCells = std::min({g.cellsPerRow, sourceWidth / kStripesPerCell, std::int64_t{g.canvas.width} / kStripesPerCell});
    s.row.resize(static_cast<std::size_t>(detail::kThinCellBytes * s.rowCells));
    kernels().thinCells(s.firstRow, kBgrPixelBytes * sourceWidth, s.row.data(), s.rowCells,
                        *g.mode == StripeMode::Rgb ? 0 : 255);
    s.averagesInRow = true;
    done = s.rowCells;
  }
  if (g.tiled && reads > 0 && s.rowsAdded > 0 && s.wideSums.empty()) {
    // Cells wholly inside the reference's columns, summed in one sweep.
    const std::int64_t cellWidth = g.cellWidth;
    const std::int64_t inner = std::min(g.cellsPerRow, sourceWidth / cellWidth);
    const std::uint64_t outside = reads - static_cast<std::uint64_t>(cellWidth) * rowsIn;
    auto sweep = [&](const auto* values, std::int64_t step) {
      if (done >= inner) return;
      const auto* first = values + done * cellWidth * step;
      std::uint8_t* averages = s.averages.data() + kChannels * done;
      if (table && (!insideOnly || outside == 0)) {
        // A table's cells read at most 255 x kMaxTableDivisor: 32-bit sums.
        const auto outsideSum = static_cast<std::uint32_t>(255 * outside);
        sweepCells<std::uint32_t>(first, step, cellWidth, inner - done,
                                  [&](std::uint32_t sum) { return table[sum + outsideSum]; }, averages);
        return;
      }
      if (g.linearAverager && (!insideOnly || outside == 0)) {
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
        paintCell(c, inside, outside);
      }
    };
    if (s.rowsInLinearSums > 0) {
      sweep(s.linearSums.data(), kChannels);
    } else if (s.firstRow != nullptr) {
      sweep(s.firstRow, s.firstRowBytesPerPixel);
    } else {
      sweep(s.columnSums.data(), kChannels);
    }
    done = std::max(done, inner);
  } else if (!g.tiled) {
    // Stripes may overlap or wrap: running sums answer any span at once.
    s.prefix[0] = s.prefix[1] = s.prefix[2] = 0;
    if (s.rowsAdded > 0) {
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
      } else {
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
    } else {
      std::fill(s.prefix.begin(), s.prefix.end(), 0);
    }
  }

  for (std::int64_t c = done; c < g.cellsPerRow; ++c) {
    std::uint64_t inside[kChannels] = {0, 0, 0};
    std::uint64_t insideColumns = 0;
    if (g.tiled) {
      const std::int64_t begin = std::min(g.cellWidth * c, sourceWidth);
      const std::int64_t end = std::min(begin + g.cellWidth, sourceWidth);
      sumOf(begin, end, inside);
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
    paintCell(c, inside, reads - insideColumns * rowsIn);
  }
}

const std::uint8_t* detail::EngineAccess::averages(const CellRowPainter& painter) {
  painter.scratch_->averagesFromRow();
  return painter.scratch_->averages.data();
}

std::span<const Colour> CellRowPainter::columnColours() {
  Scratch& s = *scratch_;
  s.averagesFromRow();
  const LayoutGeometry& g = geometryOf(layout_);
  s.columns.assign(static_cast<std::size_t>(g.canvas.width), kNoStripe);
  for (const OwnerRun& run : g.owners) {
    if (run.owner == kNoOwner) continue;
    const int perCell = detail::stripesPerCell(g);
    std::fill(s.columns.begin() + run.begin, s.columns.begin() + run.end,
              detail::stripeColour(g, &s.averages[kChannels * (run.owner / perCell)], static_cast<int>(run.owner % perCell)));
  }
  return s.columns;
}

const std::uint8_t* CellRowPainter::bgrRow(int bytesPerPixel) const {
  Scratch& s = *scratch_;
  const std::size_t rowBytes = static_cast<std::size_t>(geometryOf(layout_).canvas.width) * bytesPerPixel;
  // Cells already in canvas bytes stay where they are, the rest of the row
  // written after them.
  std::vector<std::uint8_t>& row = s.averagesInRow && bytesPerPixel == kBgrPixelBytes ? s.row : s.canvasRow;
  row.resize(rowBytes);
  writeBgr(row.data(), bytesPerPixel);
  return row.data();
}

void CellRowPainter::writeBgr(std::uint8_t* out, int bytesPerPixel) const {
  const LayoutGeometry& g = geometryOf(layout_);
  Scratch& s = *scratch_;
  const std::uint8_t* averages = s.averages.data();
  const std::int64_t width = g.canvas.width;
  const int perCell = detail::stripesPerCell(g);
  if (g.tiled && g.shown.width == width) {
    // Stripes side by side from column 0 across the whole width.
    const std::int64_t thickness = g.settings.thickness;
    std::int64_t x = 0;
    if (s.averagesInRow && bytesPerPixel == kBgrPixelBytes) {
      // Cells already in canvas bytes (none when no whole cell fits).
      const auto cellBytes = static_cast<std::size_t>(kStripesPerCell * kBgrPixelBytes * s.rowCells);
      if (cellBytes > 0 && out != s.row.data()) std::memcpy(out, s.row.data(), cellBytes);
      x = kStripesPerCell * s.rowCells;
      out += cellBytes;
      averages += kChannels * s.rowCells;
    } else {
      s.averagesFromRow();
    }
    if (std::endian::native == std::endian::little && thickness == 1 && bytesPerPixel == kBgrPixelBytes && g.mode) {
      // The window's modes: a stripe's pixel is the mode's base (black or
      // white) with its own channel set to the cell's average: red in the
      // left stripe, green in the middle one, blue in the right one.
      const std::uint8_t base = *g.mode == StripeMode::Rgb ? 0 : 255;
      // One cell is 9 bytes: base, base, red | base, green, base | blue,
      // base, base. The first 8 go out as one little-endian word.
      static_assert(kStripesPerCell == 3 && kBgrPixelBytes == 3, "the word is laid out for three 3-byte stripes");
      constexpr int kCellBytes = kStripesPerCell * kBgrPixelBytes;
      const std::uint64_t baseWord = base == 0 ? 0 : 0xFF00FF00FF00FFFFu;
      for (; x + kStripesPerCell <= width; x += kStripesPerCell, out += kCellBytes, averages += kChannels) {
        const std::uint64_t word = baseWord | std::uint64_t{averages[2]} << 16 |
                                   std::uint64_t{averages[1]} << 32 | std::uint64_t{averages[0]} << 48;
        std::memcpy(out, &word, 8);
        out[8] = base;
      }
    }
    constexpr int kMaxNarrowTerms = 16;
    if (std::endian::native == std::endian::little && bytesPerPixel == kBgrPixelBytes && thickness <= 8 &&
        perCell <= kMaxNarrowTerms) {
      // Narrow stripes: each stripe's pixel repeated in an 8-byte word (blue,
      // green, red, blue, green, red, blue, green), stored every 6 bytes.
      // The last store runs up to 5 bytes past the stripe, into the next one
      // (written over next): stripes stop here 2 pixels before the end.
      struct Term {
        const Colour* colours;  // its colour for each average
        int channel;            // the average it reads, in blue, green, red order
      } terms[kMaxNarrowTerms];
      for (int stripe = 0; stripe < perCell; ++stripe) {
        const Channel channel = g.terms[static_cast<std::size_t>(stripe)].channel;
        terms[stripe] = {g.termColours.data() + 256 * static_cast<std::size_t>(stripe),
                         channel == Channel::Red ? 2 : channel == Channel::Green ? 1 : 0};
      }
      const std::int64_t stripeBytes = kBgrPixelBytes * thickness;
      auto storeStripe = [stripeBytes](std::uint8_t* at, std::uint64_t pixel) {
        const std::uint64_t word = pixel | pixel << 24 | pixel << 48;
        for (std::int64_t i = 0; i < stripeBytes; i += 6) std::memcpy(at + i, &word, 8);
      };
      if (g.mode) {
        // The window's modes, a whole cell at a time: each stripe's pixel
        // is the base with its own channel set to the average, no table.
        const std::uint64_t base = *g.mode == StripeMode::Rgb ? 0 : 0xFFFFFF;
        const std::int64_t cellPixels = kStripesPerCell * thickness;
        for (; x + cellPixels + 2 <= width; x += cellPixels, out += kStripesPerCell * stripeBytes) {
          storeStripe(out, (base & ~std::uint64_t{0xFF0000}) | std::uint64_t{averages[2]} << 16);
          storeStripe(out + stripeBytes, (base & ~std::uint64_t{0xFF00}) | std::uint64_t{averages[1]} << 8);
          storeStripe(out + 2 * stripeBytes, (base & ~std::uint64_t{0xFF}) | averages[0]);
          averages += kChannels;
        }
      }
      for (int stripe = 0; x + thickness + 2 <= width; x += thickness, out += stripeBytes) {
        const Colour colour = terms[stripe].colours[averages[terms[stripe].channel]];
        storeStripe(out, std::uint64_t{blueOf(colour)} | std::uint64_t{greenOf(colour)} << 8 |
                             std::uint64_t{redOf(colour)} << 16);
        if (++stripe == perCell) {
          stripe = 0;
          averages += kChannels;
        }
      }
    }
    for (int stripe = static_cast<int>(x / thickness % perCell); x < width; x += thickness) {
      const std::int64_t count = std::min(thickness, width - x);
      fillBgr(out, count, detail::stripeColour(g, averages, stripe), bytesPerPixel);
      out += count * bytesPerPixel;
      if (++stripe == perCell) {
        stripe = 0;
        averages += kChannels;
      }
    }
    return;
  }
  s.averagesFromRow();
  std::int64_t done = 0;
  for (const OwnerRun& run : g.owners) {
    const Colour colour = run.owner == kNoOwner
                              ? g.background
                              : detail::stripeColour(g, averages + kChannels * (run.owner / perCell),
                                                     static_cast<int>(run.owner % perCell));
    fillBgr(out + run.begin * bytesPerPixel, run.end - run.begin, colour, bytesPerPixel);
    done = run.end;
  }
  fillBgr(out + done * bytesPerPixel, width - done, g.background, bytesPerPixel);
}

// ---------------------------------------------------------------------------

}  // namespace strivane

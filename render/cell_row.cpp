// The cell-row painter: works out one cell row's averages and stripes.
//
//   begin(k)        forget the sums of the last cell row;
//   addSourceRow()  add reference rows to per-column sums two at a time
//                   (16-bit sums, emptied into 64-bit ones before 257 rows
//                   would overflow them; in linear light each byte v adds
//                   L(v) to 64-bit sums);
//   finish()        sum each cell's columns, add white for every read outside
//                   the reference (or, with the inside edge rule, count only
//                   the reads inside), divide, rounded half to even (in
//                   linear light, then back to the nearest byte);
//   writeBgr()      write one canvas row of the cells' stripes;
//                   columnColours() gives the same as colours, per column.
#include <algorithm>
#include <bit>
#include <cstring>

#include "render/arith.h"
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
  // A source row is kept as given until the next one arrives, and the two
  // are added in one pass; a cell row of one pixel row is summed straight
  // from its bytes.
  const std::uint8_t* heldRow = nullptr;
  int heldRowBytesPerPixel = kBgrPixelBytes;
  std::vector<std::uint16_t> columnSums;  // blue, green, red per reference column
  std::vector<std::uint64_t> wideSums;    // columnSums emptied into here before they overflow
  std::vector<std::uint64_t> prefix;      // prefix[3x + ch]: sum of columns < x
  std::int64_t rowsAdded = 0;             // reference rows in the sums
  std::int64_t rowsInNarrowSums = 0;      // of which in columnSums
  std::vector<std::uint8_t> averages;     // per cell: blue, green, red
  std::vector<Colour> columns;            // per canvas column
};

namespace {

// A 16-bit column sum holds 257 rows of 255 (65535) without overflowing;
// 16-bit sums keep the vertical adds twice as wide as 32-bit ones would.
constexpr std::int64_t kMaxRowsInNarrowSums = 0xFFFF / 255;

// The vertical sums are the transform's hottest loop: built for AVX2 as
// well, chosen at run time where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void addRow(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first) {
  if (bytesPerPixel == kBgrPixelBytes) {
    const std::size_t count = kChannels * width;
    if (first) {
      for (std::size_t i = 0; i < count; ++i) sums[i] = pixels[i];
    } else {
      for (std::size_t i = 0; i < count; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + pixels[i]);
    }
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
      const std::uint16_t value = pixels[x * 4 + ch];
      sums[x * kChannels + ch] = static_cast<std::uint16_t>(first ? value : sums[x * kChannels + ch] + value);
    }
  }
}

// The same for two rows of 3-byte pixels in one pass: the sums are read
// and written once for both.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void addTwoRows(std::uint16_t* sums, const std::uint8_t* a, const std::uint8_t* b, std::size_t width, bool first) {
  const std::size_t count = kChannels * width;
  if (first) {
    for (std::size_t i = 0; i < count; ++i) sums[i] = static_cast<std::uint16_t>(a[i] + b[i]);
  } else {
    for (std::size_t i = 0; i < count; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + a[i] + b[i]);
  }
}

// Empties the 16-bit sums into the wide ones when `rows` more would
// overflow them.
void makeRoomInNarrowSums(const std::vector<std::uint16_t>& narrow, std::vector<std::uint64_t>& wide,
                          std::int64_t& rowsInNarrow, std::int64_t rows) {
  if (rowsInNarrow + rows <= kMaxRowsInNarrowSums) return;
  wide.resize(narrow.size(), 0);
  for (std::size_t i = 0; i < narrow.size(); ++i) wide[i] += narrow[i];
  rowsInNarrow = 0;
}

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

// Averages `cells` whole cells of `cellWidth` columns through a table of
// rounded averages; `outsideSum` is 255 for every read outside the
// reference. A fixed width (kWidth > 0) lets the compiler unroll the sums.
template <int kWidth, typename Value>
void sweepCellsByTable(const Value* values, std::int64_t step, std::int64_t cellWidth, std::int64_t cells,
                       const std::uint8_t* table, std::uint64_t outsideSum, std::uint8_t* averages) {
  const std::int64_t width = kWidth > 0 ? kWidth : cellWidth;
  for (std::int64_t c = 0; c < cells; ++c, averages += kChannels) {
    const Value* v = values + c * width * step;
    std::uint64_t blue = outsideSum, green = outsideSum, red = outsideSum;
    for (std::int64_t x = 0; x < width; ++x, v += step) {
      blue += v[0];
      green += v[1];
      red += v[2];
    }
    averages[0] = table[blue];
    averages[1] = table[green];
    averages[2] = table[red];
  }
}

template <typename Value>
void sweepCellsByTable(const Value* values, std::int64_t step, std::int64_t cellWidth, std::int64_t cells,
                       const std::uint8_t* table, std::uint64_t outsideSum, std::uint8_t* averages) {
  // The window's cells at thickness 1 and at its default thickness of 5.
  if (cellWidth == kStripesPerCell) {
    sweepCellsByTable<kStripesPerCell>(values, step, cellWidth, cells, table, outsideSum, averages);
  } else if (cellWidth == 5 * kStripesPerCell) {
    sweepCellsByTable<5 * kStripesPerCell>(values, step, cellWidth, cells, table, outsideSum, averages);
  } else {
    sweepCellsByTable<0>(values, step, cellWidth, cells, table, outsideSum, averages);
  }
}

}  // namespace

CellRowPainter::CellRowPainter(const StripeLayout& layout)
    : layout_(layout), scratch_(std::make_unique<Scratch>()) {
  const LayoutGeometry& g = geometryOf(layout);
  const std::size_t sourceWidth = static_cast<std::size_t>(g.source.width);
  scratch_->columnSums.resize(kChannels * sourceWidth);
  if (!g.tiled) scratch_->prefix.resize(kChannels * (sourceWidth + 1));
  scratch_->averages.resize(static_cast<std::size_t>(g.cellsPerRow) * kChannels);
}

CellRowPainter::~CellRowPainter() = default;

void CellRowPainter::begin(std::int64_t) {
  scratch_->heldRow = nullptr;
  scratch_->rowsAdded = 0;
  scratch_->rowsInNarrowSums = 0;
  scratch_->wideSums.clear();
}

void CellRowPainter::addSourceRow(const std::uint8_t* pixels, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const LayoutGeometry& g = geometryOf(layout_);
  const std::size_t width = static_cast<std::size_t>(g.source.width);
  if (g.linear) {
    const std::array<std::uint16_t, 256>& toLinear = detail::linearTable();
    s.wideSums.resize(kChannels * width, 0);
    for (std::size_t x = 0; x < width; ++x) {
      for (int ch = 0; ch < kChannels; ++ch) s.wideSums[x * kChannels + ch] += toLinear[pixels[x * bytesPerPixel + ch]];
    }
    ++s.rowsAdded;
    return;
  }
  ++s.rowsAdded;
  if (s.heldRow == nullptr) {
    s.heldRow = pixels;
    s.heldRowBytesPerPixel = bytesPerPixel;
    return;
  }
  makeRoomInNarrowSums(s.columnSums, s.wideSums, s.rowsInNarrowSums, 2);
  if (bytesPerPixel == kBgrPixelBytes && s.heldRowBytesPerPixel == kBgrPixelBytes) {
    addTwoRows(s.columnSums.data(), s.heldRow, pixels, width, s.rowsInNarrowSums == 0);
  } else {
    addRow(s.columnSums.data(), s.heldRow, width, s.heldRowBytesPerPixel, s.rowsInNarrowSums == 0);
    addRow(s.columnSums.data(), pixels, width, bytesPerPixel, false);
  }
  s.heldRow = nullptr;
  s.rowsInNarrowSums += 2;
}

void CellRowPainter::finish() {
  Scratch& s = *scratch_;
  const LayoutGeometry& g = geometryOf(layout_);
  if (s.heldRow != nullptr && s.rowsAdded > 1) {
    // The last of an odd number of rows.
    makeRoomInNarrowSums(s.columnSums, s.wideSums, s.rowsInNarrowSums, 1);
    addRow(s.columnSums.data(), s.heldRow, static_cast<std::size_t>(g.source.width), s.heldRowBytesPerPixel,
           s.rowsInNarrowSums == 0);
    s.heldRow = nullptr;
    ++s.rowsInNarrowSums;
  }
  const std::int64_t sourceWidth = g.source.width;
  const std::int64_t thickness = g.settings.thickness;
  const std::uint64_t reads = g.readsPerCell;
  const std::uint64_t rowsIn = static_cast<std::uint64_t>(s.rowsAdded);
  const int perCell = detail::stripesPerCell(g);

  // The in-picture sums of the columns [begin, end), per channel.
  auto sumOf = [&](std::int64_t begin, std::int64_t end, std::uint64_t sums[kChannels]) {
    if (s.rowsAdded == 0 || begin >= end) return;
    if (s.heldRow != nullptr) {
      sumColumns(s.heldRow, static_cast<std::size_t>(s.heldRowBytesPerPixel), begin, end, sums);
      return;
    }
    if (s.rowsInNarrowSums > 0) sumColumns(s.columnSums.data(), kChannels, begin, end, sums);
    if (!s.wideSums.empty()) sumColumns(s.wideSums.data(), kChannels, begin, end, sums);
  };

  // sum / reads rounded half to even, where sum adds white for each of the
  // `outside` reads that fall outside the reference; with the inside edge
  // rule, the sum of the reads inside over their count, and white for a
  // cell with none inside (what the white rule gives it).
  const std::uint8_t* table = g.averageTable ? g.averageTable->data() : nullptr;
  const std::uint64_t white = g.linear ? detail::kLinearWhite : 255;
  const bool fits64 = reads <= UINT64_MAX / white;  // then white x reads fits in 64 bits
  const bool insideOnly = g.edge == Edge::Inside;
  auto average = [&](std::uint64_t inside, std::uint64_t outside) -> std::uint32_t {
    if (table) return table[inside + 255 * outside];
    std::uint64_t divisor = reads;
    if (insideOnly) {
      if (outside == reads) return 255;
      divisor = reads - outside;
      outside = 0;
    }
    const std::uint32_t mean = fits64 ? divideRoundedToEven<std::uint64_t>(inside + white * outside, divisor)
                                      : divideRoundedToEven<Uint128>(Uint128{inside} + Uint128{white} * outside, divisor);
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
  if (g.tiled && reads > 0 && s.rowsAdded > 0 && s.wideSums.empty()) {
    // Cells wholly inside the reference's columns, summed in one sweep.
    const std::int64_t cellWidth = perCell * thickness;
    const std::int64_t inner = std::min(g.cellsPerRow, sourceWidth / cellWidth);
    const std::uint64_t outside = reads - static_cast<std::uint64_t>(cellWidth) * rowsIn;
    auto sweep = [&](const auto* values, std::int64_t step) {
      if (table) {
        sweepCellsByTable(values, step, cellWidth, inner, table, 255 * outside,
                          s.averages.data());
        return;
      }
      for (std::int64_t c = 0; c < inner; ++c) {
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
    if (s.heldRow != nullptr) {
      sweep(s.heldRow, s.heldRowBytesPerPixel);
    } else {
      sweep(s.columnSums.data(), kChannels);
    }
    done = inner;
  } else if (!g.tiled) {
    // Stripes may overlap or wrap: running sums answer any span at once.
    std::uint64_t running[kChannels] = {0, 0, 0};
    s.prefix[0] = s.prefix[1] = s.prefix[2] = 0;
    for (std::int64_t x = 0; x < sourceWidth; ++x) {
      sumOf(x, x + 1, running);
      for (int ch = 0; ch < kChannels; ++ch) s.prefix[kChannels * (x + 1) + ch] = running[ch];
    }
  }

  for (std::int64_t c = done; c < g.cellsPerRow; ++c) {
    std::uint64_t inside[kChannels] = {0, 0, 0};
    std::uint64_t insideColumns = 0;
    if (g.tiled) {
      const std::int64_t begin = std::min(perCell * thickness * c, sourceWidth);
      const std::int64_t end = std::min(begin + perCell * thickness, sourceWidth);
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

std::span<const Colour> CellRowPainter::columnColours() {
  Scratch& s = *scratch_;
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

void CellRowPainter::writeBgr(std::uint8_t* out, int bytesPerPixel) const {
  const LayoutGeometry& g = geometryOf(layout_);
  const std::uint8_t* averages = scratch_->averages.data();
  const std::int64_t width = g.canvas.width;
  const int perCell = detail::stripesPerCell(g);
  if (g.tiled && g.shown.width == width) {
    // Stripes side by side from column 0 across the whole width.
    const std::int64_t thickness = g.settings.thickness;
    std::int64_t x = 0;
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
    int stripe = static_cast<int>(x / thickness % perCell);
    if (std::endian::native == std::endian::little && bytesPerPixel == kBgrPixelBytes && thickness <= 8) {
      // Narrow stripes of 3-byte pixels, each pixel stored as a 4-byte word
      // whose last byte the next pixel overwrites: every stripe but the
      // row's last, so that nothing is written past the row.
      // Each stripe's colours and the place of its channel in the averages.
      const Colour* colours[kMaxStripeTerms] = {};
      int channelOf[kMaxStripeTerms] = {};
      for (int s = 0; s < perCell; ++s) {
        colours[s] = g.termColours.data() + static_cast<std::size_t>(s) * 256;
        channelOf[s] = g.terms[s].channel == Channel::Red ? 2 : g.terms[s].channel == Channel::Green ? 1 : 0;
      }
      for (; x + thickness < width; x += thickness, out += thickness * kBgrPixelBytes) {
        const Colour colour = colours[stripe][averages[channelOf[stripe]]];
        const std::uint32_t word = std::uint32_t{blueOf(colour)} | std::uint32_t{greenOf(colour)} << 8 |
                                   std::uint32_t{redOf(colour)} << 16;
        for (std::int64_t i = 0; i < thickness; ++i) std::memcpy(out + i * kBgrPixelBytes, &word, sizeof word);
        if (++stripe == perCell) {
          stripe = 0;
          averages += kChannels;
        }
      }
    }
    for (; x < width; x += thickness) {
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

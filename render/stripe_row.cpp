// The stripe rows of a finished cell row: one canvas row of the cells'
// stripes as pixel bytes (writeBgr(), bgrRow()) or as colours per column
// (columnColours()), and the canvas rows of a cell row given their final
// bytes (writeCellRowLines()).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <vector>

#include "render/cell_row_state.h"
#include "render/painters.h"
#include "render/row_copier.h"

namespace strivane {

using detail::kBgrPixelBytes;
using detail::kChannels;
using detail::kNoOwner;
using detail::LayoutGeometry;
using detail::OwnerRun;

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

const std::uint8_t* detail::EngineAccess::averages(const CellRowPainter& painter) {
  painter.scratch_->averagesFromRow();
  return painter.scratch_->averages.data();
}

std::span<const Colour> CellRowPainter::columnColours() const {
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

namespace {

// Where a row of stripes side by side from column 0 is written next:
// column x, its first byte, and the averages of its cell. The writers take
// it by value and return it moved on: held in registers, it is not read
// back after each store into the row (which may alias anything).
struct StripeCursor {
  std::int64_t x = 0;
  std::uint8_t* out = nullptr;
  const std::uint8_t* averages = nullptr;
};

// The window's modes with one-pixel stripes, as 3-byte pixels on a
// little-endian processor: a stripe's pixel is the mode's base (black or
// white) with its own channel set to the cell's average: red in the left
// stripe, green in the middle one, blue in the right one, or blue first
// (kChannelOfStripe). Whole cells only.
template <detail::ThinOrder kOrder>
[[nodiscard]] StripeCursor writeThinCellsIn(std::uint8_t base, std::int64_t width, StripeCursor at) {
  // Stripe s sets channel c at byte 3s + c of the cell's 9 bytes; the
  // first 8 go out as one little-endian word, the ninth on its own.
  static_assert(kStripesPerCell == 3 && kBgrPixelBytes == 3, "the word is laid out for three 3-byte stripes");
  constexpr std::int64_t kCellBytes = detail::kThinCellBytes;
  static constexpr std::array<int, kStripesPerCell> kChannelOfStripe =
      kOrder == detail::ThinOrder::RedFirst ? std::array<int, kStripesPerCell>{2, 1, 0}
                                            : std::array<int, kStripesPerCell>{0, 1, 2};
  constexpr auto byteOf = [](int stripe) { return kBgrPixelBytes * stripe + kChannelOfStripe[stripe]; };
  std::uint64_t baseWord = base == 0 ? 0 : ~std::uint64_t{0};
  for (int stripe = 0; stripe < kStripesPerCell; ++stripe) {
    if (byteOf(stripe) < 8) baseWord &= ~(std::uint64_t{0xFF} << 8 * byteOf(stripe));
  }
  for (; at.x + kStripesPerCell <= width; at.x += kStripesPerCell, at.out += kCellBytes, at.averages += kChannels) {
    std::uint64_t word = baseWord;
    std::uint8_t ninth = base;
    for (int stripe = 0; stripe < kStripesPerCell; ++stripe) {
      const std::uint8_t average = at.averages[kChannelOfStripe[stripe]];
      if (byteOf(stripe) < 8) {
        word |= std::uint64_t{average} << 8 * byteOf(stripe);
      } else {
        ninth = average;
      }
    }
    std::memcpy(at.out, &word, 8);
    at.out[8] = ninth;
  }
  return at;
}

[[nodiscard]] StripeCursor writeThinCells(const LayoutGeometry& g, StripeCursor at) {
  const std::uint8_t base = *(g.mode ? g.mode : g.blueFirstMode) == StripeMode::Rgb ? 0 : 255;
  return g.mode ? writeThinCellsIn<detail::ThinOrder::RedFirst>(base, g.canvas.width, at)
                : writeThinCellsIn<detail::ThinOrder::BlueFirst>(base, g.canvas.width, at);
}

// Stripes of up to 8 pixels, as 3-byte pixels on a little-endian
// processor: each stripe's pixel repeated in an 8-byte word (blue, green,
// red, blue, green, red, blue, green), stored every 6 bytes. The last
// store runs up to 5 bytes past the stripe, into the next one (written
// over next): stripes stop here 2 pixels before the end.
constexpr int kMaxNarrowTerms = 16;
constexpr std::int64_t kMaxNarrowThickness = 8;

// A pixel's 3 bytes repeated in an 8-byte word: b g r b g r b g.
constexpr std::uint64_t repeated(std::uint64_t pixel) { return pixel | pixel << 24 | pixel << 48; }

[[nodiscard]] StripeCursor writeNarrowStripes(const LayoutGeometry& g, StripeCursor at) {
  const std::int64_t width = g.canvas.width;
  const std::int64_t thickness = g.settings.thickness;
  const int perCell = detail::stripesPerCell(g);
  struct Term {
    const std::uint64_t* words;  // its stripe word for each average
    int channel;                 // the average it reads, in blue, green, red order
  } terms[kMaxNarrowTerms];
  for (int stripe = 0; stripe < perCell; ++stripe) {
    const Channel channel = g.terms[static_cast<std::size_t>(stripe)].channel;
    terms[stripe] = {g.termWords.data() + 256 * static_cast<std::size_t>(stripe),
                     channel == Channel::Red ? 2 : channel == Channel::Green ? 1 : 0};
  }
  const std::int64_t stripeBytes = kBgrPixelBytes * thickness;
  auto storeStripe = [stripeBytes](std::uint8_t* out, std::uint64_t word) {
    for (std::int64_t i = 0; i < stripeBytes; i += 6) std::memcpy(out + i, &word, 8);
  };
  if (g.mode || g.blueFirstMode) {
    // The window's modes, a whole cell at a time: each stripe's pixel
    // is the base with its own channel set to the average, no table. The
    // first stripe sets red (blue when blue comes first), the last blue.
    const std::uint64_t base = *(g.mode ? g.mode : g.blueFirstMode) == StripeMode::Rgb ? 0 : 0xFFFFFF;
    const int first = g.mode ? 2 : 0;
    const int last = 2 - first;
    const auto pixel = [base](const std::uint8_t* averages, int channel) {
      return repeated((base & ~(std::uint64_t{0xFF} << 8 * channel)) | std::uint64_t{averages[channel]} << 8 * channel);
    };
    const std::int64_t cellPixels = kStripesPerCell * thickness;
    for (; at.x + cellPixels + 2 <= width; at.x += cellPixels, at.out += kStripesPerCell * stripeBytes) {
      storeStripe(at.out, pixel(at.averages, first));
      storeStripe(at.out + stripeBytes, pixel(at.averages, 1));
      storeStripe(at.out + 2 * stripeBytes, pixel(at.averages, last));
      at.averages += kChannels;
    }
  }
  for (int stripe = 0; at.x + thickness + 2 <= width; at.x += thickness, at.out += stripeBytes) {
    storeStripe(at.out, terms[stripe].words[at.averages[terms[stripe].channel]]);
    if (++stripe == perCell) {
      stripe = 0;
      at.averages += kChannels;
    }
  }
  return at;
}

// The stripes left, each filled with its colour.
[[nodiscard]] StripeCursor writeStripes(const LayoutGeometry& g, StripeCursor at, int bytesPerPixel) {
  const std::int64_t width = g.canvas.width;
  const std::int64_t thickness = g.settings.thickness;
  const int perCell = detail::stripesPerCell(g);
  for (int stripe = static_cast<int>(at.x / thickness % perCell); at.x < width; at.x += thickness) {
    const std::int64_t count = std::min(thickness, width - at.x);
    fillBgr(at.out, count, detail::stripeColour(g, at.averages, stripe), bytesPerPixel);
    at.out += count * bytesPerPixel;
    if (++stripe == perCell) {
      stripe = 0;
      at.averages += kChannels;
    }
  }
  return at;
}

// Any other layout: each run of columns that one stripe owns last, and
// background elsewhere.
void writeOwnerRuns(const LayoutGeometry& g, const std::uint8_t* averages, std::uint8_t* out, int bytesPerPixel) {
  const int perCell = detail::stripesPerCell(g);
  std::int64_t done = 0;
  for (const OwnerRun& run : g.owners) {
    const Colour colour = run.owner == kNoOwner
                              ? g.background
                              : detail::stripeColour(g, averages + kChannels * (run.owner / perCell),
                                                     static_cast<int>(run.owner % perCell));
    fillBgr(out + run.begin * bytesPerPixel, run.end - run.begin, colour, bytesPerPixel);
    done = run.end;
  }
  fillBgr(out + done * bytesPerPixel, g.canvas.width - done, g.background, bytesPerPixel);
}

}  // namespace

void CellRowPainter::writeBgr(std::uint8_t* out, int bytesPerPixel) const {
  const LayoutGeometry& g = geometryOf(layout_);
  Scratch& s = *scratch_;
  if (!g.tiled || g.shown.width != g.canvas.width) {
    s.averagesFromRow();
    writeOwnerRuns(g, s.averages.data(), out, bytesPerPixel);
    return;
  }
  // Stripes side by side from column 0 across the whole width.
  StripeCursor at{0, out, s.averages.data()};
  if (s.averagesInRow && bytesPerPixel == kBgrPixelBytes) {
    // Cells already in canvas bytes (none when no whole cell fits).
    const auto cellBytes = static_cast<std::size_t>(detail::kThinCellBytes * s.rowCells);
    if (cellBytes > 0 && out != s.row.data()) std::memcpy(out, s.row.data(), cellBytes);
    at = {kStripesPerCell * s.rowCells, out + cellBytes, at.averages + kChannels * s.rowCells};
  } else {
    s.averagesFromRow();
  }
  const bool bgrWords = std::endian::native == std::endian::little && bytesPerPixel == kBgrPixelBytes;
  if (bgrWords && g.settings.thickness == 1 && (g.mode || g.blueFirstMode)) at = writeThinCells(g, at);
  if (bgrWords && g.settings.thickness <= kMaxNarrowThickness && detail::stripesPerCell(g) <= kMaxNarrowTerms) {
    at = writeNarrowStripes(g, at);
  }
  static_cast<void>(writeStripes(g, at, bytesPerPixel));
}

void writeCellRowLines(const StripeLayout& layout, const CellRowPainter& painter, Span rows,
                       const RowAddress& rowAt, int bytesPerPixel, bool streamingStores) {
  detail::writeCellRowLines(layout, painter, rows, rowAt, bytesPerPixel, streamingStores, false);
}

void detail::makeOpaque(std::uint8_t* row, std::int64_t width) {
  for (std::int64_t x = 0; x < width; ++x) row[4 * x + 3] = 255;
}

void detail::writeCellRowLines(const StripeLayout& layout, const CellRowPainter& painter, Span rows,
                               const RowAddress& rowAt, int bytesPerPixel, bool streamingStores, bool opaque) {
  const std::int64_t width = layout.canvas().width;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerPixel;
  const detail::RowCopier copier(streamingStores);
  const std::uint8_t* stripes = nullptr;  // the first stripe row, once written
  std::vector<std::uint8_t> opaqueStripes;  // the painter's row made opaque, when streamed
  // With streaming stores every row is streamed, the first one too: it is
  // written into a row the painter keeps in the cache first. Opaque rows
  // are made so once, and copied so.
  for (std::int64_t y = rows.begin; y < rows.end; ++y) {
    std::uint8_t* row = rowAt(y);
    if (layout.isGapRow(y)) {
      fillBgr(row, width, layout.background(), bytesPerPixel);
      if (opaque) makeOpaque(row, width);
    } else if (stripes != nullptr) {
      copier.copy(row, stripes, rowBytes);
    } else if (streamingStores) {
      stripes = painter.bgrRow(bytesPerPixel);
      if (opaque) {
        opaqueStripes.assign(stripes, stripes + rowBytes);
        makeOpaque(opaqueStripes.data(), width);
        stripes = opaqueStripes.data();
      }
      copier.copy(row, stripes, rowBytes);
    } else {
      painter.writeBgr(row, bytesPerPixel);
      if (opaque) makeOpaque(row, width);
      stripes = row;
    }
  }
}

}  // namespace strivane

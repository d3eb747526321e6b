// The stripe rows of a finished cell row: one canvas row of the cells'
// stripes as pixel bytes (writeBgr(), bgrRow()) or as colours per column
// (columnColours()), and the canvas rows of a cell row given their final
// bytes (writeCellRowLines()).
#include <algorithm>
#include <bit>
#include <cstring>

#include "render/cell_row_state.h"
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

void writeCellRowLines(const StripeLayout& layout, const CellRowPainter& painter, Span rows,
                       const RowAddress& rowAt, int bytesPerPixel, bool streamingStores) {
  const std::int64_t width = layout.canvas().width;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerPixel;
  const detail::RowCopier copier(streamingStores);
  const std::uint8_t* stripes = nullptr;  // the first stripe row, once written
  // With streaming stores every row is streamed, the first one too: it is
  // written into a row the painter keeps in the cache first.
  for (std::int64_t y = rows.begin; y < rows.end; ++y) {
    std::uint8_t* row = rowAt(y);
    if (layout.isGapRow(y)) {
      fillBgr(row, width, layout.background(), bytesPerPixel);
    } else if (stripes != nullptr) {
      copier.copy(row, stripes, rowBytes);
    } else if (streamingStores) {
      stripes = painter.bgrRow(bytesPerPixel);
      copier.copy(row, stripes, rowBytes);
    } else {
      painter.writeBgr(row, bytesPerPixel);
      stripes = row;
    }
  }
}

}  // namespace strivane

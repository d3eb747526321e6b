// The painters of a whole picture.
//
// A transform runs in these steps, with the names the code uses:
//   1. layout     StripeLayout works out where cells, stripes and gap bands
//                 fall (cell rows k, their sourceRows() and paintedRows());
//   2. add rows   CellRowPainter::addSourceRows() sums the reference rows
//                 of cell row k into per-column sums;
//   3. finish     CellRowPainter::finish() turns the sums into averages;
//   4. write      CellRowPainter::writeBgr() writes the first stripe row;
//   5. copy down  the cell row's other rows are copies of it;
//   6. gap rows   rows in a gap band are background.
// The band driver (paintCellRows(), bands.cpp) runs steps 2 to 5 for each
// cell row; the painters here give it the reference's rows and the canvas's.
// A banded layout on a 24- or 32-bit canvas writes each row once with its
// final bytes, the cell rows shared with a second thread (paintBanded;
// shareCellRows in share.cpp), or, when there are too few cell rows to
// share, both threads on each cell row (paintCellRowsTogether: each sums
// part of its rows, then writes part of its canvas rows). A banded layout
// on a canvas of any other format does the same in the canvas's own format
// (paintEncodedBanded, paint_encoded.cpp). Any other layout is drawn in
// the literal order, clipped (paintInOrder).
#include <algorithm>
#include <vector>

#include "render/layout.h"
#include "render/memory_rows.h"
#include "render/painters.h"
#include "render/row_copier.h"

namespace strivane {
namespace {

// A banded layout on a 24-bit or plain 32-bit canvas: each canvas row is
// written once, with its final bytes, and the cell rows are independent.
void paintBands(const StripeLayout& layout, std::span<std::uint8_t* const> rows, int bytesPerPixel,
                const Picture& reference, Span cellRows) {
  CellRowPainter painter(layout);
  detail::PictureRows source(reference);
  const std::size_t rowBytes = static_cast<std::size_t>(layout.canvas().width) * bytesPerPixel;
  detail::CellRowsInMemory canvas(layout, [rows](std::int64_t y) { return rows[y]; }, bytesPerPixel,
                                  rowBytes * rows.size() > detail::kStreamingBytes);
  paintCellRows(layout, painter, source, canvas, cellRows);
}

// Fewer cell rows than this on a picture large enough for two threads are
// not shared out whole (three cell rows would keep one thread busy for
// twice as long as the other): both threads work on each of them.
constexpr std::int64_t kFewCellRows = 16;

// Both threads on each cell row: its source rows in two halves, each
// summed by a painter of its own, the second painter's sums then added to
// the first's.
class RowsSummedTogether final : public ReferenceRows {
 public:
  RowsSummedTogether(const StripeLayout& layout, const Picture& reference, std::int64_t pixels)
      : other_(layout), sources_{detail::PictureRows(reference), detail::PictureRows(reference)}, pixels_(pixels) {}

  void addTo(CellRowPainter& painter, Span rows) override {
    const std::int64_t half = rows.begin + rows.size() / 2;
    const Span parts[kParts] = {{rows.begin, half}, {half, rows.end}};
    CellRowPainter* const painters[kParts] = {&painter, &other_};
    other_.begin(painter.cellRow());
    detail::shareCellRows(kParts, pixels_, [&](std::int64_t first, std::int64_t end) {
      for (std::int64_t part = first; part < end; ++part) sources_[part].addTo(*painters[part], parts[part]);
    });
    painter.addSumsOf(other_);
  }

 private:
  static constexpr std::int64_t kParts = 2;
  CellRowPainter other_;
  // A painter may hold the last row it read: each part reads its own.
  detail::PictureRows sources_[kParts];
  const std::int64_t pixels_;
};

// Both threads on each cell row's canvas rows: the first stripe row is
// written once, then each thread copies it into pieces of the rows.
class RowsWrittenTogether final : public CanvasRows {
 public:
  RowsWrittenTogether(const StripeLayout& layout, std::span<std::uint8_t* const> rows, int bytesPerPixel,
                      std::int64_t pixels)
      : layout_(layout),
        rows_(rows),
        bytesPerPixel_(bytesPerPixel),
        rowBytes_(static_cast<std::size_t>(layout.canvas().width) * bytesPerPixel),
        streamingStores_(rowBytes_ * rows.size() > detail::kStreamingBytes),
        pixels_(pixels),
        stripes_(rowBytes_) {}

  void write(const CellRowPainter& painter, Span painted) override {
    if (layout_.hasStripeRow(painted)) painter.writeBgr(stripes_.data(), bytesPerPixel_);
    const std::int64_t pieceRows = std::max<std::int64_t>(1, (painted.size() + kPieces - 1) / kPieces);
    detail::shareCellRows((painted.size() + pieceRows - 1) / pieceRows, pixels_, [&](std::int64_t first, std::int64_t end) {
      const std::int64_t top = painted.begin + first * pieceRows;
      const std::int64_t bottom = std::min(painted.end, painted.begin + end * pieceRows);
      // Each thread's own copier: its streamed stores are fenced on that
      // thread before the piece is done.
      const detail::RowCopier copier(streamingStores_);
      for (std::int64_t y = top; y < bottom; ++y) {
        if (layout_.isGapRow(y)) {
          fillBgr(rows_[y], layout_.canvas().width, layout_.background(), bytesPerPixel_);
        } else {
          copier.copy(rows_[y], stripes_.data(), rowBytes_);
        }
      }
    });
  }

 private:
  static constexpr std::int64_t kPieces = 16;
  const StripeLayout& layout_;
  const std::span<std::uint8_t* const> rows_;
  const int bytesPerPixel_;
  const std::size_t rowBytes_;
  const bool streamingStores_;
  const std::int64_t pixels_;
  std::vector<std::uint8_t> stripes_;
};

// The same as paintBands() over every cell row, with both threads on each
// cell row: each sums part of its source rows, then each writes part of its
// canvas rows.
void paintCellRowsTogether(const StripeLayout& layout, std::span<std::uint8_t* const> rows, int bytesPerPixel,
                           const Picture& reference) {
  const std::int64_t pixels = std::int64_t{layout.canvas().width} * layout.canvas().height;
  CellRowPainter painter(layout);
  RowsSummedTogether source(layout, reference, pixels);
  RowsWrittenTogether canvas(layout, rows, bytesPerPixel, pixels);
  paintCellRows(layout, painter, source, canvas, Span{0, layout.cellRowCount()});
}

void paintBanded(const StripeLayout& layout, Picture& canvas, const Picture& reference) {
  const int bytesPerPixel = canvas.bitsPerPixel() / 8;
  const std::vector<std::uint8_t*> rows = detail::rowsToOverwrite(canvas);

  const std::int64_t pixels = std::int64_t{canvas.width()} * canvas.height();
  if (layout.cellRowCount() < kFewCellRows && detail::sharesPicturesOf(pixels)) {
    paintCellRowsTogether(layout, rows, bytesPerPixel, reference);
    return;
  }
  detail::shareCellRows(layout.cellRowCount(), pixels, [&](std::int64_t first, std::int64_t end) {
    paintBands(layout, rows, bytesPerPixel, reference, Span{first, end});
  });
}

// Canvas rows of any format, in the literal order: each cell row's stripe
// lines drawn a run of stripe columns at a time, clipped to `width`
// columns. Rows in gap bands are filled afterwards: a cell row with no
// other row draws nothing.
class DrawnRows final : public CanvasRows {
 public:
  DrawnRows(const StripeLayout& layout, Picture& canvas, std::int64_t width)
      : layout_(layout), canvas_(canvas), width_(width) {}

  void write(const CellRowPainter& painter, Span rows) override {
    if (!layout_.hasStripeRow(rows)) return;
    const std::span<const Colour> colours = painter.columnColours();
    for (std::int64_t y = rows.begin; y < rows.end; ++y) {
      for (std::int64_t x = 0; x < width_;) {
        if (colours[x] == CellRowPainter::kNoStripe) {
          ++x;
          continue;
        }
        std::int64_t end = x + 1;
        while (end < width_ && colours[end] != CellRowPainter::kNoStripe) ++end;
        canvas_.drawRun(static_cast<std::int32_t>(y), static_cast<std::int32_t>(x), static_cast<std::int32_t>(end),
                        colours.data() + x);
        x = end;
      }
    }
  }

 private:
  const StripeLayout& layout_;
  Picture& canvas_;
  const std::int64_t width_;
};

}  // namespace

void detail::paintLayout(const StripeLayout& layout, Picture& canvas, Size shown, const Picture& reference) {
  if (paintsEncodedBands(layout, canvas)) {
    paintEncodedBanded(layout, canvas, reference);
  } else if (layout.banded() && holdsBgr(canvas)) {
    paintBanded(layout, canvas, reference);
  } else {
    paintInOrder(layout, canvas, shown, reference);
  }
}

// Any layout, any canvas format: the steps in their literal order, with
// the drawing clipped and the reading counted rather than done.
void detail::paintInOrder(const StripeLayout& layout, Picture& canvas, Size shown, const Picture& reference) {
  const Colour background = layout.background();
  canvas.fillRect(0, 0, shown.width, shown.height, background);
  CellRowPainter painter(layout);
  PictureRows source(reference);
  DrawnRows drawn(layout, canvas, std::min(shown.width, canvas.width()));
  paintCellRows(layout, painter, source, drawn, Span{0, layout.cellRowCount()});
  for (std::int64_t y = 0; y < canvas.height(); ++y) {
    if (layout.isGapRow(y)) canvas.fillRect(0, y, shown.width, y + 1, background);
  }
}

}  // namespace strivane

// The styles that reshape the picture: a scale K and horizontal stripes.
//
// By definition the scaled transform is the transform of the picture with
// each pixel repeated K x K times, and the horizontal one the transform of
// the transposed picture, transposed back. Neither picture is made here
// when the layout is banded and the canvas 24- or plain 32-bit:
//   - scaled: each reference row is widened K times once, and the cell row
//     sums it once for every enlarged row it stands for;
//   - horizontal: a band of NT reference rows is one column of cells of the
//     transposed picture, painted by an AcrossPainter (across.cpp).
// Every other layout or canvas goes through the pictures the definitions
// name.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "render/layout.h"
#include "render/memory_rows.h"
#include "render/painters.h"
#include "render/widened_rows.h"

namespace strivane::detail {
namespace {

// Cell rows `cellRows` of a banded layout whose source is `reference`
// enlarged `scale` times.
void paintScaledBands(const StripeLayout& layout, std::span<std::uint8_t* const> rows, int bytesPerPixel,
                      const Picture& reference, std::int32_t scale, Span cellRows) {
  CellRowPainter painter(layout);
  WidenedRows source(
      [&reference](std::int64_t y, std::uint8_t* scratch) -> const std::uint8_t* {
        if (reference.bitsPerPixel() == 24) return reference.row(static_cast<std::int32_t>(y));
        reference.readRowBgr(static_cast<std::int32_t>(y), scratch);
        return scratch;
      },
      reference.width(), scale);
  const std::size_t rowBytes = static_cast<std::size_t>(layout.canvas().width) * bytesPerPixel;
  CellRowsInMemory canvas(layout, [rows](std::int64_t y) { return rows[y]; }, bytesPerPixel,
                          rowBytes * rows.size() > kStreamingBytes);
  paintCellRows(layout, painter, source, canvas, cellRows);
}

// Horizontal stripes painted on `canvas` as it lies, from `reference` as it
// lies, a band at a time.
void paintAcross(const AcrossLayout& layout, Picture& canvas, const Picture& reference) {
  const std::vector<std::uint8_t*> rows = rowsToOverwrite(canvas);
  const int bytesPerPixel = canvas.bitsPerPixel() / 8;
  const std::size_t rowBytes = static_cast<std::size_t>(canvas.width()) * bytesPerPixel;
  shareCellRows(layout.bandCount(), std::int64_t{canvas.width()} * canvas.height(),
                [&](std::int64_t first, std::int64_t end) {
                  AcrossPainter painter(layout);
                  PictureRows source(reference);
                  StripesInMemory stripes([&rows](std::int64_t y) { return rows[y]; }, canvas.width(), bytesPerPixel,
                                          rowBytes * rows.size() > kStreamingBytes);
                  paintAcrossBands(layout, painter, source, stripes, bytesPerPixel, Span{first, end});
                });
}

}  // namespace

void paintStyled(StripeMode mode, Picture& displayed, Size shown, const Picture& reference,
                 const ConvertedFields& fields, const StripeStyle& style) {
  if (style.scale < 1) throw std::invalid_argument("a scale below 1");
  const std::int64_t k = style.scale;
  const bool across = style.orientation == Orientation::Horizontal;
  const auto seen = [&](std::int64_t width, std::int64_t height) {
    // Sizes past the 32-bit range cannot be made; formatOfSize() refuses them.
    width = std::min<std::int64_t>(width * k, INT32_MAX);
    height = std::min<std::int64_t>(height * k, INT32_MAX);
    return across ? Size{static_cast<std::int32_t>(height), static_cast<std::int32_t>(width)}
                  : Size{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  };
  // Pictures past the pixel limit are refused before anything is laid out.
  formatOfSize(displayed, std::int64_t{displayed.width()} * k, std::int64_t{displayed.height()} * k);
  formatOfSize(reference, std::int64_t{reference.width()} * k, std::int64_t{reference.height()} * k);
  const Size shownSeen = seen(shown.width, shown.height);
  std::optional<StripeLayout> layout;
  try {
    layout.emplace(mode, shownSeen, seen(displayed.width(), displayed.height()),
                   seen(reference.width(), reference.height()), fields.settings, fields.background, style);
  } catch (const Exception&) {
    displayed.fillRect(0, 0, shown.width, shown.height, fields.background);
    throw;
  }
  if (layout->banded() && holdsBgr(displayed)) {
    // Bands write every canvas row: the canvas need not hold the displayed
    // picture first.
    if (across && k == 1 && geometryOf(*layout).tiled) {
      paintAcross(EngineAccess::across(std::move(*layout), Size{reference.width(), reference.height()}), displayed,
                  reference);
      return;
    }
    const Picture source = across ? transposed(reference) : reference;
    Picture canvas = Picture::toOverwrite(formatOfSize(displayed, layout->canvas().width, layout->canvas().height));
    const std::vector<std::uint8_t*> rows = rowsToOverwrite(canvas);
    const int bytesPerPixel = canvas.bitsPerPixel() / 8;
    shareCellRows(layout->cellRowCount(), std::int64_t{canvas.width()} * canvas.height(),
                  [&](std::int64_t first, std::int64_t end) {
                    paintScaledBands(*layout, rows, bytesPerPixel, source, style.scale, Span{first, end});
                  });
    displayed = across ? transposed(canvas) : canvas;
    return;
  }
  // Anything else through the very pictures the definitions name.
  const auto reshaped = [&](const Picture& picture) {
    const Picture larger = k > 1 ? enlarged(picture, style.scale) : picture;
    return across ? transposed(larger) : larger;
  };
  const Picture source = reshaped(reference);
  // The command line paints over a copy of the reference: one reshaping
  // serves both.
  Picture canvas = displayed.sharesPixelsWith(reference) ? source : reshaped(displayed);
  paintInOrder(*layout, canvas, shownSeen, source);
  displayed = across ? transposed(canvas) : canvas;
}

}  // namespace strivane::detail

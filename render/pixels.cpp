// The transform on pixels in memory, from the source rows straight into the
// target rows. Pixels without alpha are read and written as they lie, red
// first or blue first; pixels with alpha are composited one row at a time
// on the way in, and made opaque on the way out. Only a few rows are held
// besides the two pictures:
//   - vertical cells go a cell row at a time: its source rows are added up
//     (CellRowPainter), widened K times as they come when scaled
//     (WidenedRows), and its target rows written (writeCellRowLines());
//   - horizontal stripes go a band of NT rows at a time, of the enlarged
//     rows when scaled: the band is added up (AcrossPainter) and each of its
//     stripes is one row copied into its T target rows.
// The few layouts those painters refuse go through whole pictures.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "render/kernels.h"
#include "render/layout.h"
#include "render/memory_rows.h"
#include "render/painters.h"
#include "render/widened_rows.h"

namespace strivane {
namespace {

bool hasAlpha(PixelOrder order) { return order == PixelOrder::Bgra || order == PixelOrder::Rgba; }
bool redFirst(PixelOrder order) { return order == PixelOrder::Rgb || order == PixelOrder::Rgba; }

// One row of `order` as blue, green, red bytes, alpha composited over
// `background`.
void rowToBgr(const std::uint8_t* in, PixelOrder order, std::int32_t width, Colour background,
              std::uint8_t* out) {
  const int step = bytesPerPixel(order);
  const int red = redFirst(order) ? 0 : 2;
  const int blue = 2 - red;
  for (std::int32_t x = 0; x < width; ++x, in += step, out += detail::kBgrPixelBytes) {
    if (hasAlpha(order)) {
      out[0] = compositeOver(in[blue], in[3], blueOf(background));
      out[1] = compositeOver(in[1], in[3], greenOf(background));
      out[2] = compositeOver(in[red], in[3], redOf(background));
    } else {
      out[0] = in[blue];
      out[1] = in[1];
      out[2] = in[red];
    }
  }
}

}  // namespace

bool detail::opaqueToBgrPlain(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, bool redFirst) {
  std::uint8_t alpha = 0xFF;
  const int red = redFirst ? 0 : 2;
  for (std::int64_t x = 0; x < width; ++x, in += 4, out += detail::kBgrPixelBytes) {
    alpha &= in[3];
    out[0] = in[2 - red];
    out[1] = in[1];
    out[2] = in[red];
  }
  return alpha == 0xFF;
}

namespace {

// Turns a row the painter wrote (blue, green, red, and a zero fourth byte
// at 4 bytes) into `order`, in place: red and blue swapped where red comes
// first, alpha made opaque.
void rowFromBgr(std::uint8_t* row, PixelOrder order, std::int32_t width) {
  const int step = bytesPerPixel(order);
  if (!redFirst(order) && !hasAlpha(order)) return;
  for (std::int32_t x = 0; x < width; ++x, row += step) {
    if (redFirst(order)) std::swap(row[0], row[2]);
    if (hasAlpha(order)) row[3] = 255;
  }
}

Colour swappedRedBlue(Colour colour) { return makeColour(blueOf(colour), greenOf(colour), redOf(colour)); }

Channel swappedRedBlue(Channel channel) {
  return channel == Channel::Red ? Channel::Blue : channel == Channel::Blue ? Channel::Red : channel;
}

template <typename Byte>
void checkAddressable(const PixelRows<Byte>& pixels, const char* what) {
  if (pixels.width < 0 || pixels.height < 0) throw std::invalid_argument(std::string(what) + ": negative size");
  if (pixels.width == 0 || pixels.height == 0) return;
  if (pixels.data == nullptr) throw std::invalid_argument(std::string(what) + ": no pixels");
  const std::int64_t rowBytes = std::int64_t{pixels.width} * bytesPerPixel(pixels.order);
  if (pixels.height > 1 && std::llabs(pixels.rowStride) < rowBytes) {
    throw std::invalid_argument(std::string(what) + ": rows overlap (stride shorter than a row)");
  }
}

// Pixels without alpha are read and written as they lie. The engine adds
// bytes by their place and writes blue, green, red: for a red-first
// source the stripes take their averages from the swapped places, and for
// a red-first target their colours (and the background) are swapped, so
// the bytes land in the target's order.
struct EngineStyle {
  StripeStyle style;
  Colour background;
};

EngineStyle engineStyleFor(StripeMode mode, const StripeStyle& style, Colour background, PixelOrder in,
                           PixelOrder out) {
  const bool redFirstIn = in == PixelOrder::Rgb;
  const bool redFirstOut = redFirst(out);
  EngineStyle engine{style, redFirstOut ? swappedRedBlue(background) : background};
  if (!redFirstIn && !redFirstOut) return engine;
  if (engine.style.terms.empty()) engine.style.terms = termsOf(mode);
  for (StripeTerm& term : engine.style.terms) {
    if (redFirstIn) term.channel = swappedRedBlue(term.channel);
    if (redFirstOut) {
      term.low = swappedRedBlue(term.low);
      term.high = swappedRedBlue(term.high);
    }
  }
  return engine;
}

// The source's rows as the engine reads them (see engineStyleFor()): rows
// without alpha where they lie, rows with alpha composited over
// `background` into the scratch row. A row all opaque, as video's frames
// are, has only its colours to move.
detail::BgrRowReader sourceRowReader(const PixelRows<const std::uint8_t>& source, Colour background) {
  if (!hasAlpha(source.order)) return [&source](std::int64_t y, std::uint8_t*) { return source.row(y); };
  return [&source, background](std::int64_t y, std::uint8_t* scratch) -> const std::uint8_t* {
    const std::uint8_t* row = source.row(y);
    if (!detail::kernels().opaqueToBgr(row, source.width, scratch, redFirst(source.order))) {
      rowToBgr(row, source.order, source.width, background, scratch);
    }
    return scratch;
  };
}

// Vertical cells, a cell row at a time: `layout` is banded, of the target's
// size, its source the source enlarged `scale` times; alpha is composited
// over `alphaBackground`.
void paintCells(const StripeLayout& layout, const PixelRows<const std::uint8_t>& source,
                const PixelRows<std::uint8_t>& target, Colour alphaBackground, std::int32_t scale) {
  // The cell rows [first, end): each paints rows of its own, so two threads
  // can share them.
  const auto paintCellRange = [&](std::int64_t first, std::int64_t end) {
    CellRowPainter painter(layout);
    detail::WidenedRows rows(sourceRowReader(source, alphaBackground), source.width, scale);
    detail::CellRowsInMemory canvas(layout, [&](std::int64_t y) { return target.row(y); }, bytesPerPixel(target.order),
                                    false, hasAlpha(target.order));
    paintCellRows(layout, painter, rows, canvas, Span{first, end});
  };
  detail::shareCellRows(layout.cellRowCount(), std::int64_t{target.width} * target.height, paintCellRange);
}

// Horizontal stripes, a band at a time: `layout` is banded, of the target's
// size, its source the source enlarged `scale` times; alpha is composited
// over `alphaBackground`.
void paintBands(const AcrossLayout& layout, const PixelRows<const std::uint8_t>& source,
                const PixelRows<std::uint8_t>& target, Colour alphaBackground, std::int32_t scale) {
  const int targetBytes = bytesPerPixel(target.order);
  const auto paintBandRange = [&](std::int64_t first, std::int64_t end) {
    AcrossPainter painter(layout);
    detail::WidenedRows rows(sourceRowReader(source, alphaBackground), source.width, scale);
    detail::StripesInMemory stripes([&](std::int64_t y) { return target.row(y); }, target.width, targetBytes, false,
                                    hasAlpha(target.order));
    paintAcrossBands(layout, painter, rows, stripes, targetBytes, Span{first, end});
  };
  detail::shareCellRows(layout.bandCount(), std::int64_t{target.width} * target.height, paintBandRange);
}

// True when a 24-bit picture of `size` keeps within the pixel limit, as
// every picture the transform makes must.
bool withinPixelLimit(Size size) {
  const std::optional<std::uint64_t> stride = rowStrideFor(size.width, 24);
  return stride && (size.height == 0 || *stride <= kMaxPixelBytes / static_cast<std::uint64_t>(size.height));
}

// The transform through whole pictures: a reference made of the source, a
// canvas painted from it, then copied into the target. Only for what the
// band painters refuse (see stripePixels()).
void paintThroughPictures(StripeMode mode, const ConvertedFields& fields, const StripeStyle& style,
                          const PixelRows<const std::uint8_t>& source, const PixelRows<std::uint8_t>& target) {
  PictureFormat format;
  format.width = source.width;
  format.height = source.height;
  Picture reference = Picture::blank(format);
  for (std::int32_t y = 0; y < source.height; ++y) {
    rowToBgr(source.row(y), source.order, source.width, fields.background, reference.drawableRow(y));
  }
  Picture canvas = reference;
  detail::paintStyled(mode, canvas, Size{source.width, source.height}, reference, fields, style);
  const int step = bytesPerPixel(target.order);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(target.width) * step);
  for (std::int32_t y = 0; y < target.height; ++y) {
    // Spread 3-byte pixels out to the target's size, then turn them round.
    const std::uint8_t* painted = canvas.row(y);
    for (std::int32_t x = 0; x < target.width; ++x) {
      std::copy_n(painted + detail::kBgrPixelBytes * x, detail::kBgrPixelBytes, row.data() + step * x);
    }
    rowFromBgr(row.data(), target.order, target.width);
    std::copy(row.begin(), row.end(), target.row(y));
  }
}

}  // namespace

int bytesPerPixel(PixelOrder order) { return hasAlpha(order) ? 4 : 3; }

void stripePixels(StripeMode mode, const ConvertedFields& fields, const PixelRows<const std::uint8_t>& source,
                  const PixelRows<std::uint8_t>& target, const StripeStyle& style) {
  checkAddressable(source, "source");
  checkAddressable(target, "target");
  if (style.scale < 1) throw std::invalid_argument("a scale below 1");
  if (std::int64_t{source.width} * style.scale != target.width ||
      std::int64_t{source.height} * style.scale != target.height) {
    throw std::invalid_argument("the target is not the source's size times the scale");
  }
  // The layouts are those of the target's size: a scaled transform is the
  // transform of the enlarged source.
  const Size size{target.width, target.height};
  const bool reshaped = style.scale != 1 || style.orientation == Orientation::Horizontal;
  // A scaled or horizontal result past the pixel limit is one the picture
  // transform cannot make: the pictures path refuses it as it always has.
  if (reshaped && !withinPixelLimit(size)) {
    paintThroughPictures(mode, fields, style, source, target);
    return;
  }
  const EngineStyle engine = engineStyleFor(mode, style, fields.background, source.order, target.order);
  // A layout that is not banded (a period of 0 or less, cell rows wrapping
  // past 32 bits) paints rows more than once or out of order, and
  // horizontal cells that do not tile (a thickness of 0 or less, cells
  // wrapping past 32 bits) do not fall in bands of rows: these go through
  // whole pictures, painted in the transform's literal order.
  if (style.orientation == Orientation::Horizontal) {
    const AcrossLayout layout(mode, size, fields.settings, engine.background, engine.style);
    if (!layout.banded()) {
      paintThroughPictures(mode, fields, style, source, target);
      return;
    }
    paintBands(layout, source, target, fields.background, style.scale);
    return;
  }
  const StripeLayout layout(mode, size, size, size, fields.settings, engine.background, engine.style);
  if (!layout.banded()) {
    paintThroughPictures(mode, fields, style, source, target);
    return;
  }
  paintCells(layout, source, target, fields.background, style.scale);
}

}  // namespace strivane

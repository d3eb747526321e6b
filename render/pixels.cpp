// The transform on pixels in memory. Pixels without alpha are read and
// written as they lie, red first or blue first; pixels with alpha are
// composited one row at a time on the way in, and made opaque on the way
// out. Nothing as large as the picture is ever copied.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "render/layout.h"
#include "render/painters.h"

namespace strivane {
namespace {

bool hasAlpha(PixelOrder order) { return order == PixelOrder::Bgra || order == PixelOrder::Rgba; }
bool redFirst(PixelOrder order) { return order == PixelOrder::Rgb || order == PixelOrder::Rgba; }

// value over background with straight alpha: (a v + (255 - a) b) / 255,
// rounded to nearest. The numerator is a whole number, never an odd
// multiple of 255 / 2, so there is no tie to break.
std::uint8_t over(std::uint8_t value, std::uint8_t alpha, std::uint8_t background) {
  const unsigned sum = unsigned{value} * alpha + unsigned{background} * (255u - alpha);
  return static_cast<std::uint8_t>((sum + 127) / 255);
}

// One row of `order` as blue, green, red bytes, alpha composited over
// `background`.
void rowToBgr(const std::uint8_t* in, PixelOrder order, std::int32_t width, Colour background,
              std::uint8_t* out) {
  const int step = bytesPerPixel(order);
  const int red = redFirst(order) ? 0 : 2;
  const int blue = 2 - red;
  for (std::int32_t x = 0; x < width; ++x, in += step, out += detail::kBgrPixelBytes) {
    if (hasAlpha(order)) {
      out[0] = over(in[blue], in[3], blueOf(background));
      out[1] = over(in[1], in[3], greenOf(background));
      out[2] = over(in[red], in[3], redOf(background));
    } else {
      out[0] = in[blue];
      out[1] = in[1];
      out[2] = in[red];
    }
  }
}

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

// The fourth byte of each of `width` 4-byte pixels made opaque.
void makeOpaque(std::uint8_t* row, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x) row[4 * x + 3] = 255;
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

// Anything the bands do not take (a layout that is not banded, a scale or
// the horizontal orientation): through pictures.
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
  if (style.scale != 1 || style.orientation != Orientation::Vertical) {
    paintThroughPictures(mode, fields, style, source, target);
    return;
  }
  const Size size{source.width, source.height};
  const StripeLayout layout(mode, size, size, size, fields.settings, fields.background, style);
  if (!layout.banded()) {
    paintThroughPictures(mode, fields, style, source, target);
    return;
  }

  // Pixels without alpha are read and written as they lie. The engine adds
  // bytes by their place and writes blue, green, red: for a red-first
  // source the stripes take their averages from the swapped places, and for
  // a red-first target their colours (and the background) are swapped, so
  // the bytes land in the target's order.
  const bool redFirstIn = source.order == PixelOrder::Rgb;
  const bool redFirstOut = redFirst(target.order);
  std::optional<StripeLayout> turned;
  if (redFirstIn || redFirstOut) {
    StripeStyle swapped = style;
    swapped.terms = style.terms.empty() ? termsOf(mode) : style.terms;
    for (StripeTerm& term : swapped.terms) {
      if (redFirstIn) term.channel = swappedRedBlue(term.channel);
      if (redFirstOut) {
        term.low = swappedRedBlue(term.low);
        term.high = swappedRedBlue(term.high);
      }
    }
    const Colour background = redFirstOut ? swappedRedBlue(fields.background) : fields.background;
    turned.emplace(mode, size, size, size, fields.settings, background, swapped);
  }
  const StripeLayout& used = turned ? *turned : layout;
  const bool direct = !hasAlpha(source.order);

  const int targetBytes = bytesPerPixel(target.order);
  const RowAddress rowAt = [&](std::int64_t y) { return target.row(y); };
  // The cell rows [first, end): each paints rows of its own, so two threads
  // can share them.
  const auto paintCellRows = [&](std::int64_t first, std::int64_t end) {
    CellRowPainter painter(used);
    // Converted source rows alternate between two buffers: the painter may
    // read the row before while the next one is added.
    std::vector<std::uint8_t> converted[2];
    if (!direct) {
      for (auto& buffer : converted) buffer.resize(static_cast<std::size_t>(size.width) * detail::kBgrPixelBytes);
    }
    int next = 0;
    for (std::int64_t k = first; k < end; ++k) {
      const Span painted = used.paintedRows(k);
      if (used.hasStripeRow(painted)) {
        painter.begin(k);
        const Span rows = used.sourceRows(k);
        for (std::int64_t y = rows.begin; y < rows.end; ++y) {
          if (direct) {
            painter.addSourceRow(source.row(y), detail::kBgrPixelBytes);
            continue;
          }
          rowToBgr(source.row(y), source.order, size.width, fields.background, converted[next].data());
          painter.addSourceRow(converted[next].data(), detail::kBgrPixelBytes);
          next ^= 1;
        }
        painter.finish();
      }
      writeCellRowLines(used, painter, painted, rowAt, targetBytes, false);
      if (hasAlpha(target.order)) {
        for (std::int64_t y = painted.begin; y < painted.end; ++y) makeOpaque(target.row(y), size.width);
      }
    }
  };
  detail::shareCellRows(used.cellRowCount(), std::int64_t{size.width} * size.height, paintCellRows);
}

}  // namespace strivane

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
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "errors/errors.h"
#include "render/layout.h"
#include "render/painters.h"
#include "render/row_copier.h"

namespace strivane::detail {
namespace {

bool bgrCanvas(const Picture& picture) {
  return picture.bitsPerPixel() == 24 || (picture.bitsPerPixel() == 32 && !picture.format().masks);
}

std::vector<std::uint8_t*> rowsOf(Picture& canvas) {
  // Every row is written in full: a shared store need not be copied.
  canvas.prepareToOverwrite();
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(canvas.height()));
  for (std::int32_t y = 0; y < canvas.height(); ++y) rows[y] = canvas.drawableRow(y);
  return rows;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Widens the pixels [0, x) of a row of `width` 3-byte pixels `scale` times
// (2, 3 or 4), five pixels a step: 16 bytes read, each of the `scale`
// 16-byte stores a shuffle of them. Returns x; the last step's stores run
// up to 16 bytes past its 15 x `scale`, written over by the next step or
// past the row.
__attribute__((target("ssse3"))) std::int32_t widenShuffled(const std::uint8_t* in, std::uint8_t* out,
                                                            std::int32_t width, std::int32_t scale) {
  constexpr int kStep = 5;  // pixels a step: 15 of the 16 bytes read
  alignas(16) std::uint8_t order[4][16];
  for (int j = 0; j < 16 * scale; ++j) {
    const int pixel = std::min(j / kBgrPixelBytes / scale, kStep - 1);
    order[j / 16][j % 16] = static_cast<std::uint8_t>(kBgrPixelBytes * pixel + j % kBgrPixelBytes);
  }
  __m128i shuffle[4];
  for (int v = 0; v < scale; ++v) shuffle[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(order[v]));
  const std::int32_t outStep = kStep * kBgrPixelBytes * scale;
  std::int32_t x = 0;
  // 16 bytes from pixel x stay in the row while x + 6 <= width.
  for (; x + kStep + 1 <= width; x += kStep, in += kStep * kBgrPixelBytes, out += outStep) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    for (int v = 0; v < scale; ++v) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), _mm_shuffle_epi8(pixels, shuffle[v]));
    }
  }
  return x;
}
#endif

// The reference's rows widened K times (blue, green, red bytes), each made
// once into a ring of buffers; a row stays readable until kRing - 1 other
// rows have been made.
class WidenedRows {
 public:
  static constexpr std::size_t kRing = 16;

  WidenedRows(const Picture& picture, std::int32_t scale) : picture_(picture), scale_(scale) {
    const std::size_t width = static_cast<std::size_t>(std::max(picture.width(), 0));
    if (picture.bitsPerPixel() != 24) original_.resize(kBgrPixelBytes * width);
    // Room for the stores past the row: a byte for the 4-byte words of the
    // plain loop, 16 for the shuffled ones.
    for (auto& buffer : ring_) buffer.resize(kBgrPixelBytes * width * static_cast<std::size_t>(scale) + 16);
  }

  const std::uint8_t* row(std::int64_t y) {
    if (y == made_) return ring_[next_ == 0 ? kRing - 1 : next_ - 1].data();
    const std::uint8_t* in = picture_.row(static_cast<std::int32_t>(y));
    if (!original_.empty()) {
      picture_.readRowBgr(static_cast<std::int32_t>(y), original_.data());
      in = original_.data();
    }
    std::uint8_t* const out = ring_[next_].data();
    switch (scale_) {
      case 2:
        widen<2>(in, out);
        break;
      case 3:
        widen<3>(in, out);
        break;
      case 4:
        widen<4>(in, out);
        break;
      default:
        widen<0>(in, out);
    }
    made_ = y;
    next_ = (next_ + 1) % kRing;
    return out;
  }

 private:
  template <int kScale>
  void widen(const std::uint8_t* in, std::uint8_t* out) const {
    const std::int32_t scale = kScale > 0 ? kScale : scale_;
    std::int32_t x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (kScale > 0 && ssse3) {
      x = widenShuffled(in, out, picture_.width(), scale);
      in += kBgrPixelBytes * x;
      out += static_cast<std::size_t>(kBgrPixelBytes) * x * scale;
    }
#endif
    for (; x < picture_.width(); ++x, in += kBgrPixelBytes) {
      const std::uint32_t word = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16;
      for (std::int32_t copy = 0; copy < scale; ++copy, out += kBgrPixelBytes) std::memcpy(out, &word, 4);
    }
  }

  const Picture& picture_;
  const std::int32_t scale_;
  std::vector<std::uint8_t> original_;  // a row of another format, converted
  std::vector<std::uint8_t> ring_[kRing];
  std::size_t next_ = 0;
  std::int64_t made_ = -1;
};

// Cell rows [first, end) of a banded layout whose source is `reference`
// enlarged `scale` times.
void paintScaledBands(const StripeLayout& layout, std::span<std::uint8_t* const> rows, int bytesPerPixel,
                      const Picture& reference, std::int32_t scale, std::int64_t first, std::int64_t end) {
  CellRowPainter painter(layout);
  WidenedRows source(reference, scale);
  const std::size_t rowBytes = static_cast<std::size_t>(layout.canvas().width) * bytesPerPixel;
  const bool streamingStores = rowBytes * rows.size() > kStreamingBytes;
  const RowAddress rowAt = [rows](std::int64_t y) { return rows[y]; };
  std::vector<const std::uint8_t*> pointers;
  for (std::int64_t k = first; k < end; ++k) {
    const Span painted = layout.paintedRows(k);
    if (layout.hasStripeRow(painted)) {
      painter.begin(k);
      // Enlarged rows [begin, end) are reference rows begin / K ..
      // (end - 1) / K, each standing for the enlarged rows it covers. They
      // are added a ring's worth at a time (a ring less one, so that a
      // single row kept by the painter outlives the next batch's making).
      const Span enlarged = layout.sourceRows(k);
      pointers.clear();
      std::size_t made = 0;
      for (std::int64_t y = enlarged.begin / scale; y * scale < enlarged.end; ++y) {
        if (made == WidenedRows::kRing - 1) {
          painter.addSourceRows(pointers, kBgrPixelBytes);
          pointers.clear();
          made = 0;
        }
        const std::int64_t times =
            std::min(enlarged.end, (y + 1) * scale) - std::max(enlarged.begin, y * scale);
        pointers.insert(pointers.end(), static_cast<std::size_t>(times), source.row(y));
        ++made;
      }
      painter.addSourceRows(pointers, kBgrPixelBytes);
      painter.finish();
    }
    writeCellRowLines(layout, painter, painted, rowAt, bytesPerPixel, streamingStores);
  }
}

// Bands [first, end) of horizontal stripes, painted on `rows`, the canvas
// as it lies, from `reference` as it lies.
void paintAcrossBands(const AcrossLayout& layout, std::span<std::uint8_t* const> rows, int bytesPerPixel,
                      const Picture& reference, std::int64_t first, std::int64_t end) {
  const std::size_t rowBytes = static_cast<std::size_t>(layout.canvas().width) * bytesPerPixel;
  AcrossPainter painter(layout);
  std::vector<std::uint8_t> converted[2];
  int nextConverted = 0;
  const bool direct =
      reference.bitsPerPixel() == 24 || (reference.bitsPerPixel() == 32 && !reference.format().masks);
  const int sourceBytesPerPixel = reference.bitsPerPixel() == 32 && direct ? 4 : kBgrPixelBytes;
  if (!direct) {
    for (auto& buffer : converted) buffer.resize(kBgrPixelBytes * static_cast<std::size_t>(reference.width()));
  }
  std::vector<const std::uint8_t*> pointers;
  const RowCopier copier(rowBytes * rows.size() > kStreamingBytes);
  for (std::int64_t c = first; c < end; ++c) {
    painter.begin(c);
    const Span sourceRows = layout.sourceRows(c);
    if (direct) {
      pointers.clear();
      for (std::int64_t y = sourceRows.begin; y < sourceRows.end; ++y) {
        pointers.push_back(reference.row(static_cast<std::int32_t>(y)));
      }
      painter.addSourceRows(pointers, sourceBytesPerPixel);
    } else {
      for (std::int64_t y = sourceRows.begin; y < sourceRows.end; ++y) {
        std::vector<std::uint8_t>& buffer = converted[nextConverted];
        nextConverted ^= 1;
        reference.readRowBgr(static_cast<std::int32_t>(y), buffer.data());
        painter.addSourceRow(buffer.data(), kBgrPixelBytes);
      }
    }
    painter.finish();
    for (int s = 0; s < layout.stripesPerCell(); ++s) {
      const Span painted = layout.stripeRows(c, s);
      if (painted.empty()) continue;
      const std::uint8_t* stripe = painter.stripeRow(s, bytesPerPixel);
      for (std::int64_t y = painted.begin; y < painted.end; ++y) copier.copy(rows[y], stripe, rowBytes);
    }
  }
}

// Horizontal stripes painted on `canvas` as it lies, from `reference` as it
// lies, a band at a time.
void paintAcross(const AcrossLayout& layout, Picture& canvas, const Picture& reference) {
  const std::vector<std::uint8_t*> rows = rowsOf(canvas);
  const int bytesPerPixel = canvas.bitsPerPixel() / 8;
  shareCellRows(layout.bandCount(), std::int64_t{canvas.width()} * canvas.height(),
                [&](std::int64_t first, std::int64_t end) {
                  paintAcrossBands(layout, rows, bytesPerPixel, reference, first, end);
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
  if (layout->banded() && bgrCanvas(displayed)) {
    // Bands write every canvas row: the canvas need not hold the displayed
    // picture first.
    if (across && k == 1 && geometryOf(*layout).tiled) {
      paintAcross(EngineAccess::across(std::move(*layout), Size{reference.width(), reference.height()}), displayed,
                  reference);
      return;
    }
    const Picture source = across ? transposed(reference) : reference;
    Picture canvas = Picture::toOverwrite(formatOfSize(displayed, layout->canvas().width, layout->canvas().height));
    const std::vector<std::uint8_t*> rows = rowsOf(canvas);
    const int bytesPerPixel = canvas.bitsPerPixel() / 8;
    shareCellRows(layout->cellRowCount(), std::int64_t{canvas.width()} * canvas.height(),
                  [&](std::int64_t first, std::int64_t end) {
                    paintScaledBands(*layout, rows, bytesPerPixel, source, style.scale, first, end);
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

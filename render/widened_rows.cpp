// The rows of a reference enlarged K times, each widened once into a ring
// of buffers; and the plain body of the widen kernel (kernels.h): each
// 3-byte pixel repeated K times, a pixel at a time. SSSE3 shuffles five
// pixels a step for the common scales (widened_rows_ssse3.cpp).
#include "render/widened_rows.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

// Pixels [0, width) of `in` widened `scale` times, known when compiled for
// the common scales (kScale > 0), so that the copies unroll.
template <int kScale>
void widenPixels(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::int32_t scale) {
  if (kScale > 0) scale = kScale;
  for (std::int32_t x = 0; x < width; ++x, in += kBgrPixelBytes) {
    const std::uint32_t word = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16;
    for (std::int32_t copy = 0; copy < scale; ++copy, out += kBgrPixelBytes) std::memcpy(out, &word, 4);
  }
}

}  // namespace

void widenPlain(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::int32_t scale) {
  switch (scale) {
    case 2:
      widenPixels<2>(in, out, width, scale);
      return;
    case 3:
      widenPixels<3>(in, out, width, scale);
      return;
    case 4:
      widenPixels<4>(in, out, width, scale);
      return;
    default:
      widenPixels<0>(in, out, width, scale);
  }
}

WidenedRows::WidenedRows(BgrRowReader read, std::int32_t width, std::int32_t scale)
    : read_(std::move(read)), width_(std::max(width, 0)), scale_(scale) {
  const std::size_t rowBytes = kBgrPixelBytes * static_cast<std::size_t>(width_);
  if (scale > 1) original_.resize(rowBytes);
  // Room for the stores past the row: a byte for the 4-byte words of the
  // plain loop, 16 for the shuffled ones.
  for (auto& buffer : ring_) buffer.resize(rowBytes * static_cast<std::size_t>(scale) + 16);
}

const std::uint8_t* WidenedRows::row(std::int64_t y) {
  if (y == made_) return last_;
  std::uint8_t* const out = ring_[next_].data();
  if (scale_ == 1) {
    last_ = read_(y, out);
  } else {
    const std::uint8_t* in = read_(y, original_.data());
    kernels().widen(in, out, width_, scale_);
    last_ = out;
  }
  made_ = y;
  next_ = (next_ + 1) % kRing;
  return last_;
}

void WidenedRows::addTo(CellRowPainter& painter, Span enlarged) {
  // Enlarged rows [begin, end) are reference rows begin / K ..
  // (end - 1) / K, each standing for the enlarged rows it covers. They are
  // added a ring's worth at a time (a ring less one, so that a single row
  // kept by the painter outlives the next batch's making).
  pointers_.clear();
  std::size_t made = 0;
  for (std::int64_t y = enlarged.begin / scale_; y * scale_ < enlarged.end; ++y) {
    if (made == kRing - 1) {
      painter.addSourceRows(pointers_, kBgrPixelBytes);
      pointers_.clear();
      made = 0;
    }
    const std::int64_t times = std::min(enlarged.end, (y + 1) * scale_) - std::max(enlarged.begin, y * scale_);
    pointers_.insert(pointers_.end(), static_cast<std::size_t>(times), row(y));
    ++made;
  }
  painter.addSourceRows(pointers_, kBgrPixelBytes);
}

}  // namespace strivane::detail

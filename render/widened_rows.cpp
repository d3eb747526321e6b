// The rows of a reference enlarged K times, each widened once into a ring
// of buffers; and the plain body of the widen kernel (kernels.h): each
// 3-byte pixel repeated K times, a pixel at a time. SSSE3 shuffles five
// pixels a step for the common scales (widened_rows_ssse3.cpp).
#include "render/widened_rows.h"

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

}  // namespace strivane::detail

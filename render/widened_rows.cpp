// Widening a row K times: each 3-byte pixel repeated K times, five pixels a
// step with SSSE3 shuffles for the common scales, a pixel at a time for the
// rest.
#include "render/widened_rows.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "render/simd.h"

namespace strivane::detail {
namespace {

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

}  // namespace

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
    last_ = out;
  }
  made_ = y;
  next_ = (next_ + 1) % kRing;
  return last_;
}

template <int kScale>
void WidenedRows::widen(const std::uint8_t* in, std::uint8_t* out) const {
  const std::int32_t scale = kScale > 0 ? kScale : scale_;
  std::int32_t x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (kScale > 0 && simdAllowsSsse3()) {
    x = widenShuffled(in, out, width_, scale);
    in += kBgrPixelBytes * x;
    out += static_cast<std::size_t>(kBgrPixelBytes) * x * scale;
  }
#endif
  for (; x < width_; ++x, in += kBgrPixelBytes) {
    const std::uint32_t word = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16;
    for (std::int32_t copy = 0; copy < scale; ++copy, out += kBgrPixelBytes) std::memcpy(out, &word, 4);
  }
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

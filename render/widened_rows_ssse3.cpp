// Widening a row for SSSE3 (kernels.h): five pixels a step, each of the
// scale's 16-byte stores a shuffle of the 16 bytes read, for the scales 2,
// 3 and 4; the plain body takes the rest.
#include <tmmintrin.h>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

// Widens the pixels [0, x) of a row of `width` 3-byte pixels kScale times
// (2, 3 or 4), five pixels a step: 16 bytes read, each of the kScale
// 16-byte stores a shuffle of them. Returns x; the last step's stores run
// up to 16 bytes past its 15 x kScale, written over by the next step or
// past the row. The scale is known when compiled, so that the stores
// unroll.
template <int kScale>
std::int32_t widenShuffled(const std::uint8_t* in, std::uint8_t* out, std::int32_t width) {
  constexpr int kStep = 5;  // pixels a step: 15 of the 16 bytes read
  alignas(16) std::uint8_t order[4][16];
  for (int j = 0; j < 16 * kScale; ++j) {
    const int pixel = j / kBgrPixelBytes / kScale;
    order[j / 16][j % 16] = static_cast<std::uint8_t>(kBgrPixelBytes * (pixel < kStep ? pixel : kStep - 1) +
                                                      j % kBgrPixelBytes);
  }
  __m128i shuffle[4];
  for (int v = 0; v < kScale; ++v) shuffle[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(order[v]));
  const std::int32_t outStep = kStep * kBgrPixelBytes * kScale;
  std::int32_t x = 0;
  // 16 bytes from pixel x stay in the row while x + 6 <= width.
  for (; x + kStep + 1 <= width; x += kStep, in += kStep * kBgrPixelBytes, out += outStep) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    for (int v = 0; v < kScale; ++v) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), _mm_shuffle_epi8(pixels, shuffle[v]));
    }
  }
  return x;
}

}  // namespace

void widenSsse3(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::int32_t scale) {
  std::int32_t x = 0;
  switch (scale) {
    case 2:
      x = widenShuffled<2>(in, out, width);
      break;
    case 3:
      x = widenShuffled<3>(in, out, width);
      break;
    case 4:
      x = widenShuffled<4>(in, out, width);
      break;
    default:
      break;
  }
  widenPlain(in + kBgrPixelBytes * x, out + static_cast<std::size_t>(kBgrPixelBytes) * x * scale, width - x, scale);
}

}  // namespace strivane::detail

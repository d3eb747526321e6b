// Opaque 4-byte pixels for SSSE3 (kernels.h): four pixels a step, their
// alpha bytes gathered into one register and their colours shuffled into
// 12 bytes of blue, green, red.
#include <tmmintrin.h>

#include "render/kernels.h"

namespace strivane::detail {

bool opaqueToBgrSsse3(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, bool redFirst) {
  // Four pixels' colours into the first 12 bytes, blue first.
  const __m128i toBgr = redFirst ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                                 : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  __m128i alpha = alphaBytes;
  std::int64_t x = 0;
  // Each 16-byte store runs 4 bytes past its pixels, into the next ones:
  // it stays in the row while x + 6 <= width.
  for (; x + 6 <= width; x += 4, in += 16, out += 12) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    alpha = _mm_and_si128(alpha, pixels);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pixels, toBgr));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(alpha, alphaBytes)) != 0xFFFF) return false;
  return opaqueToBgrPlain(in, width - x, out, redFirst);
}

}  // namespace strivane::detail

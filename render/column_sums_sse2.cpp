// The column sums' kernels for SSE2 (kernels.h): rows added to 16-bit sums,
// sixteen rows a pass, 32 columns at a time.
#include <emmintrin.h>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

#include "render/column_sums_body.inc"

// One pass of at most kRowsPerPass rows, 32 columns at a time in four
// registers of eight 16-bit sums; returns the column it stopped at.
std::size_t addPass(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                    std::size_t end, bool first) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = begin;
  for (; i + 32 <= end; i += 32) {
    __m128i a = zero, b = zero, c = zero, d = zero;
    if (!first) {
      a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
      b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 8));
      c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 16));
      d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 24));
    }
    for (std::size_t r = 0; r < rowCount; ++r) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i + 16));
      a = _mm_add_epi16(a, _mm_unpacklo_epi8(low, zero));
      b = _mm_add_epi16(b, _mm_unpackhi_epi8(low, zero));
      c = _mm_add_epi16(c, _mm_unpacklo_epi8(high, zero));
      d = _mm_add_epi16(d, _mm_unpackhi_epi8(high, zero));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 16), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 24), d);
  }
  return i;
}

}  // namespace

// A pass's bound on its rows lets the compiler unroll the loop over them.
void addRowsSse2(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                 std::size_t end, bool first) {
  addRowsInPasses(sums, rows, rowCount, begin, end, first, addPass);
}

}  // namespace strivane::detail

// The column sums' kernels for AVX2 (kernels.h): a row added to 16-bit
// sums, vectorised by the compiler, and rows added sixteen a pass, 64
// columns at a time. The vertical sums are the transform's hottest loop.
#include <immintrin.h>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

#include "render/column_sums_body.inc"

// One pass of at most kRowsPerPass rows, 64 columns at a time in four
// registers of sixteen 16-bit sums; returns the column it stopped at. The
// loop over passes tells it nothing (noipa): told that a pass has at most
// 16 rows, the compiler spent a fifth more instructions on each row.
__attribute__((noipa)) std::size_t addPass(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                    std::size_t end, bool first) {
  std::size_t i = begin;
  for (; i + 64 <= end; i += 64) {
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    if (!first) {
      a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
      b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 16));
      c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 32));
      d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 48));
    }
    for (std::size_t r = 0; r < rowCount; ++r) {
      const std::uint8_t* row = rows[r] + i;
      // Sixteen rows side by side are more than the processor fetches ahead
      // on its own: fetching each 512 bytes ahead took a sixth to a fifth
      // off the default transform.
      _mm_prefetch(reinterpret_cast<const char*>(row + 512), _MM_HINT_T0);
      a = _mm256_add_epi16(a, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))));
      b = _mm256_add_epi16(b, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16))));
      c = _mm256_add_epi16(c, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32))));
      d = _mm256_add_epi16(d, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 48))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 16), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 32), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 48), d);
  }
  for (; i + 16 <= end; i += 16) {
    __m256i a = first ? _mm256_setzero_si256() : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
    for (std::size_t r = 0; r < rowCount; ++r) {
      a = _mm256_add_epi16(a, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), a);
  }
  return i;
}

}  // namespace

void addRowAvx2(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first) {
  addRowBody(sums, pixels, width, bytesPerPixel, first);
}

void addRowsAvx2(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                 std::size_t end, bool first) {
  addRowsInPasses(sums, rows, rowCount, begin, end, first, addPass);
}

}  // namespace strivane::detail

// The column sums' kernel for AVX-512BW (kernels.h): bytes of linear light
// looked up in registers and added to 32-bit sums, sixteen rows a pass.
#include <immintrin.h>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

// Adds L(v) of the bytes [begin, end) of each of `rows` (at most
// kRowsPerPass) to the 32-bit `sums`, 64 bytes at a time, or sets them to
// the rows' sum when `first`: the 256 values of L sit in eight registers,
// and each byte picks its value with four two-register permutes (64 values
// each) and three blends on its top two bits. The same table, so the same
// sums as the plain loads: only the lookups are faster (about a fifth of
// the time).
//
// The permutes are most of the work and share one execution port, so the
// rest keeps off it: the 64 bytes are taken as 32 words, whose low bytes
// index the permutes as they are (only an index's low six bits count) and
// whose high bytes are shifted down; each word of looked-up values is split
// into the two 16-bit halves of 32-bit lanes by a mask and a shift. So four
// registers of sums hold the columns 4j, 4j + 1, 4j + 2 and 4j + 3, put back
// in order once per pass.
// GCC 12 warns that the intrinsics' own placeholder registers may be used
// uninitialized; they are not read.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// L of the bytes in the low six bits of each word of `index`, whose bit 6
// is set in `quarter` and bit 7 in `half`, from the table in eight registers.
__attribute__((always_inline)) inline __m512i lookUpLinear(const __m512i table[8], __m512i index, __mmask32 quarter,
                                                           __mmask32 half) {
  const __m512i a = _mm512_permutex2var_epi16(table[0], index, table[1]);
  const __m512i b = _mm512_permutex2var_epi16(table[2], index, table[3]);
  const __m512i c = _mm512_permutex2var_epi16(table[4], index, table[5]);
  const __m512i d = _mm512_permutex2var_epi16(table[6], index, table[7]);
  return _mm512_mask_blend_epi16(half, _mm512_mask_blend_epi16(quarter, a, b), _mm512_mask_blend_epi16(quarter, c, d));
}

void addLinearPass(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                   std::size_t end, bool first, const std::uint16_t* toLinear) {
  __m512i table[8];
  for (int k = 0; k < 8; ++k) table[k] = _mm512_loadu_si512(toLinear + 32 * k);
  const __m512i lowHalves = _mm512_set1_epi32(0xFFFF);
  // Column 4j + k of the 64 sits in lane j of register k. In order, two
  // steps: columns 4j, 4j + 1 of lanes j = 0..7 side by side, then those
  // pairs and the pairs 4j + 2, 4j + 3 side by side; and back.
  const __m512i firstPairs = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
  const __m512i lastPairs = _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
  const __m512i firstQuads = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
  const __m512i lastQuads = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
  const __m512i evenPairs = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i oddPairs = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
  const __m512i evenLanes = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i oddLanes = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
  const __m512i bit6 = _mm512_set1_epi16(0x40);
  const __m512i bit7 = _mm512_set1_epi16(0x80);
  const __m512i bit14 = _mm512_set1_epi16(0x4000);
  const __m512i bit15 = _mm512_set1_epi16(static_cast<short>(0x8000));
  for (std::size_t i = begin; i + 64 <= end; i += 64) {
    __m512i column[4];  // column[k] lane j: the sum of column i + 4j + k
    if (first) {
      for (__m512i& sum : column) sum = _mm512_setzero_si512();
    } else {
      __m512i inOrder[4];  // the columns i + 16q .. i + 16q + 15 in register q
      for (int q = 0; q < 4; ++q) inOrder[q] = _mm512_loadu_si512(sums + i + 16 * q);
      const __m512i pairs01 = _mm512_permutex2var_epi64(inOrder[0], evenPairs, inOrder[1]);
      const __m512i pairs23 = _mm512_permutex2var_epi64(inOrder[0], oddPairs, inOrder[1]);
      const __m512i laterPairs01 = _mm512_permutex2var_epi64(inOrder[2], evenPairs, inOrder[3]);
      const __m512i laterPairs23 = _mm512_permutex2var_epi64(inOrder[2], oddPairs, inOrder[3]);
      column[0] = _mm512_permutex2var_epi32(pairs01, evenLanes, laterPairs01);
      column[1] = _mm512_permutex2var_epi32(pairs01, oddLanes, laterPairs01);
      column[2] = _mm512_permutex2var_epi32(pairs23, evenLanes, laterPairs23);
      column[3] = _mm512_permutex2var_epi32(pairs23, oddLanes, laterPairs23);
    }
    for (std::size_t r = 0; r < rowCount; ++r) {
      // The rows lie apart, each read a little at a time: fetching each
      // one 512 bytes ahead took a sixth off the transform's time.
      _mm_prefetch(reinterpret_cast<const char*>(rows[r] + i + 512), _MM_HINT_T0);
      const __m512i words = _mm512_loadu_si512(rows[r] + i);
      const __m512i even = lookUpLinear(table, words, _mm512_test_epi16_mask(words, bit6), _mm512_test_epi16_mask(words, bit7));
      const __m512i odd = lookUpLinear(table, _mm512_srli_epi16(words, 8), _mm512_test_epi16_mask(words, bit14),
                                 _mm512_test_epi16_mask(words, bit15));
      column[0] = _mm512_add_epi32(column[0], _mm512_and_si512(even, lowHalves));
      column[1] = _mm512_add_epi32(column[1], _mm512_and_si512(odd, lowHalves));
      column[2] = _mm512_add_epi32(column[2], _mm512_srli_epi32(even, 16));
      column[3] = _mm512_add_epi32(column[3], _mm512_srli_epi32(odd, 16));
    }
    const __m512i pairs01 = _mm512_permutex2var_epi32(column[0], firstPairs, column[1]);
    const __m512i laterPairs01 = _mm512_permutex2var_epi32(column[0], lastPairs, column[1]);
    const __m512i pairs23 = _mm512_permutex2var_epi32(column[2], firstPairs, column[3]);
    const __m512i laterPairs23 = _mm512_permutex2var_epi32(column[2], lastPairs, column[3]);
    _mm512_storeu_si512(sums + i, _mm512_permutex2var_epi64(pairs01, firstQuads, pairs23));
    _mm512_storeu_si512(sums + i + 16, _mm512_permutex2var_epi64(pairs01, lastQuads, pairs23));
    _mm512_storeu_si512(sums + i + 32, _mm512_permutex2var_epi64(laterPairs01, firstQuads, laterPairs23));
    _mm512_storeu_si512(sums + i + 48, _mm512_permutex2var_epi64(laterPairs01, lastQuads, laterPairs23));
  }
}
#pragma GCC diagnostic pop

}  // namespace

void addLinearBytesAvx512(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount,
                          std::size_t begin, std::size_t end, bool first, const std::uint16_t* toLinear) {
  // Sixteen rows a pass, as the plain sums go; the last bytes of a row
  // that do not fill a register are added by the plain loads.
  const std::size_t vectorEnd = begin + (end - begin) / 64 * 64;
  for (std::size_t done = 0; done < rowCount; done += kRowsPerPass) {
    const std::size_t pass = rowCount - done < kRowsPerPass ? rowCount - done : kRowsPerPass;
    addLinearPass(sums, rows + done, pass, begin, vectorEnd, first && done == 0, toLinear);
  }
  addLinearBytesPlain(sums, rows, rowCount, vectorEnd, end, first, toLinear);
}

}  // namespace strivane::detail

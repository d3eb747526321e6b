// The column sums of the cell-row painter: every byte of a reference row
// added to its column's sum, in 16-bit sums (or 32-bit ones of linear
// light), sixteen rows a pass.
#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/cell_kernels.h"
#include "render/layout.h"
#include "render/simd.h"

namespace strivane::detail {
namespace {

// Adds L(v) of every byte v of each of `rows` (`width` pixels of
// `bytesPerPixel` bytes) to the 32-bit `sums`, or sets them to the rows'
// sum when `first`. Each lookup is its own load, so the work goes a block
// of columns at a time, every row over it in turn: the block's sums stay in
// the first-level cache and each row is read in order. (Vector gathers are
// slower than these loads on the machines this runs on: 1.45x the time,
// measured in the transform.)
#if defined(__x86_64__) && defined(__GNUC__)
// The same for the bytes [0, end) of 3-byte rows, 64 bytes at a time, where
// the processor has AVX-512BW: the 256 values of L sit in eight registers,
// and each byte picks its value with four two-register permutes (64 values
// each) and three blends on its top two bits. The same table, so the same
// sums: only the lookups are faster (about a fifth of the time).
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
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i lookUpLinear(const __m512i table[8],
                                                                                        __m512i index,
                                                                                        __mmask32 quarter,
                                                                                        __mmask32 half) {
  const __m512i a = _mm512_permutex2var_epi16(table[0], index, table[1]);
  const __m512i b = _mm512_permutex2var_epi16(table[2], index, table[3]);
  const __m512i c = _mm512_permutex2var_epi16(table[4], index, table[5]);
  const __m512i d = _mm512_permutex2var_epi16(table[6], index, table[7]);
  return _mm512_mask_blend_epi16(half, _mm512_mask_blend_epi16(quarter, a, b), _mm512_mask_blend_epi16(quarter, c, d));
}

__attribute__((target("avx512f,avx512bw"))) void addLinearBytesAvx512(std::uint32_t* sums,
                                                                      const std::uint8_t* const* rows,
                                                                      std::size_t rowCount, std::size_t end,
                                                                      bool first) {
  const std::uint16_t* toLinear = detail::linearTable().data();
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
  for (std::size_t i = 0; i + 64 <= end; i += 64) {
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
#endif

}  // namespace

void addLinearRows(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t width,
                   int bytesPerPixel, bool first) {
  constexpr std::size_t kBlock = 1024;
  const std::uint16_t* toLinear = detail::linearTable().data();
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx512 = simdAllows(SimdLevel::Avx512);
  if (avx512 && bytesPerPixel == kBgrPixelBytes) {
    // Sixteen rows a pass, as the plain sums go; the last bytes of a row
    // that do not fill a register are added one at a time.
    const std::size_t count = kChannels * width;
    const std::size_t vectorEnd = count / 64 * 64;
    for (std::size_t done = 0; done < rowCount; done += kRowsPerPass) {
      const std::size_t pass = std::min(kRowsPerPass, rowCount - done);
      const bool firstPass = first && done == 0;
      addLinearBytesAvx512(sums, rows + done, pass, vectorEnd, firstPass);
      for (std::size_t i = vectorEnd; i < count; ++i) {
        std::uint32_t sum = firstPass ? 0 : sums[i];
        for (std::size_t r = done; r < done + pass; ++r) sum += toLinear[rows[r][i]];
        sums[i] = sum;
      }
    }
    return;
  }
#endif
  if (bytesPerPixel == kBgrPixelBytes) {
    const std::size_t count = kChannels * width;
    for (std::size_t begin = 0; begin < count; begin += kBlock) {
      const std::size_t end = std::min(count, begin + kBlock);
      std::uint32_t* const block = sums + begin;
      std::size_t r = 0;
      if (first) {
        const std::uint8_t* row = rows[0] + begin;
        for (std::size_t i = 0; i < end - begin; ++i) block[i] = toLinear[row[i]];
        r = 1;
      }
      // Four rows at a time: one load and store of a sum for four lookups.
      for (; r + 4 <= rowCount; r += 4) {
        const std::uint8_t* a = rows[r] + begin;
        const std::uint8_t* b = rows[r + 1] + begin;
        const std::uint8_t* c = rows[r + 2] + begin;
        const std::uint8_t* d = rows[r + 3] + begin;
        for (std::size_t i = 0; i < end - begin; ++i) {
          block[i] += std::uint32_t{toLinear[a[i]]} + toLinear[b[i]] + toLinear[c[i]] + toLinear[d[i]];
        }
      }
      for (; r < rowCount; ++r) {
        const std::uint8_t* row = rows[r] + begin;
        for (std::size_t i = 0; i < end - begin; ++i) block[i] += toLinear[row[i]];
      }
    }
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
      std::uint32_t sum = first ? 0 : sums[kChannels * x + ch];
      for (std::size_t r = 0; r < rowCount; ++r) sum += toLinear[rows[r][x * bytesPerPixel + ch]];
      sums[kChannels * x + ch] = sum;
    }
  }
}

namespace {

// One row into the sums: the body of every level's addRow(), which the
// compiler vectorises for each.
__attribute__((always_inline)) inline void addRowBody(std::uint16_t* sums, const std::uint8_t* pixels,
                                                      std::size_t width, int bytesPerPixel, bool first) {
  if (bytesPerPixel == kBgrPixelBytes) {
    const std::size_t count = kChannels * width;
    if (first) {
      for (std::size_t i = 0; i < count; ++i) sums[i] = pixels[i];
    } else {
      for (std::size_t i = 0; i < count; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + pixels[i]);
    }
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
      const std::uint16_t value = pixels[x * 4 + ch];
      sums[x * kChannels + ch] = static_cast<std::uint16_t>(first ? value : sums[x * kChannels + ch] + value);
    }
  }
}

void addRowPlain(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first) {
  addRowBody(sums, pixels, width, bytesPerPixel, first);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void addRowAvx2(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width,
                                                int bytesPerPixel, bool first) {
  addRowBody(sums, pixels, width, bytesPerPixel, first);
}
#endif

}  // namespace

// The vertical sums are the transform's hottest loop: built for AVX2 as
// well, chosen where the level in use allows.
void addRow(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = simdAllows(SimdLevel::Avx2);
  if (avx2) {
    addRowAvx2(sums, pixels, width, bytesPerPixel, first);
    return;
  }
#endif
  addRowPlain(sums, pixels, width, bytesPerPixel, first);
}

namespace {

// Adds the `count` bytes of each of `rows` to the 16-bit `sums` (or sets
// them to the rows' sum when `first`): each run of columns is summed over
// every row in registers and stored once. At most 257 rows of 255 fit.
void addRowsPlain(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                  std::size_t count, bool first) {
  for (std::size_t i = begin; i < count; ++i) {
    std::uint16_t sum = first ? 0 : sums[i];
    for (std::size_t r = 0; r < rowCount; ++r) sum = static_cast<std::uint16_t>(sum + rows[r][i]);
    sums[i] = sum;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// 64 columns at a time in four registers of sixteen 16-bit sums.
__attribute__((target("avx2"))) void addRowsAvx2(std::uint16_t* sums, const std::uint8_t* const* rows,
                                                 std::size_t rowCount, std::size_t count, bool first) {
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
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
  for (; i + 16 <= count; i += 16) {
    __m256i a = first ? _mm256_setzero_si256() : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
    for (std::size_t r = 0; r < rowCount; ++r) {
      a = _mm256_add_epi16(a, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), a);
  }
  addRowsPlain(sums, rows, rowCount, i, count, first);
}
#endif

#if defined(__SSE2__)
// 32 columns at a time in four registers of eight 16-bit sums.
void addRowsSse2(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t count,
                 bool first) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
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
  addRowsPlain(sums, rows, rowCount, i, count, first);
}
#endif

}  // namespace

void addRows(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t count,
             bool first) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = simdAllows(SimdLevel::Avx2);
#endif
#if defined(__SSE2__)
  static const bool sse2 = simdAllows(SimdLevel::Sse2);
#endif
  for (std::size_t done = 0; done < rowCount; done += kRowsPerPass) {
    const std::size_t pass = std::min(kRowsPerPass, rowCount - done);
    const bool firstPass = first && done == 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (avx2) {
      addRowsAvx2(sums, rows + done, pass, count, firstPass);
      continue;
    }
#endif
#if defined(__SSE2__)
    if (sse2) {
      addRowsSse2(sums, rows + done, pass, count, firstPass);
      continue;
    }
#endif
    addRowsPlain(sums, rows + done, pass, 0, count, firstPass);
  }
}

}  // namespace strivane::detail

// The cell-row painter: works out one cell row's averages and stripes.
//
//   begin(k)        forget the sums of the last cell row;
//   addSourceRow()  add one reference row to per-column sums (16-bit sums,
//                   emptied into 64-bit ones every 257 rows; in linear light
//                   each byte v adds L(v) to 32-bit sums, emptied into the
//                   64-bit ones every 65537 rows);
//   addSumsOf()     add another painter's sums of the same cell row (both
//                   go into the 64-bit sums);
//   finish()        sum each cell's columns, add white for every read outside
//                   the reference (or, with the inside edge rule, count only
//                   the reads inside), divide, rounded half to even (in
//                   linear light, then back to the nearest byte);
//   writeBgr()      write one canvas row of the cells' stripes;
//                   columnColours() gives the same as colours, per column.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/arith.h"
#include "render/layout.h"
#include "render/linear.h"
#include "render/simd.h"

namespace strivane {

using detail::divideRoundedToEven;
using detail::kBgrPixelBytes;
using detail::kChannels;
using detail::kNoOwner;
using detail::LayoutGeometry;
using detail::OwnerRun;
using detail::Uint128;

void fillBgr(std::uint8_t* out, std::int64_t count, Colour colour, int bytesPerPixel) {
  const std::uint8_t pixel[4] = {blueOf(colour), greenOf(colour), redOf(colour), 0};
  if (count <= 0) return;
  if (count <= 8) {
    // Narrow stripes: plain stores, spelt out per pixel size so that the
    // compiler does not turn them back into calls to memcpy.
    if (bytesPerPixel == kBgrPixelBytes) {
      for (std::int64_t i = 0; i < count; ++i, out += kBgrPixelBytes) {
        out[0] = pixel[0];
        out[1] = pixel[1];
        out[2] = pixel[2];
      }
    } else {
      for (std::int64_t i = 0; i < count; ++i, out += 4) {
        out[0] = pixel[0];
        out[1] = pixel[1];
        out[2] = pixel[2];
        out[3] = 0;
      }
    }
    return;
  }
  std::memcpy(out, pixel, static_cast<std::size_t>(bytesPerPixel));
  // Double the filled part until the run is complete.
  const std::size_t total = static_cast<std::size_t>(count) * static_cast<std::size_t>(bytesPerPixel);
  std::size_t done = static_cast<std::size_t>(bytesPerPixel);
  while (done < total) {
    const std::size_t step = std::min(done, total - done);
    std::memcpy(out + done, out, step);
    done += step;
  }
}

struct CellRowPainter::Scratch {
  // The first source row is kept as given until a second one arrives: a
  // cell row of one pixel row is summed straight from its bytes.
  const std::uint8_t* firstRow = nullptr;
  int firstRowBytesPerPixel = kBgrPixelBytes;
  std::vector<std::uint16_t> columnSums;  // blue, green, red per reference column
  std::vector<std::uint64_t> wideSums;    // columnSums emptied into here every 257 rows
  // In linear light: L(v) summed per column, emptied into wideSums every
  // 65537 rows (65537 x 65535 < 2^32).
  std::vector<std::uint32_t> linearSums;
  std::int64_t rowsInLinearSums = 0;
  std::vector<std::uint64_t> prefix;      // prefix[3x + ch]: sum of columns < x
  std::int64_t rowsAdded = 0;             // reference rows in the sums
  std::int64_t rowsInNarrowSums = 0;      // of which in columnSums
  std::vector<std::uint8_t> averages;     // per cell: blue, green, red
  std::vector<Colour> columns;            // per canvas column
  // Cells of one row and one-pixel stripes in a window's mode: the first
  // `rowCells` cells are worked out straight into their canvas bytes, and
  // their averages read back from those only when asked for.
  std::vector<std::uint8_t> row;
  std::int64_t rowCells = 0;
  bool averagesInRow = false;
  std::vector<std::uint8_t> canvasRow;  // what bgrRow() gives when not `row`

  void spillLinearSums() {
    wideSums.resize(linearSums.size(), 0);
    for (std::size_t i = 0; i < linearSums.size(); ++i) wideSums[i] += linearSums[i];
    rowsInLinearSums = 0;
  }

  // Makes averages[] whole again after cells went straight into `row`.
  void averagesFromRow() {
    if (!averagesInRow) return;
    for (std::int64_t c = 0; c < rowCells; ++c) {
      const std::uint8_t* cell = row.data() + 9 * c;
      averages[kChannels * c + 0] = cell[6];  // blue, from the right stripe
      averages[kChannels * c + 1] = cell[4];  // green, from the middle one
      averages[kChannels * c + 2] = cell[2];  // red, from the left one
    }
    averagesInRow = false;
  }
};

namespace {

// A 16-bit column sum holds 257 rows of 255 (65535) without overflowing;
// 16-bit sums keep the vertical adds twice as wide as 32-bit ones would.
constexpr std::int64_t kMaxRowsInNarrowSums = 0xFFFF / 255;
constexpr std::int64_t kMaxRowsInLinearSums = 0xFFFFFFFF / detail::kLinearWhite;

// Rows summed in one pass over the columns. Each pass reads this many rows
// side by side: few enough for the processor to fetch each one ahead in
// order (a pass over all 257 rows of a tall cell took 3x the time of
// reading them), and the sums it loads and stores between passes stay in
// the first-level cache.
constexpr std::size_t kRowsPerPass = 16;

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

void addLinearRows(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t width,
                   int bytesPerPixel, bool first) {
  constexpr std::size_t kBlock = 1024;
  const std::uint16_t* toLinear = detail::linearTable().data();
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx512 = detail::simdAllows(SimdLevel::Avx512);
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

// The vertical sums are the transform's hottest loop: built for AVX2 as
// well, chosen at run time where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void addRow(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first) {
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

void addRows(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t count,
             bool first) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = detail::simdAllows(SimdLevel::Avx2);
#endif
#if defined(__SSE2__)
  static const bool sse2 = detail::simdAllows(SimdLevel::Sse2);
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

// One-pixel stripes of cells of one row, in a window's mode: each cell is
// 9 bytes in and 9 bytes out, its stripes base, base, R | base, G, base |
// B, base, base with R, G and B the rounded averages of the cell's three
// pixels. Output byte j of the row is the base except where j mod 9 is
// 2, 4 or 6: there it is the average of input bytes j, j + 3, j + 6 (red),
// j - 3, j, j + 3 (green) or j - 6, j - 3, j (blue). A sum s of three
// bytes rounds to (s + 1) / 3 (a third never ties), which is
// (s + 1) x 21846 >> 16 for every s up to 765.
void thinCellsPlain(const std::uint8_t* in, std::uint8_t* out, std::int64_t first, std::int64_t end,
                    std::uint8_t base) {
  for (std::int64_t c = first; c < end; ++c) {
    const std::uint8_t* i = in + 9 * c;
    std::uint8_t* o = out + 9 * c;
    std::memset(o, base, 9);
    o[2] = static_cast<std::uint8_t>((i[2] + i[5] + i[8] + 1) / 3);
    o[4] = static_cast<std::uint8_t>((i[1] + i[4] + i[7] + 1) / 3);
    o[6] = static_cast<std::uint8_t>((i[0] + i[3] + i[6] + 1) / 3);
  }
}

// Where j mod 9 is 2, 4, 6 (and the base elsewhere), from byte j mod 9 on.
struct ThinMasks {
  static constexpr int kSize = 8 + 64;  // any phase, 64 bytes on
  std::uint8_t red[kSize], green[kSize], blue[kSize], base[kSize];
  explicit ThinMasks(std::uint8_t baseByte) {
    for (int j = 0; j < kSize; ++j) {
      red[j] = j % 9 == 2 ? 0xFF : 0;
      green[j] = j % 9 == 4 ? 0xFF : 0;
      blue[j] = j % 9 == 6 ? 0xFF : 0;
      base[j] = red[j] | green[j] | blue[j] ? 0 : baseByte;
    }
  }
};

#if defined(__SSE2__)
// Every use is inlined into a function built for its vector width, so no
// vector crosses a call: the warning about passing them is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
constexpr std::int64_t kPrefetchBytes = 2048;

// Output bytes [j, j + width) from input bytes [j - 6, j + width + 6).
template <typename Vector, typename Ops>
__attribute__((always_inline)) inline void thinCellsVector(const std::uint8_t* in, std::uint8_t* out, std::int64_t cells, std::int64_t inBytes,
                     const ThinMasks& masks, std::int64_t& next) {
  constexpr std::int64_t kWidth = sizeof(Vector);
  std::int64_t j = 9;  // the first cell is left to the plain loop: j - 6 >= 0
  const Vector zero = Ops::zero();
  const Vector one = Ops::set16(1);
  const Vector third = Ops::set16(21846);
  for (; j + kWidth <= 9 * cells && j + kWidth + 6 <= inBytes; j += kWidth) {
    // Rows follow one another in memory: fetching ahead runs on into the
    // next row, which the hardware would only start on once it is read.
    _mm_prefetch(reinterpret_cast<const char*>(in + j + kPrefetchBytes), _MM_HINT_T0);
    const std::int64_t phase = j % 9;
    const Vector red = Ops::load(masks.red + phase);
    const Vector green = Ops::load(masks.green + phase);
    const Vector blue = Ops::load(masks.blue + phase);
    const Vector here = Ops::load(in + j);
    const Vector after3 = Ops::load(in + j + 3);
    const Vector after6 = Ops::load(in + j + 6);
    const Vector before3 = Ops::load(in + j - 3);
    const Vector before6 = Ops::load(in + j - 6);
    const Vector second = Ops::orv(Ops::orv(Ops::andv(after3, red), Ops::andv(before3, green)), Ops::andv(before6, blue));
    const Vector third3 = Ops::orv(Ops::orv(Ops::andv(after6, red), Ops::andv(after3, green)), Ops::andv(before3, blue));
    const Vector low = Ops::add16(Ops::add16(Ops::lo(here, zero), Ops::lo(second, zero)),
                                  Ops::add16(Ops::lo(third3, zero), one));
    const Vector high = Ops::add16(Ops::add16(Ops::hi(here, zero), Ops::hi(second, zero)),
                                   Ops::add16(Ops::hi(third3, zero), one));
    const Vector averages = Ops::pack(Ops::mulhi(low, third), Ops::mulhi(high, third));
    const Vector stripes = Ops::orv(Ops::orv(red, green), blue);
    Ops::store(out + j, Ops::orv(Ops::andv(averages, stripes), Ops::load(masks.base + phase)));
  }
  next = j / 9;  // the cell the vector loop stopped in
}

struct Sse2Ops {
  using V = __m128i;
  static V zero() { return _mm_setzero_si128(); }
  static V set16(short v) { return _mm_set1_epi16(v); }
  static V load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(std::uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V andv(V a, V b) { return _mm_and_si128(a, b); }
  static V orv(V a, V b) { return _mm_or_si128(a, b); }
  static V lo(V a, V z) { return _mm_unpacklo_epi8(a, z); }
  static V hi(V a, V z) { return _mm_unpackhi_epi8(a, z); }
  static V add16(V a, V b) { return _mm_add_epi16(a, b); }
  static V mulhi(V a, V b) { return _mm_mulhi_epu16(a, b); }
  static V pack(V a, V b) { return _mm_packus_epi16(a, b); }
};
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same 32 bytes at a time; unpacking and packing both work within each
// 16-byte half, so the bytes keep their places.
struct Avx2Ops {
  using V = __m256i;
  __attribute__((target("avx2"))) static V zero() { return _mm256_setzero_si256(); }
  __attribute__((target("avx2"))) static V set16(short v) { return _mm256_set1_epi16(v); }
  __attribute__((target("avx2"))) static V load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
  }
  __attribute__((target("avx2"))) static void store(std::uint8_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
  }
  __attribute__((target("avx2"))) static V andv(V a, V b) { return _mm256_and_si256(a, b); }
  __attribute__((target("avx2"))) static V orv(V a, V b) { return _mm256_or_si256(a, b); }
  __attribute__((target("avx2"))) static V lo(V a, V z) { return _mm256_unpacklo_epi8(a, z); }
  __attribute__((target("avx2"))) static V hi(V a, V z) { return _mm256_unpackhi_epi8(a, z); }
  __attribute__((target("avx2"))) static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
  __attribute__((target("avx2"))) static V mulhi(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  __attribute__((target("avx2"))) static V pack(V a, V b) { return _mm256_packus_epi16(a, b); }
};

__attribute__((target("avx2"))) void thinCellsAvx2(const std::uint8_t* in, std::uint8_t* out, std::int64_t cells,
                                                   std::int64_t inBytes, const ThinMasks& masks, std::int64_t& next) {
  thinCellsVector<__m256i, Avx2Ops>(in, out, cells, inBytes, masks, next);
}

// And 64 bytes at a time, as AVX-512BW unpacks and packs within each
// 16-byte quarter too.
#define STRIVANE_AVX512 __attribute__((target("avx512f,avx512bw")))
struct Avx512Ops {
  using V = __m512i;
  STRIVANE_AVX512 static V zero() { return _mm512_setzero_si512(); }
  STRIVANE_AVX512 static V set16(short v) { return _mm512_set1_epi16(v); }
  STRIVANE_AVX512 static V load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  STRIVANE_AVX512 static void store(std::uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
  STRIVANE_AVX512 static V andv(V a, V b) { return _mm512_and_si512(a, b); }
  STRIVANE_AVX512 static V orv(V a, V b) { return _mm512_or_si512(a, b); }
  STRIVANE_AVX512 static V lo(V a, V z) { return _mm512_unpacklo_epi8(a, z); }
  STRIVANE_AVX512 static V hi(V a, V z) { return _mm512_unpackhi_epi8(a, z); }
  STRIVANE_AVX512 static V add16(V a, V b) { return _mm512_add_epi16(a, b); }
  STRIVANE_AVX512 static V mulhi(V a, V b) { return _mm512_mulhi_epu16(a, b); }
  STRIVANE_AVX512 static V pack(V a, V b) { return _mm512_packus_epi16(a, b); }
};

STRIVANE_AVX512 void thinCellsAvx512(const std::uint8_t* in, std::uint8_t* out, std::int64_t cells,
                                     std::int64_t inBytes, const ThinMasks& masks, std::int64_t& next) {
  thinCellsVector<__m512i, Avx512Ops>(in, out, cells, inBytes, masks, next);
}
#undef STRIVANE_AVX512
#endif

#if defined(__SSE2__)
#pragma GCC diagnostic pop
#endif

// The first `cells` cells of a row of `inBytes` bytes into `out`.
void thinCells(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
               std::uint8_t base) {
  std::int64_t next = 0;
#if defined(__SSE2__)
  static const ThinMasks masksOf[2] = {ThinMasks(0), ThinMasks(255)};
  const ThinMasks& masks = masksOf[base == 0 ? 0 : 1];
  static const bool sse2 = detail::simdAllows(SimdLevel::Sse2);
  if (sse2 && (base == 0 || base == 255)) {
    thinCellsPlain(in, out, 0, std::min<std::int64_t>(cells, 1), base);
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = detail::simdAllows(SimdLevel::Avx2);
    static const bool avx512 = detail::simdAllows(SimdLevel::Avx512);
    if (avx512) {
      thinCellsAvx512(in, out, cells, inBytes, masks, next);
    } else if (avx2) {
      thinCellsAvx2(in, out, cells, inBytes, masks, next);
    } else {
      thinCellsVector<__m128i, Sse2Ops>(in, out, cells, inBytes, masks, next);
    }
#else
    thinCellsVector<__m128i, Sse2Ops>(in, out, cells, inBytes, masks, next);
#endif
  }
#endif
  static_cast<void>(inBytes);
  thinCellsPlain(in, out, next, cells, base);
}

// Sums of the columns [begin, end) of one row of pixel bytes or of column
// sums, per channel (blue, green, red).
template <typename Value>
void sumColumns(const Value* values, std::size_t step, std::int64_t begin, std::int64_t end,
                std::uint64_t sums[kChannels]) {
  std::uint64_t blue = 0, green = 0, red = 0;
  for (const Value* v = values + begin * step; v != values + end * step; v += step) {
    blue += v[0];
    green += v[1];
    red += v[2];
  }
  sums[0] += blue;
  sums[1] += green;
  sums[2] += red;
}

// Keeps a cell's averages (blue, green, red) as bytes; each is 0..255.
void storeAverages(const std::uint32_t average[kChannels], std::uint8_t* out) {
  for (int ch = 0; ch < kChannels; ++ch) out[ch] = static_cast<std::uint8_t>(average[ch]);
}

// Averages `cells` whole cells of `cellWidth` columns: `average` turns a
// cell's sum of one channel (in Sum, which must hold it) into its byte. A
// fixed width (kWidth > 0) lets the compiler unroll the sums.
template <int kWidth, typename Sum, typename Value, typename Average>
void sweepCells(const Value* values, std::int64_t step, std::int64_t cellWidth, std::int64_t cells,
                const Average& average, std::uint8_t* averages) {
  const std::int64_t width = kWidth > 0 ? kWidth : cellWidth;
  for (std::int64_t c = 0; c < cells; ++c, averages += kChannels) {
    const Value* v = values + c * width * step;
    Sum blue = 0, green = 0, red = 0;
    for (std::int64_t x = 0; x < width; ++x, v += step) {
      blue += v[0];
      green += v[1];
      red += v[2];
    }
    averages[0] = average(blue);
    averages[1] = average(green);
    averages[2] = average(red);
  }
}

template <typename Sum, typename Value, typename Average>
void sweepCells(const Value* values, std::int64_t step, std::int64_t cellWidth, std::int64_t cells,
                const Average& average, std::uint8_t* averages) {
  // The narrow cells are common (the defaults are 15 columns wide, 10 with
  // two terms or across, 20 with four): their sums are unrolled.
  switch (cellWidth) {
    case 3: return sweepCells<3, Sum>(values, step, cellWidth, cells, average, averages);
    case 6: return sweepCells<6, Sum>(values, step, cellWidth, cells, average, averages);
    case 9: return sweepCells<9, Sum>(values, step, cellWidth, cells, average, averages);
    case 10: return sweepCells<10, Sum>(values, step, cellWidth, cells, average, averages);
    case 12: return sweepCells<12, Sum>(values, step, cellWidth, cells, average, averages);
    case 15: return sweepCells<15, Sum>(values, step, cellWidth, cells, average, averages);
    case 20: return sweepCells<20, Sum>(values, step, cellWidth, cells, average, averages);
    default: return sweepCells<0, Sum>(values, step, cellWidth, cells, average, averages);
  }
}

}  // namespace

CellRowPainter::CellRowPainter(const StripeLayout& layout)
    : layout_(layout), scratch_(std::make_unique<Scratch>()) {
  const LayoutGeometry& g = geometryOf(layout);
  const std::size_t sourceWidth = static_cast<std::size_t>(g.source.width);
  scratch_->columnSums.resize(kChannels * sourceWidth);
  if (g.linear) scratch_->linearSums.resize(kChannels * sourceWidth);
  if (!g.tiled) scratch_->prefix.resize(kChannels * (sourceWidth + 1));
  scratch_->averages.resize(static_cast<std::size_t>(g.cellsPerRow) * kChannels);
}

CellRowPainter::~CellRowPainter() = default;

void CellRowPainter::begin(std::int64_t) {
  scratch_->firstRow = nullptr;
  scratch_->rowsAdded = 0;
  scratch_->rowsInNarrowSums = 0;
  scratch_->rowsInLinearSums = 0;
  scratch_->wideSums.clear();
}

void CellRowPainter::addSourceRow(const std::uint8_t* pixels, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const LayoutGeometry& g = geometryOf(layout_);
  const std::size_t width = static_cast<std::size_t>(g.source.width);
  if (g.linear) {
    addLinearSourceRows(std::span(&pixels, 1), bytesPerPixel);
    return;
  }
  if (s.rowsAdded == 0) {
    s.firstRow = pixels;
    s.firstRowBytesPerPixel = bytesPerPixel;
    s.rowsAdded = 1;
    return;
  }
  if (s.firstRow != nullptr) {
    addRow(s.columnSums.data(), s.firstRow, width, s.firstRowBytesPerPixel, true);
    s.firstRow = nullptr;
    s.rowsInNarrowSums = 1;
  }
  if (s.rowsInNarrowSums == kMaxRowsInNarrowSums) {
    s.wideSums.resize(s.columnSums.size(), 0);
    for (std::size_t i = 0; i < s.columnSums.size(); ++i) s.wideSums[i] += s.columnSums[i];
    s.rowsInNarrowSums = 0;
  }
  addRow(s.columnSums.data(), pixels, width, bytesPerPixel, s.rowsInNarrowSums == 0);
  ++s.rowsInNarrowSums;
  ++s.rowsAdded;
}

void CellRowPainter::addSourceRows(std::span<const std::uint8_t* const> rows, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const LayoutGeometry& g = geometryOf(layout_);
  if (g.linear) {
    addLinearSourceRows(rows, bytesPerPixel);
    return;
  }
  // A single row is kept as it is; 4-byte pixels go row by row.
  if (bytesPerPixel != kBgrPixelBytes || rows.size() < 2) {
    for (const std::uint8_t* row : rows) addSourceRow(row, bytesPerPixel);
    return;
  }
  const std::size_t width = static_cast<std::size_t>(g.source.width);
  if (s.firstRow != nullptr) {
    addRow(s.columnSums.data(), s.firstRow, width, s.firstRowBytesPerPixel, true);
    s.firstRow = nullptr;
    s.rowsInNarrowSums = 1;
  }
  while (!rows.empty()) {
    if (s.rowsInNarrowSums == kMaxRowsInNarrowSums) {
      s.wideSums.resize(s.columnSums.size(), 0);
      for (std::size_t i = 0; i < s.columnSums.size(); ++i) s.wideSums[i] += s.columnSums[i];
      s.rowsInNarrowSums = 0;
    }
    const std::size_t batch = std::min<std::size_t>(rows.size(), kMaxRowsInNarrowSums - s.rowsInNarrowSums);
    addRows(s.columnSums.data(), rows.data(), batch, kChannels * width, s.rowsInNarrowSums == 0);
    s.rowsInNarrowSums += static_cast<std::int64_t>(batch);
    s.rowsAdded += static_cast<std::int64_t>(batch);
    rows = rows.subspan(batch);
  }
}

bool CellRowPainter::takesColumnSums(std::size_t rowCount) const {
  return !geometryOf(layout_).linear && scratch_->rowsAdded == 0 && rowCount >= 1 &&
         rowCount <= static_cast<std::size_t>(kMaxRowsInNarrowSums);
}

std::span<std::uint16_t> CellRowPainter::columnSumsToSet(std::size_t rowCount) {
  Scratch& s = *scratch_;
  s.rowsInNarrowSums = static_cast<std::int64_t>(rowCount);
  s.rowsAdded = static_cast<std::int64_t>(rowCount);
  return s.columnSums;
}

void CellRowPainter::addSumsOf(const CellRowPainter& other) {
  Scratch& s = *scratch_;
  const Scratch& o = *other.scratch_;
  if (o.rowsAdded == 0) return;
  // Both sides' sums, in whatever form each holds them, go into the wide
  // sums here; the narrow ones start again with the next row added.
  s.wideSums.resize(s.columnSums.size(), 0);
  const std::size_t count = s.wideSums.size();
  auto addSums = [&](const Scratch& from) {
    if (from.firstRow != nullptr) {
      const std::size_t bytesPerPixel = static_cast<std::size_t>(from.firstRowBytesPerPixel);
      for (std::size_t i = 0; i < count; ++i) {
        s.wideSums[i] += from.firstRow[i / kChannels * bytesPerPixel + i % kChannels];
      }
      return;
    }
    if (from.rowsInNarrowSums > 0) {
      for (std::size_t i = 0; i < count; ++i) s.wideSums[i] += from.columnSums[i];
    }
    if (from.rowsInLinearSums > 0) {
      for (std::size_t i = 0; i < count; ++i) s.wideSums[i] += from.linearSums[i];
    }
    if (&from != &s && !from.wideSums.empty()) {
      for (std::size_t i = 0; i < count; ++i) s.wideSums[i] += from.wideSums[i];
    }
  };
  if (s.rowsAdded > 0) addSums(s);
  addSums(o);
  s.firstRow = nullptr;
  s.rowsInNarrowSums = 0;
  s.rowsInLinearSums = 0;
  s.rowsAdded += o.rowsAdded;
}

void CellRowPainter::addLinearSourceRows(std::span<const std::uint8_t* const> rows, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const std::size_t width = static_cast<std::size_t>(geometryOf(layout_).source.width);
  while (!rows.empty()) {
    if (s.rowsInLinearSums == kMaxRowsInLinearSums) s.spillLinearSums();
    const std::size_t batch = std::min<std::size_t>(rows.size(), kMaxRowsInLinearSums - s.rowsInLinearSums);
    addLinearRows(s.linearSums.data(), rows.data(), batch, width, bytesPerPixel, s.rowsInLinearSums == 0);
    s.rowsInLinearSums += static_cast<std::int64_t>(batch);
    s.rowsAdded += static_cast<std::int64_t>(batch);
    rows = rows.subspan(batch);
  }
}

void CellRowPainter::finish() {
  Scratch& s = *scratch_;
  const LayoutGeometry& g = geometryOf(layout_);
  // Linear sums are swept as they are when they hold every row of a tiled
  // row; otherwise they join the wide sums.
  if (s.rowsInLinearSums > 0 && (!g.tiled || !s.wideSums.empty())) s.spillLinearSums();
  const std::int64_t sourceWidth = g.source.width;
  const std::int64_t thickness = g.settings.thickness;
  const std::uint64_t reads = g.readsPerCell;
  const std::uint64_t rowsIn = static_cast<std::uint64_t>(s.rowsAdded);
  const int perCell = detail::stripesPerCell(g);

  // The in-picture sums of the columns [begin, end), per channel.
  auto sumOf = [&](std::int64_t begin, std::int64_t end, std::uint64_t sums[kChannels]) {
    if (s.rowsAdded == 0 || begin >= end) return;
    if (s.firstRow != nullptr) {
      sumColumns(s.firstRow, static_cast<std::size_t>(s.firstRowBytesPerPixel), begin, end, sums);
      return;
    }
    if (s.rowsInNarrowSums > 0) sumColumns(s.columnSums.data(), kChannels, begin, end, sums);
    if (s.rowsInLinearSums > 0) sumColumns(s.linearSums.data(), kChannels, begin, end, sums);
    if (!s.wideSums.empty()) sumColumns(s.wideSums.data(), kChannels, begin, end, sums);
  };

  // sum / reads rounded half to even, where sum adds white for each of the
  // `outside` reads that fall outside the reference; with the inside edge
  // rule, the sum of the reads inside over their count, and white for a
  // cell with none inside (what the white rule gives it). The table divides
  // by every read, so under the inside rule it serves only cells whose reads
  // all fall inside.
  const std::uint8_t* table = g.averageTable ? g.averageTable->data() : nullptr;
  const std::uint64_t white = g.linear ? detail::kLinearWhite : 255;
  const bool fits64 = reads <= UINT64_MAX / white;  // then white x reads fits in 64 bits
  const bool insideOnly = g.edge == Edge::Inside;
  // Most cells divide by every read: by a multiplication, not a division.
  const std::optional<detail::FixedDivisor> byReads =
      reads > 0 && reads <= UINT32_MAX ? std::optional(detail::FixedDivisor(static_cast<std::uint32_t>(reads)))
                                       : std::nullopt;
  auto average = [&](std::uint64_t inside, std::uint64_t outside) -> std::uint32_t {
    if (table && (!insideOnly || outside == 0)) return table[inside + 255 * outside];
    std::uint64_t divisor = reads;
    if (insideOnly) {
      if (outside == reads) return 255;
      divisor = reads - outside;
      outside = 0;
    }
    std::uint32_t mean = 0;
    if (fits64) {
      // A 32-bit division where the numbers allow: several times faster.
      const std::uint64_t sum = inside + white * outside;
      mean = sum <= UINT32_MAX && divisor == reads && byReads ? byReads->roundedToEven(static_cast<std::uint32_t>(sum))
             : sum <= UINT32_MAX && divisor <= UINT32_MAX
                 ? divideRoundedToEven<std::uint32_t>(static_cast<std::uint32_t>(sum), static_cast<std::uint32_t>(divisor))
                 : divideRoundedToEven<std::uint64_t>(sum, divisor);
    } else {
      mean = divideRoundedToEven<Uint128>(Uint128{inside} + Uint128{white} * outside, divisor);
    }
    return g.linear ? detail::fromLinear(mean) : mean;
  };
  auto paintCell = [&](std::int64_t c, const std::uint64_t inside[kChannels], std::uint64_t outside) {
    // A cell that reads no pixel (a period or thickness below 1) averages 0.
    std::uint32_t averages[kChannels] = {0, 0, 0};
    if (reads > 0) {
      for (int ch = 0; ch < kChannels; ++ch) averages[ch] = average(inside[ch], outside);
    }
    storeAverages(averages, &s.averages[kChannels * c]);
  };

  std::int64_t done = 0;  // cells worked out so far
  s.rowCells = 0;
  s.averagesInRow = false;
  if (g.tiled && thickness == 1 && perCell == kStripesPerCell && g.mode && reads == kStripesPerCell &&
      s.firstRow != nullptr && s.firstRowBytesPerPixel == kBgrPixelBytes && g.shown.width == g.canvas.width) {
    // One pixel row, one-pixel stripes: whole cells go straight into the
    // canvas bytes of their row.
    s.rowCells = std::min({g.cellsPerRow, sourceWidth / kStripesPerCell, std::int64_t{g.canvas.width} / kStripesPerCell});
    s.row.resize(static_cast<std::size_t>(9 * s.rowCells));
    thinCells(s.firstRow, kBgrPixelBytes * sourceWidth, s.row.data(), s.rowCells,
              *g.mode == StripeMode::Rgb ? 0 : 255);
    s.averagesInRow = true;
    done = s.rowCells;
  }
  if (g.tiled && reads > 0 && s.rowsAdded > 0 && s.wideSums.empty()) {
    // Cells wholly inside the reference's columns, summed in one sweep.
    const std::int64_t cellWidth = g.cellWidth;
    const std::int64_t inner = std::min(g.cellsPerRow, sourceWidth / cellWidth);
    const std::uint64_t outside = reads - static_cast<std::uint64_t>(cellWidth) * rowsIn;
    auto sweep = [&](const auto* values, std::int64_t step) {
      if (done >= inner) return;
      const auto* first = values + done * cellWidth * step;
      std::uint8_t* averages = s.averages.data() + kChannels * done;
      if (table && (!insideOnly || outside == 0)) {
        // A table's cells read at most 255 x kMaxTableDivisor: 32-bit sums.
        const auto outsideSum = static_cast<std::uint32_t>(255 * outside);
        sweepCells<std::uint32_t>(first, step, cellWidth, inner - done,
                                  [&](std::uint32_t sum) { return table[sum + outsideSum]; }, averages);
        return;
      }
      if (g.linearAverager && (!insideOnly || outside == 0)) {
        // Every sum with its white reads fits in 32 bits.
        const auto outsideSum = static_cast<std::uint32_t>(detail::kLinearWhite * outside);
        const detail::LinearAverager& averager = *g.linearAverager;
        sweepCells<std::uint32_t>(
            first, step, cellWidth, inner - done, [&](std::uint32_t sum) { return averager(sum + outsideSum); },
            averages);
        return;
      }
      for (std::int64_t c = done; c < inner; ++c) {
        const auto* v = values + c * cellWidth * step;
        std::uint64_t inside[kChannels] = {0, 0, 0};
        for (std::int64_t x = 0; x < cellWidth; ++x, v += step) {
          inside[0] += v[0];
          inside[1] += v[1];
          inside[2] += v[2];
        }
        paintCell(c, inside, outside);
      }
    };
    if (s.rowsInLinearSums > 0) {
      sweep(s.linearSums.data(), kChannels);
    } else if (s.firstRow != nullptr) {
      sweep(s.firstRow, s.firstRowBytesPerPixel);
    } else {
      sweep(s.columnSums.data(), kChannels);
    }
    done = std::max(done, inner);
  } else if (!g.tiled) {
    // Stripes may overlap or wrap: running sums answer any span at once.
    s.prefix[0] = s.prefix[1] = s.prefix[2] = 0;
    if (s.rowsAdded > 0) {
      auto accumulate = [&](const auto* values, std::size_t step) {
        std::uint64_t* prefix = s.prefix.data();
        for (std::int64_t x = 0; x < sourceWidth; ++x, values += step, prefix += kChannels) {
          prefix[kChannels + 0] = prefix[0] + values[0];
          prefix[kChannels + 1] = prefix[1] + values[1];
          prefix[kChannels + 2] = prefix[2] + values[2];
        }
      };
      if (s.firstRow != nullptr) {
        accumulate(s.firstRow, static_cast<std::size_t>(s.firstRowBytesPerPixel));
      } else {
        if (s.rowsInNarrowSums > 0) {
          accumulate(s.columnSums.data(), kChannels);
        } else {
          std::fill(s.prefix.begin(), s.prefix.end(), 0);
        }
        if (!s.wideSums.empty()) {
          // The wide sums on top: prefix sums add.
          std::uint64_t running[kChannels] = {0, 0, 0};
          for (std::int64_t x = 0; x < sourceWidth; ++x) {
            for (int ch = 0; ch < kChannels; ++ch) {
              running[ch] += s.wideSums[kChannels * x + ch];
              s.prefix[kChannels * (x + 1) + ch] += running[ch];
            }
          }
        }
      }
    } else {
      std::fill(s.prefix.begin(), s.prefix.end(), 0);
    }
  }

  for (std::int64_t c = done; c < g.cellsPerRow; ++c) {
    std::uint64_t inside[kChannels] = {0, 0, 0};
    std::uint64_t insideColumns = 0;
    if (g.tiled) {
      const std::int64_t begin = std::min(g.cellWidth * c, sourceWidth);
      const std::int64_t end = std::min(begin + g.cellWidth, sourceWidth);
      sumOf(begin, end, inside);
      insideColumns = static_cast<std::uint64_t>(end - begin);
    } else {
      for (const Span& span : std::span(g.sourceColumns).subspan(c * perCell, perCell)) {
        if (span.empty()) continue;
        insideColumns += static_cast<std::uint64_t>(span.size());
        for (int ch = 0; ch < kChannels; ++ch) {
          inside[ch] += s.prefix[kChannels * span.end + ch] - s.prefix[kChannels * span.begin + ch];
        }
      }
    }
    // Pixels outside the reference count as 255 in every channel.
    paintCell(c, inside, reads - insideColumns * rowsIn);
  }
}

const std::uint8_t* detail::EngineAccess::averages(const CellRowPainter& painter) {
  painter.scratch_->averagesFromRow();
  return painter.scratch_->averages.data();
}

std::span<const Colour> CellRowPainter::columnColours() {
  Scratch& s = *scratch_;
  s.averagesFromRow();
  const LayoutGeometry& g = geometryOf(layout_);
  s.columns.assign(static_cast<std::size_t>(g.canvas.width), kNoStripe);
  for (const OwnerRun& run : g.owners) {
    if (run.owner == kNoOwner) continue;
    const int perCell = detail::stripesPerCell(g);
    std::fill(s.columns.begin() + run.begin, s.columns.begin() + run.end,
              detail::stripeColour(g, &s.averages[kChannels * (run.owner / perCell)], static_cast<int>(run.owner % perCell)));
  }
  return s.columns;
}

const std::uint8_t* CellRowPainter::bgrRow(int bytesPerPixel) const {
  Scratch& s = *scratch_;
  const std::size_t rowBytes = static_cast<std::size_t>(geometryOf(layout_).canvas.width) * bytesPerPixel;
  // Cells already in canvas bytes stay where they are, the rest of the row
  // written after them.
  std::vector<std::uint8_t>& row = s.averagesInRow && bytesPerPixel == kBgrPixelBytes ? s.row : s.canvasRow;
  row.resize(rowBytes);
  writeBgr(row.data(), bytesPerPixel);
  return row.data();
}

void CellRowPainter::writeBgr(std::uint8_t* out, int bytesPerPixel) const {
  const LayoutGeometry& g = geometryOf(layout_);
  Scratch& s = *scratch_;
  const std::uint8_t* averages = s.averages.data();
  const std::int64_t width = g.canvas.width;
  const int perCell = detail::stripesPerCell(g);
  if (g.tiled && g.shown.width == width) {
    // Stripes side by side from column 0 across the whole width.
    const std::int64_t thickness = g.settings.thickness;
    std::int64_t x = 0;
    if (s.averagesInRow && bytesPerPixel == kBgrPixelBytes) {
      // Cells already in canvas bytes (none when no whole cell fits).
      const auto cellBytes = static_cast<std::size_t>(kStripesPerCell * kBgrPixelBytes * s.rowCells);
      if (cellBytes > 0 && out != s.row.data()) std::memcpy(out, s.row.data(), cellBytes);
      x = kStripesPerCell * s.rowCells;
      out += cellBytes;
      averages += kChannels * s.rowCells;
    } else {
      s.averagesFromRow();
    }
    if (std::endian::native == std::endian::little && thickness == 1 && bytesPerPixel == kBgrPixelBytes && g.mode) {
      // The window's modes: a stripe's pixel is the mode's base (black or
      // white) with its own channel set to the cell's average: red in the
      // left stripe, green in the middle one, blue in the right one.
      const std::uint8_t base = *g.mode == StripeMode::Rgb ? 0 : 255;
      // One cell is 9 bytes: base, base, red | base, green, base | blue,
      // base, base. The first 8 go out as one little-endian word.
      static_assert(kStripesPerCell == 3 && kBgrPixelBytes == 3, "the word is laid out for three 3-byte stripes");
      constexpr int kCellBytes = kStripesPerCell * kBgrPixelBytes;
      const std::uint64_t baseWord = base == 0 ? 0 : 0xFF00FF00FF00FFFFu;
      for (; x + kStripesPerCell <= width; x += kStripesPerCell, out += kCellBytes, averages += kChannels) {
        const std::uint64_t word = baseWord | std::uint64_t{averages[2]} << 16 |
                                   std::uint64_t{averages[1]} << 32 | std::uint64_t{averages[0]} << 48;
        std::memcpy(out, &word, 8);
        out[8] = base;
      }
    }
    constexpr int kMaxNarrowTerms = 16;
    if (std::endian::native == std::endian::little && bytesPerPixel == kBgrPixelBytes && thickness <= 8 &&
        perCell <= kMaxNarrowTerms) {
      // Narrow stripes: each stripe's pixel repeated in an 8-byte word (blue,
      // green, red, blue, green, red, blue, green), stored every 6 bytes.
      // The last store runs up to 5 bytes past the stripe, into the next one
      // (written over next): stripes stop here 2 pixels before the end.
      struct Term {
        const Colour* colours;  // its colour for each average
        int channel;            // the average it reads, in blue, green, red order
      } terms[kMaxNarrowTerms];
      for (int stripe = 0; stripe < perCell; ++stripe) {
        const Channel channel = g.terms[static_cast<std::size_t>(stripe)].channel;
        terms[stripe] = {g.termColours.data() + 256 * static_cast<std::size_t>(stripe),
                         channel == Channel::Red ? 2 : channel == Channel::Green ? 1 : 0};
      }
      const std::int64_t stripeBytes = kBgrPixelBytes * thickness;
      auto storeStripe = [stripeBytes](std::uint8_t* at, std::uint64_t pixel) {
        const std::uint64_t word = pixel | pixel << 24 | pixel << 48;
        for (std::int64_t i = 0; i < stripeBytes; i += 6) std::memcpy(at + i, &word, 8);
      };
      if (g.mode) {
        // The window's modes, a whole cell at a time: each stripe's pixel
        // is the base with its own channel set to the average, no table.
        const std::uint64_t base = *g.mode == StripeMode::Rgb ? 0 : 0xFFFFFF;
        const std::int64_t cellPixels = kStripesPerCell * thickness;
        for (; x + cellPixels + 2 <= width; x += cellPixels, out += kStripesPerCell * stripeBytes) {
          storeStripe(out, (base & ~std::uint64_t{0xFF0000}) | std::uint64_t{averages[2]} << 16);
          storeStripe(out + stripeBytes, (base & ~std::uint64_t{0xFF00}) | std::uint64_t{averages[1]} << 8);
          storeStripe(out + 2 * stripeBytes, (base & ~std::uint64_t{0xFF}) | averages[0]);
          averages += kChannels;
        }
      }
      for (int stripe = 0; x + thickness + 2 <= width; x += thickness, out += stripeBytes) {
        const Colour colour = terms[stripe].colours[averages[terms[stripe].channel]];
        storeStripe(out, std::uint64_t{blueOf(colour)} | std::uint64_t{greenOf(colour)} << 8 |
                             std::uint64_t{redOf(colour)} << 16);
        if (++stripe == perCell) {
          stripe = 0;
          averages += kChannels;
        }
      }
    }
    for (int stripe = static_cast<int>(x / thickness % perCell); x < width; x += thickness) {
      const std::int64_t count = std::min(thickness, width - x);
      fillBgr(out, count, detail::stripeColour(g, averages, stripe), bytesPerPixel);
      out += count * bytesPerPixel;
      if (++stripe == perCell) {
        stripe = 0;
        averages += kChannels;
      }
    }
    return;
  }
  s.averagesFromRow();
  std::int64_t done = 0;
  for (const OwnerRun& run : g.owners) {
    const Colour colour = run.owner == kNoOwner
                              ? g.background
                              : detail::stripeColour(g, averages + kChannels * (run.owner / perCell),
                                                     static_cast<int>(run.owner % perCell));
    fillBgr(out + run.begin * bytesPerPixel, run.end - run.begin, colour, bytesPerPixel);
    done = run.end;
  }
  fillBgr(out + done * bytesPerPixel, width - done, g.background, bytesPerPixel);
}

// ---------------------------------------------------------------------------

}  // namespace strivane

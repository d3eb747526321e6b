// The row decoder's kernels for AVX-512BW (kernels.h): 8-bit indices
// whose colours are looked up in registers, sixteen at a time, decoded
// into blue, green, red bytes or summed as they are decoded.
#include <immintrin.h>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

// GCC 12 warns that the intrinsics' own placeholder registers may be used
// uninitialized; they are not read.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// The 256 colours of a colour table in sixteen registers.
struct PaletteRegisters {
  __m512i table[16];  // colours 16k .. 16k + 15

  // `pixels`: each colour's blue, green, red in the low 3 bytes.
  explicit PaletteRegisters(const std::uint64_t* pixels) {
    for (int k = 0; k < 16; ++k) {
      const __m256i low = _mm512_cvtepi64_epi32(_mm512_loadu_si512(pixels + 16 * k));
      const __m256i high = _mm512_cvtepi64_epi32(_mm512_loadu_si512(pixels + 16 * k + 8));
      table[k] = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
    }
  }

  // The colours of 16 indices as blue, green, red, 0.
  __attribute__((always_inline)) inline __m512i colours(__m128i indices) const {
    const __m512i index = _mm512_cvtepu8_epi32(indices);
    const __mmask16 upper32 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(32));
    __m512i of64[4];  // the colour among 64q .. 64q + 63
    for (int q = 0; q < 4; ++q) {
      of64[q] = _mm512_mask_blend_epi32(upper32, _mm512_permutex2var_epi32(table[4 * q], index, table[4 * q + 1]),
                                        _mm512_permutex2var_epi32(table[4 * q + 2], index, table[4 * q + 3]));
    }
    const __mmask16 upper64 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(64));
    return _mm512_mask_blend_epi32(_mm512_test_epi32_mask(index, _mm512_set1_epi32(128)),
                                   _mm512_mask_blend_epi32(upper64, of64[0], of64[1]),
                                   _mm512_mask_blend_epi32(upper64, of64[2], of64[3]));
  }
};

// Pixels [0, end) of a row of 8-bit indices as blue, green, red bytes,
// sixteen at a time: each index picks
// its colour with eight two-register permutes (32 colours each) and blends
// on its bits 5 to 7, packed to 48 bytes. (Gathers from the table in
// memory took 1.4x the time of the plain loads here.) Each group's last
// store runs 4 bytes past its pixels, into the next ones: it stops 2
// pixels before `end`.
std::int64_t decodeInRegisters(const std::uint8_t* in, std::int64_t end, std::uint8_t* out,
                               const PaletteRegisters& palette) {
  // Four pixels of blue, green, red, 0 packed into 12 bytes, per 16-byte quarter.
  const __m512i pack =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  std::int64_t x = 0;
  for (; x + 18 <= end; x += 16, in += 16, out += 48) {
    __builtin_prefetch(in + kDecodeAhead);
    const __m512i colour = palette.colours(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    const __m512i packed = _mm512_shuffle_epi8(colour, pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_castsi512_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm512_extracti32x4_epi32(packed, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm512_extracti32x4_epi32(packed, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), _mm512_extracti32x4_epi32(packed, 3));
  }
  return x;
}

// Columns [begin, end) of `count` rows of 8-bit indices (at most 16),
// summed as the blue, green, red bytes of their colours into `sums` (blue,
// green, red per column); `add` adds to what `sums` holds. Sixteen columns
// at a time: each row's colours widened to 16-bit sums of blue, green,
// red, 0 in two registers, the zeros dropped once for all the rows.
// Returns the column it stopped at.
std::int64_t sumInRegisters(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
                            std::uint16_t* sums, bool add, const PaletteRegisters& palette) {
  // Sum j of the 48 goes to pixel j / 3's channel j % 3: word 4 (j / 3) +
  // j % 3 of the two registers' 64.
  alignas(64) std::uint16_t order[64];
  for (int j = 0; j < 64; ++j) order[j] = static_cast<std::uint16_t>(j < 48 ? 4 * (j / 3) + j % 3 : 0);
  const __m512i firstOrder = _mm512_load_si512(order);
  const __m512i lastOrder = _mm512_load_si512(order + 32);
  std::int64_t x = begin;
  for (; x + 16 <= end; x += 16) {
    __m512i low = _mm512_setzero_si512(), high = low;  // pixels 0-7, 8-15
    for (std::size_t r = 0; r < count; ++r) {
      const std::uint8_t* at = rows[r] + x;
      __builtin_prefetch(at + kDecodeAhead);
      const __m512i colour = palette.colours(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
      low = _mm512_add_epi16(low, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(colour)));
      high = _mm512_add_epi16(high, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(colour, 1)));
    }
    std::uint16_t* out = sums + 3 * x;
    __m512i first = _mm512_permutex2var_epi16(low, firstOrder, high);
    __m256i last = _mm512_castsi512_si256(_mm512_permutex2var_epi16(low, lastOrder, high));
    if (add) {
      first = _mm512_add_epi16(first, _mm512_loadu_si512(out));
      last = _mm256_add_epi16(last, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + 32)));
    }
    _mm512_storeu_si512(out, first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), last);
  }
  return x;
}
#pragma GCC diagnostic pop

}  // namespace

void decode8Avx512(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, const std::uint64_t* colours) {
  const std::int64_t x = decodeInRegisters(in, width, out, PaletteRegisters(colours));
  decode8Plain(in + x, width - x, out + 3 * x, colours);
}

void sum8Avx512(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
                std::uint16_t* sums, const std::uint64_t* colours) {
  // Rows a pass: the column sums' own (each row is read as a stream of its
  // own, and the processor follows only so many).
  const PaletteRegisters palette(colours);
  std::int64_t x = begin;
  for (std::size_t first = 0; first < count; first += kRowsPerPass) {
    const std::size_t pass = count - first < kRowsPerPass ? count - first : kRowsPerPass;
    x = sumInRegisters(rows + first, pass, begin, end, sums, first > 0, palette);
  }
  sum8Plain(rows, count, x, end, sums, colours);
}

}  // namespace strivane::detail

// One-pixel stripes of 3-pixel cells for SSE2 (kernels.h): 16 bytes at a
// time.
#include <emmintrin.h>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

// Wraps the SSE2 intrinsics under the names that the shared thinCellsVector template is
// instantiated with, so this unit adds only the 16-byte register type and its operations.
struct Sse2Ops {
  using V = __m128i;
  static V zero() { return _mm_setzero_si128(); }
  static V set16(short v) { return _mm_set1_epi16(v); }
  static V load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(std::uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V andv(V a, V b) { return _mm_and_si128(a, b); }
  static V orv(V a, V b) { return _mm_or_si128(a, b); }
  // With `z` zero, this widens the low eight bytes to 16-bit lanes, leaving room for sums up to
  // 766.
  static V lo(V a, V z) { return _mm_unpacklo_epi8(a, z); }
  static V hi(V a, V z) { return _mm_unpackhi_epi8(a, z); }
  static V add16(V a, V b) { return _mm_add_epi16(a, b); }
  // Keeps the upper half of each unsigned product, the >> 16 of the division by three: 766 x 21846
  // gives 255.
  static V mulhi(V a, V b) { return _mm_mulhi_epu16(a, b); }
  static V pack(V a, V b) { return _mm_packus_epi16(a, b); }
};

#include "render/thin_cells_vector.inc"

}  // namespace

void thinCellsSse2(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
                   std::uint8_t base, ThinOrder order) {
  thinCellsVector<Sse2Ops>(in, inBytes, out, cells, base, order);
}

}  // namespace strivane::detail

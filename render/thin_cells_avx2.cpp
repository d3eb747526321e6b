// One-pixel stripes of 3-pixel cells for AVX2 (kernels.h): 32 bytes at a
// time. Unpacking and packing both work within each 16-byte half, so the
// bytes keep their places.
#include <immintrin.h>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

struct Avx2Ops {
  using V = __m256i;
  static V zero() { return _mm256_setzero_si256(); }
  static V set16(short v) { return _mm256_set1_epi16(v); }
  static V load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  static void store(std::uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
  static V andv(V a, V b) { return _mm256_and_si256(a, b); }
  static V orv(V a, V b) { return _mm256_or_si256(a, b); }
  static V lo(V a, V z) { return _mm256_unpacklo_epi8(a, z); }
  static V hi(V a, V z) { return _mm256_unpackhi_epi8(a, z); }
  static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
  static V mulhi(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  static V pack(V a, V b) { return _mm256_packus_epi16(a, b); }
};

#include "render/thin_cells_vector.inc"

}  // namespace

void thinCellsAvx2(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
                   std::uint8_t base, ThinOrder order) {
  thinCellsVector<Avx2Ops>(in, inBytes, out, cells, base, order);
}

}  // namespace strivane::detail

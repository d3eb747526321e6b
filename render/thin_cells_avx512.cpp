// One-pixel stripes of 3-pixel cells for AVX-512BW (kernels.h): 64 bytes
// at a time. Unpacking and packing both work within each 16-byte quarter,
// so the bytes keep their places.
#include <immintrin.h>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

struct Avx512Ops {
  using V = __m512i;
  static V zero() { return _mm512_setzero_si512(); }
  static V set16(short v) { return _mm512_set1_epi16(v); }
  static V load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static void store(std::uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
  static V andv(V a, V b) { return _mm512_and_si512(a, b); }
  static V orv(V a, V b) { return _mm512_or_si512(a, b); }
  static V lo(V a, V z) { return _mm512_unpacklo_epi8(a, z); }
  static V hi(V a, V z) { return _mm512_unpackhi_epi8(a, z); }
  static V add16(V a, V b) { return _mm512_add_epi16(a, b); }
  static V mulhi(V a, V b) { return _mm512_mulhi_epu16(a, b); }
  static V pack(V a, V b) { return _mm512_packus_epi16(a, b); }
};

#include "render/thin_cells_vector.inc"

}  // namespace

void thinCellsAvx512(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
                     std::uint8_t base, ThinOrder order) {
  thinCellsVector<Avx512Ops>(in, inBytes, out, cells, base, order);
}

}  // namespace strivane::detail

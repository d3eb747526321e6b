// One-pixel stripes of 3-pixel cells in a window's mode: a cell's three
// averages straight from its nine bytes, without column sums.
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

// A one-pixel cell: three 3-byte pixels in, three 3-byte stripes out.
constexpr std::int64_t kCellBytes = 3 * kBgrPixelBytes;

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
    const std::uint8_t* i = in + kCellBytes * c;
    std::uint8_t* o = out + kCellBytes * c;
    std::memset(o, base, kCellBytes);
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
      red[j] = j % kCellBytes == 2 ? 0xFF : 0;
      green[j] = j % kCellBytes == 4 ? 0xFF : 0;
      blue[j] = j % kCellBytes == 6 ? 0xFF : 0;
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
  std::int64_t j = kCellBytes;  // the first cell is left to the plain loop: j - 6 >= 0
  const Vector zero = Ops::zero();
  const Vector one = Ops::set16(1);
  const Vector third = Ops::set16(21846);
  for (; j + kWidth <= kCellBytes * cells && j + kWidth + 6 <= inBytes; j += kWidth) {
    // Rows follow one another in memory: fetching ahead runs on into the
    // next row, which the hardware would only start on once it is read.
    _mm_prefetch(reinterpret_cast<const char*>(in + j + kPrefetchBytes), _MM_HINT_T0);
    const std::int64_t phase = j % kCellBytes;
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
  next = j / kCellBytes;  // the cell the vector loop stopped in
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

}  // namespace

// The first `cells` cells of a row of `inBytes` bytes into `out`.
void thinCells(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
               std::uint8_t base) {
  std::int64_t next = 0;
#if defined(__SSE2__)
  static const ThinMasks masksOf[2] = {ThinMasks(0), ThinMasks(255)};
  const ThinMasks& masks = masksOf[base == 0 ? 0 : 1];
  static const bool sse2 = simdAllows(SimdLevel::Sse2);
  if (sse2 && (base == 0 || base == 255)) {
    thinCellsPlain(in, out, 0, std::min<std::int64_t>(cells, 1), base);
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = simdAllows(SimdLevel::Avx2);
    static const bool avx512 = simdAllows(SimdLevel::Avx512);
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

}  // namespace strivane::detail

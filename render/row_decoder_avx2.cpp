// The row decoder's kernels for AVX2 (kernels.h): 16-bit values whose
// channels' arithmetic gives every value's pixel (row_decoder.cpp checks
// that it does) worked out in registers, sixteen at a time, decoded into
// blue, green, red bytes or summed as they are decoded.
#include <immintrin.h>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

// The arithmetic of ChannelArithmetic for three channels, in registers.
struct ChannelRegisters {
  __m256i mask[3], half[3], multiplier[3];
  __m128i shift[3], after[3];

  explicit ChannelRegisters(const ChannelArithmetic* channels) {
    for (int c = 0; c < 3; ++c) {
      mask[c] = _mm256_set1_epi16(static_cast<short>(channels[c].mask));
      half[c] = _mm256_set1_epi16(static_cast<short>(channels[c].half));
      multiplier[c] = _mm256_set1_epi16(static_cast<short>(channels[c].multiplier));
      shift[c] = _mm_cvtsi32_si128(channels[c].shift);
      after[c] = _mm_cvtsi32_si128(channels[c].after);
    }
  }

  // Channel c's level of sixteen 16-bit pixels, one per 16-bit lane.
  __attribute__((always_inline)) inline __m256i level(__m256i values, int c) const {
    const __m256i v = _mm256_srl_epi16(_mm256_and_si256(values, mask[c]), shift[c]);
    const __m256i n = _mm256_add_epi16(_mm256_sub_epi16(_mm256_slli_epi16(v, 8), v), half[c]);
    return _mm256_srl_epi16(_mm256_mulhi_epu16(n, multiplier[c]), after[c]);
  }
};

// The same for a channel of 5 or 6 bits at a fixed place, as the two usual
// layouts of 16-bit pixels (5-6-5 and 5-5-5) have them: round(x x 255 /
// max) is (x x kTimes + kPlus) >> 6 at these widths, and fixed shifts are
// immediates (a shift by a count in a register is a second operation on
// the shuffle port), about half the operations in all.
template <int kShift, int kBits>
struct FixedChannel {
  static_assert(kBits == 5 || kBits == 6);
  static constexpr int kMax = (1 << kBits) - 1;
  static constexpr int kTimes = kBits == 5 ? 527 : 259;
  static constexpr int kPlus = kBits == 5 ? 23 : 33;
  static constexpr std::uint32_t kMask = std::uint32_t{kMax} << kShift;

  static constexpr bool exact() {
    for (int x = 0; x <= kMax; ++x) {
      if (((x * kTimes + kPlus) >> 6) != (x * 255 + kMax / 2) / kMax) return false;
    }
    return true;
  }

  __attribute__((always_inline)) static inline __m256i level(__m256i values) {
    __m256i x = kShift == 0 ? values : _mm256_srli_epi16(values, kShift);
    if (kShift + kBits < 16) x = _mm256_and_si256(x, _mm256_set1_epi16(kMax));
    const __m256i scaled = _mm256_add_epi16(_mm256_mullo_epi16(x, _mm256_set1_epi16(kTimes)), _mm256_set1_epi16(kPlus));
    return _mm256_srli_epi16(scaled, 6);
  }
};

template <class Blue, class Green, class Red>
struct FixedChannels {
  static_assert(Blue::exact() && Green::exact() && Red::exact());

  // True when `channels` (blue, green, red) are these.
  static bool are(const ChannelArithmetic* channels) {
    return channels[0].mask == Blue::kMask && channels[1].mask == Green::kMask && channels[2].mask == Red::kMask;
  }

  __attribute__((always_inline)) inline __m256i level(__m256i values, int c) const {
    return c == 0 ? Blue::level(values) : c == 1 ? Green::level(values) : Red::level(values);
  }
};
using Channels565 = FixedChannels<FixedChannel<0, 5>, FixedChannel<5, 6>, FixedChannel<11, 5>>;
using Channels555 = FixedChannels<FixedChannel<0, 5>, FixedChannel<5, 5>, FixedChannel<10, 5>>;

// Pixels [0, end) of a row of 16-bit values as blue, green, red bytes,
// sixteen at a time in registers; returns how many it did. Each group's
// last store runs 4 bytes past its pixels, into the next ones: it stops 2
// pixels before `end`.
std::int64_t decodeInRegisters(const std::uint8_t* in, std::int64_t end, std::uint8_t* out,
                               const ChannelArithmetic* channels) {
  const ChannelRegisters arithmetic(channels);
  // Four pixels of blue, green, red, 0 packed into 12 bytes, per 16-byte half.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
  std::int64_t x = 0;
  for (; x + 18 <= end; x += 16, in += 32, out += 48) {
    __builtin_prefetch(in + kDecodeAhead);
    const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i blueGreen =
        _mm256_or_si256(arithmetic.level(values, 0), _mm256_slli_epi16(arithmetic.level(values, 1), 8));
    const __m256i red = arithmetic.level(values, 2);
    // Pixels 0-3 and 8-11, then 4-7 and 12-15, as blue, green, red, 0.
    const __m256i first = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(blueGreen, red), pack);
    const __m256i second = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(blueGreen, red), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_castsi256_si128(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), _mm256_extracti128_si256(second, 1));
  }
  return x;
}

// Columns [begin, end) of `count` rows of 16-bit values (at most 16),
// summed as the blue, green, red bytes decodeInRegisters() makes of them
// would be, into `sums` (blue, green, red per column); `add` adds to what
// `sums` holds. Sixteen columns at a time, each channel's sums in a
// register of its own, interleaved into the sums' order once for all the
// rows. Returns the column it stopped at.
template <class Arithmetic>
std::int64_t sumInRegisters(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
                            std::uint16_t* sums, bool add, const Arithmetic& arithmetic) {
  // Eight columns' blue, green and red sums (a 16-byte lane of each) go
  // out as three thirds of blue, green, red in turn: each channel is
  // shuffled so that its sums for all three thirds sit where those take
  // them, and each third blends the three channels.
  const __m256i blueOrder = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15, 4, 5, 10, 11));
  const __m256i greenOrder = _mm256_broadcastsi128_si256(_mm_setr_epi8(10, 11, 0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15, 4, 5));
  const __m256i redOrder = _mm256_broadcastsi128_si256(_mm_setr_epi8(4, 5, 10, 11, 0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15));
  std::int64_t x = begin;
  for (; x + 16 <= end; x += 16) {
    __m256i sum[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (std::size_t r = 0; r < count; ++r) {
      const std::uint8_t* at = rows[r] + 2 * x;
      __builtin_prefetch(at + kDecodeAhead);
      const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      for (int c = 0; c < 3; ++c) sum[c] = _mm256_add_epi16(sum[c], arithmetic.level(values, c));
    }
    const __m256i blue = _mm256_shuffle_epi8(sum[0], blueOrder);
    const __m256i green = _mm256_shuffle_epi8(sum[1], greenOrder);
    const __m256i red = _mm256_shuffle_epi8(sum[2], redOrder);
    // Third t of the eight columns' 24 sums (per 16-byte lane) takes word k
    // from blue where k % 3 == t, from green where k % 3 == t + 1 and from
    // red where k % 3 == t + 2 (mod 3).
    const __m256i thirds[3] = {
        _mm256_blend_epi16(_mm256_blend_epi16(red, green, 0x92), blue, 0x49),
        _mm256_blend_epi16(_mm256_blend_epi16(green, blue, 0x92), red, 0x49),
        _mm256_blend_epi16(_mm256_blend_epi16(blue, red, 0x92), green, 0x49),
    };
    std::uint16_t* out = sums + 3 * x;
    for (int half = 0; half < 2; ++half) {
      for (int t = 0; t < 3; ++t) {
        __m128i value = half == 0 ? _mm256_castsi256_si128(thirds[t]) : _mm256_extracti128_si256(thirds[t], 1);
        __m128i* to = reinterpret_cast<__m128i*>(out + 24 * half + 8 * t);
        if (add) value = _mm_add_epi16(value, _mm_loadu_si128(to));
        _mm_storeu_si128(to, value);
      }
    }
  }
  return x;
}

}  // namespace

void decode16Avx2(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, const Values16& values) {
  std::int64_t x = 0;
  if (values.channels != nullptr) x = decodeInRegisters(in, width, out, values.channels);
  decode16Plain(in + 2 * x, width - x, out + 3 * x, values);
}

void sum16Avx2(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
               std::uint16_t* sums, const Values16& values) {
  std::int64_t x = begin;
  if (values.channels != nullptr) {
    // Rows a pass: the column sums' own (each row is read as a stream of
    // its own, and the processor follows only so many).
    const auto inPasses = [&](const auto& arithmetic) {
      for (std::size_t first = 0; first < count; first += kRowsPerPass) {
        const std::size_t pass = count - first < kRowsPerPass ? count - first : kRowsPerPass;
        x = sumInRegisters(rows + first, pass, begin, end, sums, first > 0, arithmetic);
      }
    };
    // The fixed layouts read their channels as the general arithmetic
    // does, which was checked against every value.
    if (Channels565::are(values.channels)) {
      inPasses(Channels565{});
    } else if (Channels555::are(values.channels)) {
      inPasses(Channels555{});
    } else {
      inPasses(ChannelRegisters(values.channels));
    }
  }
  sum16Plain(rows, count, x, end, sums, values);
}

}  // namespace strivane::detail

// The banded painter for canvases whose pixels are not blue, green, red
// bytes: 1-, 4- and 8-bit indices into a colour table, 16-bit values and
// 32-bit values under bit fields.
//
// It gives the bytes the literal order gives (background, each stripe line
// drawn in the canvas's format, the gap bands) but writes every row once:
// a cell row's averages come from the CellRowPainter, each stripe colour is
// reduced to the canvas's format once (the reductions are remembered for
// the whole transform, shared by both threads; under bit fields each
// channel is reduced on its own, from tables), one row of the cell row is
// made in the canvas's format and copied to its other rows, and gap rows
// are copies of one row of the encoded background. Only the pixels' bits
// are written: the bytes after a row's last pixel, and the unused low bits
// of a last byte at 1 and 4 bits, keep what they held, as drawing keeps
// them.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "render/cell_kernels.h"
#include "render/layout.h"
#include "render/painters.h"
#include "render/row_copier.h"
#include "render/simd.h"

namespace strivane {
namespace {

// Colours reduced to the canvas's format, by a direct-mapped hash of the
// colour. A transform paints few distinct colours (at most 768 in the
// window's modes), so after the first cell rows almost every lookup finds
// its colour. Both threads use one table: a slot is one 64-bit word (a
// mark, the colour and its value), so a lookup sees a whole entry or none,
// and two threads that reduce the same colour store the same word.
class ReducedColours {
 public:
  explicit ReducedColours(const Picture& canvas) : canvas_(canvas), slots_(new std::atomic<std::uint64_t>[kSlots]) {
    for (std::size_t i = 0; i < kSlots; ++i) slots_[i].store(0, std::memory_order_relaxed);
  }

  std::uint32_t operator()(Colour colour) const {
    colour &= 0xFFFFFFu;
    std::atomic<std::uint64_t>& slot = slots_[(colour * 0x9E3779B1u) >> (32 - kSlotBits)];
    const std::uint64_t key = kFilled | std::uint64_t{colour} << 32;
    const std::uint64_t entry = slot.load(std::memory_order_relaxed);
    if ((entry & kKeyBits) == key) return static_cast<std::uint32_t>(entry);
    const std::uint32_t value = canvas_.encode(colour);
    slot.store(key | value, std::memory_order_relaxed);
    return value;
  }

 private:
  static constexpr int kSlotBits = 12;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr std::uint64_t kFilled = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kKeyBits = kFilled | std::uint64_t{0xFFFFFF} << 32;

  const Picture& canvas_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> slots_;
};

// Colours reduced to a 16- or 32-bit canvas under bit fields, where each
// channel is scaled into its own mask: a pixel's value is its red's, its
// green's and its blue's ORed, three lookups with no colour table to
// search, so a whole row is reduced pixel by pixel.
class ChannelEncoding {
 public:
  // Nullopt for canvases of other formats.
  static std::optional<ChannelEncoding> of(const Picture& canvas) {
    const int bits = canvas.bitsPerPixel();
    if (bits != 16 && !(bits == 32 && canvas.format().masks)) return std::nullopt;
    ChannelEncoding encoding;
    encoding.bits_ = bits;
    for (std::uint32_t c = 0; c < 256; ++c) {
      const auto level = static_cast<std::uint8_t>(c);
      encoding.red_[c] = canvas.encode(makeColour(level, 0, 0));
      encoding.green_[c] = canvas.encode(makeColour(0, level, 0));
      encoding.blue_[c] = canvas.encode(makeColour(0, 0, level));
    }
    return encoding;
  }

  // `width` pixels of blue, green, red bytes as the canvas's values.
  void encode(const std::uint8_t* bgr, std::int64_t width, std::uint8_t* out) const {
    if (bits_ == 16) {
      for (std::int64_t x = 0; x < width; ++x, bgr += 3, out += 2) {
        const auto value = static_cast<std::uint16_t>(blue_[bgr[0]] | green_[bgr[1]] | red_[bgr[2]]);
        std::memcpy(out, &value, 2);
      }
    } else {
      for (std::int64_t x = 0; x < width; ++x, bgr += 3, out += 4) {
        const std::uint32_t value = blue_[bgr[0]] | green_[bgr[1]] | red_[bgr[2]];
        std::memcpy(out, &value, 4);
      }
    }
  }

 private:
  int bits_ = 16;
  std::array<std::uint32_t, 256> red_{}, green_{}, blue_{};
};

// Sets `count` bytes to `value`: stripes are mostly a few pixels wide,
// too few to pay for a call to memset.
void fillBytes(std::uint8_t* out, std::int64_t count, std::uint8_t value) {
  if (count > 32) {
    std::memset(out, value, static_cast<std::size_t>(count));
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) out[i] = value;
}

// One canvas row in the canvas's format, made from the pixel values of
// its columns. Sub-byte depths are made as one byte per pixel and packed,
// the leftmost pixel of a byte in its high bits.
class EncodedRow {
 public:
  EncodedRow(std::int64_t width, int bitsPerPixel)
      : width_(width), bits_(bitsPerPixel),
        bytes_(static_cast<std::size_t>((width * bitsPerPixel + 7) / 8)),
        values_(bitsPerPixel < 8 ? static_cast<std::size_t>(width) : 0) {}

  // Sets columns [begin, end) to `value`.
  void fill(std::int64_t begin, std::int64_t end, std::uint32_t value) {
    if (begin >= end) return;
    switch (bits_) {
      case 1:
      case 4:
        fillBytes(values_.data() + begin, end - begin, static_cast<std::uint8_t>(value));
        return;
      case 8:
        fillBytes(bytes_.data() + begin, end - begin, static_cast<std::uint8_t>(value));
        return;
      case 16: {
        // Four pixels a store, then the rest one by one.
        const auto half = static_cast<std::uint16_t>(value);
        const std::uint64_t four = half * 0x0001000100010001u;
        std::int64_t x = begin;
        for (; x + 4 <= end; x += 4) std::memcpy(bytes_.data() + 2 * x, &four, 8);
        for (; x < end; ++x) std::memcpy(bytes_.data() + 2 * x, &half, 2);
        return;
      }
      default: {  // 32
        const std::uint64_t two = value * 0x0000000100000001u;
        std::int64_t x = begin;
        for (; x + 2 <= end; x += 2) std::memcpy(bytes_.data() + 4 * x, &two, 8);
        if (x < end) std::memcpy(bytes_.data() + 4 * x, &value, 4);
        return;
      }
    }
  }

  // Sets every column from a row of blue, green, red bytes.
  void encode(const std::uint8_t* bgr, const ChannelEncoding& encoding) { encoding.encode(bgr, width_, bytes_.data()); }

  // Packs the columns set by fill() into bytes (at 1 and 4 bits).
  void pack() {
    const std::uint8_t* in = values_.data();
    std::uint8_t* out = bytes_.data();
    if (bits_ == 4) {
      std::int64_t x = 0;
      for (; x + 2 <= width_; x += 2) *out++ = static_cast<std::uint8_t>(in[x] << 4 | (in[x + 1] & 0xFu));
      if (x < width_) *out = static_cast<std::uint8_t>(in[x] << 4);
    } else if (bits_ == 1) {
      std::int64_t x = 0;
      for (; x + 8 <= width_; x += 8, in += 8) {
        std::uint8_t byte = 0;
        for (int i = 0; i < 8; ++i) byte = static_cast<std::uint8_t>(byte << 1 | (in[i] & 1u));
        *out++ = byte;
      }
      if (x < width_) {
        std::uint8_t byte = 0;
        for (int i = 0; x + i < width_; ++i) byte |= static_cast<std::uint8_t>((in[i] & 1u) << (7 - i));
        *out = byte;
      }
    }
  }

  // Writes the row's pixels into `to`, a canvas row, keeping the bits of a
  // last byte that no pixel uses.
  void copyTo(std::uint8_t* to, const detail::RowCopier& copier) const {
    const std::size_t whole = static_cast<std::size_t>(width_ * bits_ / 8);
    copier.copy(to, bytes_.data(), whole);
    const int bitsLeft = static_cast<int>(width_ * bits_ % 8);
    if (bitsLeft == 0) return;
    const auto mask = static_cast<std::uint8_t>(0xFFu << (8 - bitsLeft));
    to[whole] = static_cast<std::uint8_t>((to[whole] & ~mask) | (bytes_[whole] & mask));
  }

 private:
  std::int64_t width_;
  int bits_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> values_;  // one per pixel, at 1 and 4 bits
};

// Rows of 1-, 4- and 8-bit indices and of 16-bit values decoded into
// blue, green, red bytes, as Picture::readRowBgr() decodes them (an index
// past the colour table reads as black), several pixels per store: a whole
// byte of 1-bit pixels is three words from a table, and eight 4-, 8- or
// 16-bit pixels go out as three words. Made once
// per transform (the 16-bit table has a pixel for each of the 65536
// values) and shared by both threads.
// One channel of 16-bit pixels as arithmetic: its level x = (v & mask) >>
// shift reads as round(x x 255 / max), which is (x x 255 + max / 2) / max,
// worked out as a 16-bit high multiplication and a shift. Only channels of
// at most 8 bits qualify (x x 255 + max / 2 then fits in 16 bits), and only
// when some multiplier gives every level exactly.
struct ChannelArithmetic {
  std::uint16_t mask = 0;
  std::uint16_t shift = 0;
  std::uint16_t half = 0;        // max / 2
  std::uint16_t multiplier = 0;  // 0 for an empty mask: the level is 0
  std::uint16_t after = 0;       // the shift after the high multiplication

  static std::optional<ChannelArithmetic> of(std::uint32_t mask) {
    ChannelArithmetic channel;
    if (mask == 0) return channel;
    if (mask > 0xFFFFu) return std::nullopt;
    channel.mask = static_cast<std::uint16_t>(mask);
    channel.shift = static_cast<std::uint16_t>(std::countr_zero(mask));
    const std::uint32_t max = mask >> channel.shift;
    if (max > 0xFFu) return std::nullopt;
    channel.half = static_cast<std::uint16_t>(max / 2);
    for (std::uint32_t after = 0; after < 16; ++after) {
      const std::uint32_t multiplier = static_cast<std::uint32_t>(((std::uint64_t{1} << (16 + after)) + max - 1) / max);
      if (multiplier > 0xFFFFu) continue;
      channel.multiplier = static_cast<std::uint16_t>(multiplier);
      channel.after = static_cast<std::uint16_t>(after);
      bool exact = true;
      for (std::uint32_t x = 0; x <= max && exact; ++x) {
        const std::uint32_t n = x * 255 + channel.half;
        exact = (n * multiplier >> 16 >> after) == n / max;
      }
      if (exact) return channel;
    }
    return std::nullopt;
  }
};

// How far ahead of its decoding a row is fetched: the rows are read once,
// from memory, and the hardware alone fetches too little ahead of them.
constexpr std::size_t kDecodeAhead = 512;

inline void prefetch(const std::uint8_t* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  static_cast<void>(at);
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
// The arithmetic of ChannelArithmetic for three channels, in registers.
struct ChannelRegisters {
  __m256i mask[3], half[3], multiplier[3];
  __m128i shift[3], after[3];

  __attribute__((target("avx2"))) explicit ChannelRegisters(const std::array<ChannelArithmetic, 3>& channels) {
    for (int c = 0; c < 3; ++c) {
      mask[c] = _mm256_set1_epi16(static_cast<short>(channels[c].mask));
      half[c] = _mm256_set1_epi16(static_cast<short>(channels[c].half));
      multiplier[c] = _mm256_set1_epi16(static_cast<short>(channels[c].multiplier));
      shift[c] = _mm_cvtsi32_si128(channels[c].shift);
      after[c] = _mm_cvtsi32_si128(channels[c].after);
    }
  }

  // Channel c's level of sixteen 16-bit pixels, one per 16-bit lane.
  __attribute__((target("avx2"), always_inline)) inline __m256i level(__m256i values, int c) const {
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

  __attribute__((target("avx2"), always_inline)) static inline __m256i level(__m256i values) {
    __m256i x = kShift == 0 ? values : _mm256_srli_epi16(values, kShift);
    if (kShift + kBits < 16) x = _mm256_and_si256(x, _mm256_set1_epi16(kMax));
    const __m256i scaled = _mm256_add_epi16(_mm256_mullo_epi16(x, _mm256_set1_epi16(kTimes)), _mm256_set1_epi16(kPlus));
    return _mm256_srli_epi16(scaled, 6);
  }
};

template <class Blue, class Green, class Red>
struct FixedChannels {
  static_assert(Blue::exact() && Green::exact() && Red::exact());
  static constexpr ChannelMasks kMasks{Red::kMask, Green::kMask, Blue::kMask};

  __attribute__((target("avx2"), always_inline)) inline __m256i level(__m256i values, int c) const {
    return c == 0 ? Blue::level(values) : c == 1 ? Green::level(values) : Red::level(values);
  }
};
using Channels565 = FixedChannels<FixedChannel<0, 5>, FixedChannel<5, 6>, FixedChannel<11, 5>>;
using Channels555 = FixedChannels<FixedChannel<0, 5>, FixedChannel<5, 5>, FixedChannel<10, 5>>;

// Pixels [0, end) of a row of 16-bit values as blue, green, red bytes,
// sixteen at a time in registers; returns how many it did. Each group's
// last store runs 4 bytes past its pixels, into the next ones: it stops 2
// pixels before `end`.
__attribute__((target("avx2"))) std::int64_t decode16Avx2(const std::uint8_t* in, std::int64_t end,
                                                          std::uint8_t* out,
                                                          const std::array<ChannelArithmetic, 3>& channels) {
  const ChannelRegisters arithmetic(channels);
  // Four pixels of blue, green, red, 0 packed into 12 bytes, per 16-byte half.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
  std::int64_t x = 0;
  for (; x + 18 <= end; x += 16, in += 32, out += 48) {
    prefetch(in + kDecodeAhead);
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

// Rows in a pass of sum16Avx2 and sum8Avx512: the column sums' own pass
// (each row is read as a stream of its own, and the processor follows only
// so many).
using detail::kRowsPerPass;

// Columns [0, end) of `count` rows of 16-bit values (at most 16), summed
// as the blue, green, red bytes decode16Avx2 makes of them would be, into
// `sums` (blue, green, red per column); `add` adds to what `sums` holds.
// Sixteen columns at a time, each channel's sums in a register of its own,
// interleaved into the sums' order once for all the rows. Returns how many
// columns it did.
template <class Arithmetic>
__attribute__((target("avx2"))) std::int64_t sum16Avx2(const std::uint8_t* const* rows, std::size_t count,
                                                       std::int64_t end, std::uint16_t* sums, bool add,
                                                       const Arithmetic& arithmetic) {
  // Eight columns' blue, green and red sums (a 16-byte lane of each) go
  // out as three thirds of blue, green, red in turn: each channel is
  // shuffled so that its sums for all three thirds sit where those take
  // them, and each third blends the three channels.
  const __m256i blueOrder = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15, 4, 5, 10, 11));
  const __m256i greenOrder = _mm256_broadcastsi128_si256(_mm_setr_epi8(10, 11, 0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15, 4, 5));
  const __m256i redOrder = _mm256_broadcastsi128_si256(_mm_setr_epi8(4, 5, 10, 11, 0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15));
  std::int64_t x = 0;
  for (; x + 16 <= end; x += 16) {
    __m256i sum[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (std::size_t r = 0; r < count; ++r) {
      const std::uint8_t* at = rows[r] + 2 * x;
      prefetch(at + kDecodeAhead);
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
  __attribute__((target("avx512f,avx512bw"))) explicit PaletteRegisters(const std::uint64_t* pixels) {
    for (int k = 0; k < 16; ++k) {
      const __m256i low = _mm512_cvtepi64_epi32(_mm512_loadu_si512(pixels + 16 * k));
      const __m256i high = _mm512_cvtepi64_epi32(_mm512_loadu_si512(pixels + 16 * k + 8));
      table[k] = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
    }
  }

  // The colours of 16 indices as blue, green, red, 0.
  __attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i colours(__m128i indices) const {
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
// sixteen at a time, where the processor has AVX-512BW: each index picks
// its colour with eight two-register permutes (32 colours each) and blends
// on its bits 5 to 7, packed to 48 bytes. (Gathers from the table in
// memory took 1.4x the time of the plain loads here.) Each group's last
// store runs 4 bytes past its pixels, into the next ones: it stops 2
// pixels before `end`.
__attribute__((target("avx512f,avx512bw"))) std::int64_t decode8Avx512(const std::uint8_t* in, std::int64_t end,
                                                                       std::uint8_t* out,
                                                                       const PaletteRegisters& palette) {
  // Four pixels of blue, green, red, 0 packed into 12 bytes, per 16-byte quarter.
  const __m512i pack =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  std::int64_t x = 0;
  for (; x + 18 <= end; x += 16, in += 16, out += 48) {
    prefetch(in + kDecodeAhead);
    const __m512i colour = palette.colours(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    const __m512i packed = _mm512_shuffle_epi8(colour, pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_castsi512_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm512_extracti32x4_epi32(packed, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm512_extracti32x4_epi32(packed, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), _mm512_extracti32x4_epi32(packed, 3));
  }
  return x;
}

// Columns [0, end) of `count` rows of 8-bit indices (at most 16), summed
// as the blue, green, red bytes of their colours into `sums` (blue, green,
// red per column); `add` adds to what `sums` holds. Sixteen columns at a
// time: each row's colours widened to 16-bit sums of blue, green, red, 0
// in two registers, the zeros dropped once for all the rows. Returns how
// many columns it did.
__attribute__((target("avx512f,avx512bw"))) std::int64_t sum8Avx512(const std::uint8_t* const* rows,
                                                                    std::size_t count, std::int64_t end,
                                                                    std::uint16_t* sums, bool add,
                                                                    const PaletteRegisters& palette) {
  // Sum j of the 48 goes to pixel j / 3's channel j % 3: word 4 (j / 3) +
  // j % 3 of the two registers' 64.
  alignas(64) std::uint16_t order[64];
  for (int j = 0; j < 64; ++j) order[j] = static_cast<std::uint16_t>(j < 48 ? 4 * (j / 3) + j % 3 : 0);
  const __m512i firstOrder = _mm512_load_si512(order);
  const __m512i lastOrder = _mm512_load_si512(order + 32);
  std::int64_t x = 0;
  for (; x + 16 <= end; x += 16) {
    __m512i low = _mm512_setzero_si512(), high = low;  // pixels 0-7, 8-15
    for (std::size_t r = 0; r < count; ++r) {
      const std::uint8_t* at = rows[r] + x;
      prefetch(at + kDecodeAhead);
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
#endif

class RowDecoder {
 public:
  explicit RowDecoder(const Picture& picture) : bits_(picture.bitsPerPixel()) {
    if (bits_ == 16) {
      // Every value once, decoded as the picture decodes its rows.
      PictureFormat format = picture.format();
      format.width = 1 << 16;
      format.height = 1;
      Picture values = Picture::blank(format);
      std::uint8_t* row = values.drawableRow(0);
      for (std::uint32_t value = 0; value < (1u << 16); ++value) {
        row[2 * value] = static_cast<std::uint8_t>(value);
        row[2 * value + 1] = static_cast<std::uint8_t>(value >> 8);
      }
      std::vector<std::uint8_t> bgr(3 * std::size_t{1} << 16);
      values.readRowBgr(0, bgr.data());
      wide_.resize(std::size_t{1} << 16);
      for (std::size_t value = 0; value < wide_.size(); ++value) {
        wide_[value] = bgr[3 * value] | std::uint32_t{bgr[3 * value + 1]} << 8 | std::uint32_t{bgr[3 * value + 2]} << 16;
      }
      masks_ = picture.format().masks.value_or(kDefault16Masks);
      arithmetic_ = arithmeticFor(masks_, bgr);
      return;
    }
    const std::vector<Colour>& colours = picture.format().colourTable;
    std::array<std::uint64_t, 256> bgr{};  // blue, green, red in the low three bytes
    const std::size_t indices = std::min<std::size_t>(std::size_t{1} << bits_, colours.size());
    for (std::size_t i = 0; i < indices; ++i) {
      bgr[i] = blueOf(colours[i]) | std::uint64_t{greenOf(colours[i])} << 8 | std::uint64_t{redOf(colours[i])} << 16;
    }
    single_ = bgr;
    if (bits_ == 8) {
      pixels_ = bgr;
    } else if (bits_ == 4) {
      for (std::uint32_t byte = 0; byte < 256; ++byte) pixels_[byte] = bgr[byte >> 4] | bgr[byte & 0xFu] << 24;
    } else {
      for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint64_t eight[8];
        for (int i = 0; i < 8; ++i) eight[i] = bgr[(byte >> (7 - i)) & 1u];
        words_[byte] = packEight(eight);
      }
    }
  }

  // True when rows of `picture` can be decoded here.
  static bool decodes(const Picture& picture) {
    return std::endian::native == std::endian::little && (picture.bitsPerPixel() <= 8 || picture.bitsPerPixel() == 16);
  }

  // True when sum() works here: 16-bit values whose arithmetic runs in
  // registers, and 8-bit indices where the processor has AVX-512BW.
  bool sums() const { return (bits_ == 16 && arithmetic_.has_value()) || (bits_ == 8 && hasAvx512()); }

  // Sets `sums` (blue, green, red per column) to the sums of `count` rows
  // (at most 257) of `width` pixels, as adding their decoded bytes would.
  void sum(const std::uint8_t* const* rows, std::size_t count, std::int64_t width, std::uint16_t* sums) const {
    std::int64_t x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    const auto inPasses = [&](const auto& sumPass) {
      for (std::size_t first = 0; first < count; first += kRowsPerPass) {
        x = sumPass(rows + first, std::min(kRowsPerPass, count - first), first > 0);
      }
    };
    const auto sum16 = [&](const auto& arithmetic) {
      inPasses([&](const std::uint8_t* const* pass, std::size_t rowCount, bool add) {
        return sum16Avx2(pass, rowCount, width, sums, add, arithmetic);
      });
    };
    if (bits_ == 8) {
      const PaletteRegisters palette(pixels_.data());
      inPasses([&](const std::uint8_t* const* pass, std::size_t rowCount, bool add) {
        return sum8Avx512(pass, rowCount, width, sums, add, palette);
      });
    } else if (masks_ == Channels565::kMasks) {
      // The fixed layouts read their channels as the general arithmetic
      // does, which was checked against every value.
      sum16(Channels565{});
    } else if (masks_ == Channels555::kMasks) {
      sum16(Channels555{});
    } else {
      sum16(ChannelRegisters(*arithmetic_));
    }
#endif
    for (; x < width; ++x) {
      std::uint32_t channel[3] = {};
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t pixel = bits_ == 8 ? pixels_[rows[i][x]] : wide_[rows[i][2 * x] | rows[i][2 * x + 1] << 8];
        for (int c = 0; c < 3; ++c) channel[c] += static_cast<std::uint32_t>(pixel >> (8 * c) & 0xFFu);
      }
      for (int c = 0; c < 3; ++c) sums[3 * x + c] = static_cast<std::uint16_t>(channel[c]);
    }
  }

  void decode(const std::uint8_t* in, std::int64_t width, std::uint8_t* out) const {
    std::int64_t x = 0;
    if (bits_ == 16) {
#if defined(__x86_64__) && defined(__GNUC__)
      if (arithmetic_) {
        x = decode16Avx2(in, width, out, *arithmetic_);
        in += 2 * x;
        out += 3 * x;
      }
#endif
      const std::uint32_t* wide = wide_.data();  // a local: the stores through `out` may alias the member
      const auto valueAt = [&in](int i) { return in[2 * i] | in[2 * i + 1] << 8; };
      for (; x + 8 <= width; x += 8, in += 16, out += 24) {
        const std::uint64_t eight[8] = {wide[valueAt(0)], wide[valueAt(1)], wide[valueAt(2)], wide[valueAt(3)],
                                        wide[valueAt(4)], wide[valueAt(5)], wide[valueAt(6)], wide[valueAt(7)]};
        storeEight(out, eight);
      }
      for (; x < width; ++x, in += 2, out += 3) storePixel(out, wide[valueAt(0)]);
    } else if (bits_ == 8) {
#if defined(__x86_64__) && defined(__GNUC__)
      if (hasAvx512()) {
        x = decode8Avx512(in, width, out, PaletteRegisters(pixels_.data()));
        in += x;
        out += 3 * x;
      }
#endif
      for (; x + 8 <= width; x += 8, in += 8, out += 24) {
        prefetch(in + kDecodeAhead);
        const std::uint64_t eight[8] = {pixels_[in[0]], pixels_[in[1]], pixels_[in[2]], pixels_[in[3]],
                                        pixels_[in[4]], pixels_[in[5]], pixels_[in[6]], pixels_[in[7]]};
        storeEight(out, eight);
      }
      for (; x < width; ++x, ++in, out += 3) storePixel(out, pixels_[*in]);
    } else if (bits_ == 4) {
      // Two pixels (six bytes) per byte, stored as a word whose last two
      // bytes the next store overwrites.
      for (; x + 8 <= width; x += 8, in += 4, out += 24) {
        const std::uint64_t p0 = pixels_[in[0]], p1 = pixels_[in[1]], p2 = pixels_[in[2]], p3 = pixels_[in[3]];
        const std::uint64_t words[3] = {p0 | p1 << 48, p1 >> 16 | p2 << 32, p2 >> 32 | p3 << 16};
        std::memcpy(out, &words[0], 8);
        std::memcpy(out + 8, &words[1], 8);
        std::memcpy(out + 16, &words[2], 8);
      }
      for (; x + 4 <= width; x += 2, ++in, out += 6) std::memcpy(out, &pixels_[*in], 8);
      for (; x < width; ++x, out += 3) storePixel(out, single_[x % 2 == 0 ? *in >> 4 : *in++ & 0xFu]);
    } else {
      for (; x + 8 <= width; x += 8, ++in, out += 24) std::memcpy(out, words_[*in].data(), 24);
      for (int bit = 7; x < width; ++x, --bit, out += 3) storePixel(out, single_[(*in >> bit) & 1u]);
    }
  }

 private:
  static bool hasAvx512() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx512 = detail::simdAllows(SimdLevel::Avx512);
    return avx512;
#else
    return false;
#endif
  }

  // Eight pixels of blue, green, red (each in the low three bytes of a
  // word) as 24 bytes.
  static std::array<std::uint64_t, 3> packEight(const std::uint64_t p[8]) {
    return {p[0] | p[1] << 24 | p[2] << 48, p[2] >> 16 | p[3] << 8 | p[4] << 32 | p[5] << 56,
            p[5] >> 8 | p[6] << 16 | p[7] << 40};
  }
  // The same stored as three words: a copy through an array would read
  // its words back across their stores, which stalls.
  static void storeEight(std::uint8_t* out, const std::uint64_t p[8]) {
    const std::uint64_t words[3] = {p[0] | p[1] << 24 | p[2] << 48, p[2] >> 16 | p[3] << 8 | p[4] << 32 | p[5] << 56,
                                    p[5] >> 8 | p[6] << 16 | p[7] << 40};
    std::memcpy(out, &words[0], 8);
    std::memcpy(out + 8, &words[1], 8);
    std::memcpy(out + 16, &words[2], 8);
  }
  static void storePixel(std::uint8_t* out, std::uint64_t pixel) {
    out[0] = static_cast<std::uint8_t>(pixel);
    out[1] = static_cast<std::uint8_t>(pixel >> 8);
    out[2] = static_cast<std::uint8_t>(pixel >> 16);
  }

  // Blue, green and red of 16-bit pixels under `masks` as arithmetic in
  // registers, when the processor has AVX2, every channel qualifies, and
  // the arithmetic gives `bgr` (every value's pixel, as the picture reads
  // it) for every value.
  static std::optional<std::array<ChannelArithmetic, 3>> arithmeticFor(const ChannelMasks& masks,
                                                                       const std::vector<std::uint8_t>& bgr) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = detail::simdAllows(SimdLevel::Avx2);
    const auto blue = ChannelArithmetic::of(masks.blue);
    const auto green = ChannelArithmetic::of(masks.green);
    const auto red = ChannelArithmetic::of(masks.red);
    if (!avx2 || !blue || !green || !red) return std::nullopt;
    const std::array<ChannelArithmetic, 3> channels = {*blue, *green, *red};
    // Every value, and a few more so that the last ones are worked out in
    // registers too.
    constexpr std::size_t kValues = std::size_t{1} << 16;
    constexpr std::size_t kExtra = 32;
    std::vector<std::uint8_t> values(2 * (kValues + kExtra));
    for (std::size_t value = 0; value < kValues + kExtra; ++value) {
      values[2 * value] = static_cast<std::uint8_t>(value);
      values[2 * value + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    std::vector<std::uint8_t> decoded(3 * (kValues + kExtra));
    const std::int64_t done = decode16Avx2(values.data(), kValues + kExtra, decoded.data(), channels);
    if (done < static_cast<std::int64_t>(kValues) || !std::equal(bgr.begin(), bgr.end(), decoded.begin())) {
      return std::nullopt;
    }
    return channels;
#else
    static_cast<void>(masks);
    static_cast<void>(bgr);
    return std::nullopt;
#endif
  }

  int bits_;
  ChannelMasks masks_;                                           // 16 bits: the channels
  std::optional<std::array<ChannelArithmetic, 3>> arithmetic_;  // 16 bits: the pixels worked out in registers
  std::array<std::uint64_t, 256> single_{};               // each index's pixel
  std::array<std::uint64_t, 256> pixels_{};               // 8 bits: one pixel; 4 bits: the byte's two
  std::array<std::array<std::uint64_t, 3>, 256> words_{};  // 1 bit: the byte's eight pixels
  std::vector<std::uint32_t> wide_;                        // 16 bits: each value's pixel
};

// Decoded reference rows held at once for one cell row: beyond this, rows
// are decoded and added one at a time.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Adds the reference rows `rows` of the current cell row to `painter`.
// 24-bit and plain 32-bit rows are read where they lie; 16- and 8-bit rows
// are summed as they are decoded, straight into the painter's column sums,
// where the decoding runs in registers (RowDecoder::sums()); other
// formats are decoded into
// blue, green, red bytes, all rows of a cell row into one block when they
// fit, so that the painter sums them together.
class ReferenceReader {
 public:
  ReferenceReader(const Picture& reference, const std::optional<RowDecoder>& decoder)
      : reference_(reference), decoder_(decoder) {
    const int bits = reference.bitsPerPixel();
    direct_ = bits == 24 || (bits == 32 && !reference.format().masks);
    bytesPerPixel_ = bits == 32 && direct_ ? 4 : detail::kBgrPixelBytes;
    rowBytes_ = detail::kBgrPixelBytes * static_cast<std::size_t>(std::max(reference.width(), 0));
  }

  void add(CellRowPainter& painter, Span rows) {
    pointers_.clear();
    if (direct_) {
      for (std::int64_t y = rows.begin; y < rows.end; ++y) {
        pointers_.push_back(reference_.row(static_cast<std::int32_t>(y)));
      }
      painter.addSourceRows(pointers_, bytesPerPixel_);
      return;
    }
    const auto count = static_cast<std::size_t>(rows.size());
    if (decoder_ && decoder_->sums() && painter.takesColumnSums(count)) {
      // Summed as they are decoded, never written out as bytes.
      for (std::int64_t y = rows.begin; y < rows.end; ++y) {
        pointers_.push_back(reference_.row(static_cast<std::int32_t>(y)));
      }
      decoder_->sum(pointers_.data(), count, reference_.width(), painter.columnSumsToSet(count).data());
      return;
    }
    if (count * rowBytes_ <= kBlockBytes) {
      block_.resize(count * rowBytes_);
      for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* row = block_.data() + i * rowBytes_;
        decodeRow(rows.begin + static_cast<std::int64_t>(i), row);
        pointers_.push_back(row);
      }
      painter.addSourceRows(pointers_, detail::kBgrPixelBytes);
      return;
    }
    // Two rows in turn: the one added before stays readable while the
    // next one is added.
    block_.resize(2 * rowBytes_);
    for (std::int64_t y = rows.begin; y < rows.end; ++y) {
      std::uint8_t* row = block_.data() + static_cast<std::size_t>(y & 1) * rowBytes_;
      decodeRow(y, row);
      painter.addSourceRow(row, detail::kBgrPixelBytes);
    }
  }

 private:
  void decodeRow(std::int64_t y, std::uint8_t* out) const {
    const auto row = static_cast<std::int32_t>(y);
    if (decoder_) {
      decoder_->decode(reference_.row(row), reference_.width(), out);
    } else {
      reference_.readRowBgr(row, out);
    }
  }

  const Picture& reference_;
  const std::optional<RowDecoder>& decoder_;
  bool direct_ = false;
  int bytesPerPixel_ = detail::kBgrPixelBytes;
  std::size_t rowBytes_ = 0;
  std::vector<std::uint8_t> block_;
  std::vector<const std::uint8_t*> pointers_;
};

// Cell rows [firstCellRow, endCellRow) of a banded layout.
void paintEncodedBands(const StripeLayout& layout, std::span<std::uint8_t* const> rows, int bitsPerPixel,
                       const Picture& reference, const std::optional<RowDecoder>& decoder,
                       const ReducedColours& reduced, const std::optional<ChannelEncoding>& channels,
                       const EncodedRow& background,
                       std::int64_t firstCellRow, std::int64_t endCellRow) {
  const detail::LayoutGeometry& g = geometryOf(layout);
  const std::int64_t width = layout.canvas().width;
  const std::uint32_t backgroundValue = reduced(layout.background());
  CellRowPainter painter(layout);
  ReferenceReader reader(reference, decoder);
  EncodedRow stripes(width, bitsPerPixel);
  // The canvas is streamed when it and the reference together pass the
  // caches.
  const detail::RowCopier copier(static_cast<std::size_t>(width * bitsPerPixel / 8) * rows.size() +
                                     reference.pixelRows().size() >
                                 detail::kStreamingBytes);
  for (std::int64_t k = firstCellRow; k < endCellRow; ++k) {
    const Span painted = layout.paintedRows(k);
    bool made = false;
    for (std::int64_t y = painted.begin; y < painted.end; ++y) {
      if (layout.isGapRow(y)) {
        background.copyTo(rows[y], copier);
        continue;
      }
      if (!made) {
        painter.begin(k);
        reader.add(painter, layout.sourceRows(k));
        painter.finish();
        // The row as blue, green, red bytes (the painter's fastest output).
        const std::uint8_t* bgr = painter.bgrRow(detail::kBgrPixelBytes);
        if (channels) {
          stripes.encode(bgr, *channels);
        } else {
          // Read once per run of one final stripe, whose colour is constant.
          std::int64_t done = 0;
          for (const detail::OwnerRun& run : g.owners) {
            stripes.fill(done, run.begin, backgroundValue);
            const std::uint8_t* pixel = bgr + detail::kBgrPixelBytes * run.begin;
            stripes.fill(run.begin, run.end,
                         run.owner == detail::kNoOwner ? backgroundValue
                                                       : reduced(makeColour(pixel[2], pixel[1], pixel[0])));
            done = std::max(done, run.end);
          }
          stripes.fill(done, width, backgroundValue);
        }
        stripes.pack();
        made = true;
      }
      stripes.copyTo(rows[y], copier);
    }
  }
}

}  // namespace

bool detail::paintsEncodedBands(const StripeLayout& layout, const Picture& canvas) {
  const int bits = canvas.bitsPerPixel();
  const bool bgr = bits == 24 || (bits == 32 && !canvas.format().masks);
  return layout.banded() && !bgr;
}

void detail::paintEncodedBanded(const StripeLayout& layout, Picture& canvas, const Picture& reference) {
  // Every pixel is written below: a shared store need not be copied.
  canvas.prepareToOverwrite();
  const std::int64_t width = canvas.width();
  if (width == 0 || canvas.height() == 0) return;
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(canvas.height()));
  for (std::int32_t y = 0; y < canvas.height(); ++y) rows[y] = canvas.drawableRow(y);
  const int bits = canvas.bitsPerPixel();
  const ReducedColours reduced(canvas);
  const std::optional<ChannelEncoding> channels = ChannelEncoding::of(canvas);
  std::optional<RowDecoder> decoder;
  if (RowDecoder::decodes(reference)) decoder.emplace(reference);
  EncodedRow background(width, bits);
  background.fill(0, width, reduced(layout.background()));
  background.pack();
  detail::shareCellRows(layout.cellRowCount(), width * canvas.height(), [&](std::int64_t first, std::int64_t end) {
    paintEncodedBands(layout, rows, bits, reference, decoder, reduced, channels, background, first, end);
  });
}

}  // namespace strivane

// The fast decoder of 1-, 4-, 8- and 16-bit reference rows (row_decoder.h),
// and the plain bodies of its kernels (kernels.h): rows of 16-bit values
// and of 8-bit indices decoded, or summed as they are decoded, through
// tables. The vector bodies work 16-bit values out in registers
// (row_decoder_avx2.cpp) and look 8-bit indices up in registers
// (row_decoder_avx512.cpp).
#include "render/row_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace strivane::detail {
namespace {

// A channel of `mask` as arithmetic, when it qualifies: only channels of
// at most 8 bits (x x 255 + max / 2 then fits in 16 bits), and only when
// some multiplier gives every level exactly.
std::optional<ChannelArithmetic> channelArithmetic(std::uint32_t mask) {
  ChannelArithmetic channel{};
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

inline void prefetch(const std::uint8_t* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  static_cast<void>(at);
#endif
}

// Eight pixels of blue, green, red (each in the low three bytes of a word)
// as 24 bytes.
std::array<std::uint64_t, 3> packEight(const std::uint64_t p[8]) {
  return {p[0] | p[1] << 24 | p[2] << 48, p[2] >> 16 | p[3] << 8 | p[4] << 32 | p[5] << 56,
          p[5] >> 8 | p[6] << 16 | p[7] << 40};
}
// The same stored as three words: a copy through an array would read its
// words back across their stores, which stalls.
void storeEight(std::uint8_t* out, const std::uint64_t p[8]) {
  const std::uint64_t words[3] = {p[0] | p[1] << 24 | p[2] << 48, p[2] >> 16 | p[3] << 8 | p[4] << 32 | p[5] << 56,
                                  p[5] >> 8 | p[6] << 16 | p[7] << 40};
  std::memcpy(out, &words[0], 8);
  std::memcpy(out + 8, &words[1], 8);
  std::memcpy(out + 16, &words[2], 8);
}
void storePixel(std::uint8_t* out, std::uint64_t pixel) {
  out[0] = static_cast<std::uint8_t>(pixel);
  out[1] = static_cast<std::uint8_t>(pixel >> 8);
  out[2] = static_cast<std::uint8_t>(pixel >> 16);
}

// Columns [begin, end) of the sums of `count` rows, pixelAt(row, x) giving
// a column's pixel of a row.
template <class PixelAt>
void sumColumns(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
                std::uint16_t* sums, const PixelAt& pixelAt) {
  for (std::int64_t x = begin; x < end; ++x) {
    std::uint32_t channel[3] = {};
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t pixel = pixelAt(rows[i], x);
      for (int c = 0; c < 3; ++c) channel[c] += static_cast<std::uint32_t>(pixel >> (8 * c) & 0xFFu);
    }
    for (int c = 0; c < 3; ++c) sums[3 * x + c] = static_cast<std::uint16_t>(channel[c]);
  }
}

// Blue, green and red of 16-bit pixels under `masks` as arithmetic, when
// the kernels work it in registers, every channel qualifies, and the
// arithmetic gives `bgr` (every value's pixel, as the picture reads it,
// and in `wide` too) for every value.
std::optional<std::array<ChannelArithmetic, 3>> arithmeticFor(const ChannelMasks& masks,
                                                              const std::vector<std::uint8_t>& bgr,
                                                              const std::uint32_t* wide) {
  if (!kernels().values16InRegisters) return std::nullopt;
  const auto blue = channelArithmetic(masks.blue);
  const auto green = channelArithmetic(masks.green);
  const auto red = channelArithmetic(masks.red);
  if (!blue || !green || !red) return std::nullopt;
  const std::array<ChannelArithmetic, 3> channels = {*blue, *green, *red};
  // Every value, and a few more: the registers stop short of a row's end,
  // and the values they leave are read from the table.
  constexpr std::size_t kValues = std::size_t{1} << 16;
  constexpr std::size_t kExtra = 32;
  std::vector<std::uint8_t> values(2 * (kValues + kExtra));
  for (std::size_t value = 0; value < kValues + kExtra; ++value) {
    values[2 * value] = static_cast<std::uint8_t>(value);
    values[2 * value + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  std::vector<std::uint8_t> decoded(3 * (kValues + kExtra));
  kernels().decode16(values.data(), kValues + kExtra, decoded.data(), Values16{wide, channels.data()});
  if (!std::equal(bgr.begin(), bgr.end(), decoded.begin())) return std::nullopt;
  return channels;
}

}  // namespace

void decode16Plain(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, const Values16& values) {
  const std::uint32_t* wide = values.pixels;  // a local: the stores through `out` may alias `values`
  const auto valueAt = [&in](int i) { return in[2 * i] | in[2 * i + 1] << 8; };
  std::int64_t x = 0;
  for (; x + 8 <= width; x += 8, in += 16, out += 24) {
    const std::uint64_t eight[8] = {wide[valueAt(0)], wide[valueAt(1)], wide[valueAt(2)], wide[valueAt(3)],
                                    wide[valueAt(4)], wide[valueAt(5)], wide[valueAt(6)], wide[valueAt(7)]};
    storeEight(out, eight);
  }
  for (; x < width; ++x, in += 2, out += 3) storePixel(out, wide[valueAt(0)]);
}

void decode8Plain(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, const std::uint64_t* colours) {
  std::int64_t x = 0;
  for (; x + 8 <= width; x += 8, in += 8, out += 24) {
    prefetch(in + kDecodeAhead);
    const std::uint64_t eight[8] = {colours[in[0]], colours[in[1]], colours[in[2]], colours[in[3]],
                                    colours[in[4]], colours[in[5]], colours[in[6]], colours[in[7]]};
    storeEight(out, eight);
  }
  for (; x < width; ++x, ++in, out += 3) storePixel(out, colours[*in]);
}

void sum16Plain(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
                std::uint16_t* sums, const Values16& values) {
  const std::uint32_t* wide = values.pixels;
  sumColumns(rows, count, begin, end, sums,
             [wide](const std::uint8_t* row, std::int64_t x) { return wide[row[2 * x] | row[2 * x + 1] << 8]; });
}

void sum8Plain(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
               std::uint16_t* sums, const std::uint64_t* colours) {
  sumColumns(rows, count, begin, end, sums,
             [colours](const std::uint8_t* row, std::int64_t x) { return colours[row[x]]; });
}

RowDecoder::RowDecoder(const Picture& picture) : bits_(picture.bitsPerPixel()) {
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
    arithmetic_ = arithmeticFor(picture.format().masks.value_or(kDefault16Masks), bgr, wide_.data());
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

bool RowDecoder::decodes(const Picture& picture) {
  return std::endian::native == std::endian::little && (picture.bitsPerPixel() <= 8 || picture.bitsPerPixel() == 16);
}

bool RowDecoder::sums() const {
  return (bits_ == 16 && arithmetic_.has_value()) || (bits_ == 8 && kernels().colours8InRegisters);
}

void RowDecoder::sum(const std::uint8_t* const* rows, std::size_t count, std::int64_t width,
                     std::uint16_t* sums) const {
  if (bits_ == 8) {
    kernels().sum8(rows, count, 0, width, sums, pixels_.data());
  } else {
    kernels().sum16(rows, count, 0, width, sums, values16());
  }
}

void RowDecoder::decode(const std::uint8_t* in, std::int64_t width, std::uint8_t* out) const {
  if (bits_ == 16) {
    kernels().decode16(in, width, out, values16());
    return;
  }
  if (bits_ == 8) {
    kernels().decode8(in, width, out, pixels_.data());
    return;
  }
  std::int64_t x = 0;
  if (bits_ == 4) {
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

}  // namespace strivane::detail

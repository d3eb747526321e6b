// The reduction of 16-bit channels and the compositing of alpha, for every
// format alike.
//
// Each rule is one rounding of the exact quotient to the nearest integer.
// The divisors (255, 65535, 65535^2) are odd and each numerator is an
// integer, so no quotient ends in exactly one half: "halves to even" never
// has to be decided, and adding (divisor - 1) / 2 before an integer division
// rounds to the nearest.
#include <cstring>

#include "codecs/internal.h"

namespace strivane::codecs::detail {
namespace {

constexpr std::uint32_t kMax8 = 255;
constexpr std::uint32_t kMax16 = 65535;
// 257 x 255 = 65535: an 8-bit value times 257 is the same level in 16 bits.
constexpr std::uint32_t kWiden8To16 = 257;
constexpr std::uint64_t kMax16Squared = std::uint64_t{kMax16} * kMax16;

std::uint16_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::uint8_t reduce16(std::uint16_t v) {
  return static_cast<std::uint8_t>((std::uint32_t{v} * kMax8 + kMax16 / 2) / kMax16);
}

std::uint8_t composite16(std::uint16_t c, std::uint16_t a, std::uint8_t background) {
  // The 16-bit blend c a + B (65535 - a), at most 65535^2 (< 2^32), is
  // scaled to 8 bits in the same division: times 255 stays below 2^40.
  const std::uint64_t blend = std::uint64_t{c} * a +
                              std::uint64_t{background} * kWiden8To16 * (kMax16 - a);
  return static_cast<std::uint8_t>((blend * kMax8 + kMax16Squared / 2) / kMax16Squared);
}

// Premultiplied colour c already holds c' a: the blend is c + B (1 - a).
// A colour above its alpha breaks the rule; the result is held at 255.
std::uint8_t compositePremultiplied8(std::uint8_t c, std::uint8_t a, std::uint8_t background) {
  const std::uint32_t sum = std::uint32_t{c} * kMax8 + std::uint32_t{background} * (kMax8 - a);
  const std::uint32_t v = (sum + kMax8 / 2) / kMax8;
  return static_cast<std::uint8_t>(v > kMax8 ? kMax8 : v);
}

std::uint8_t compositePremultiplied16(std::uint16_t c, std::uint16_t a, std::uint8_t background) {
  const std::uint64_t blend = std::uint64_t{c} * kMax16 +
                              std::uint64_t{background} * kWiden8To16 * (kMax16 - a);
  const std::uint64_t v = (blend * kMax8 + kMax16Squared / 2) / kMax16Squared;
  return static_cast<std::uint8_t>(v > kMax8 ? kMax8 : v);
}

int bytesPerPixel(Layout layout) {
  switch (layout) {
    case Layout::Bgr8:
    case Layout::Rgb8:
      return 3;
    case Layout::Rgba8:
      return 4;
    case Layout::Rgb16:
      return 6;
    case Layout::Rgba16:
      return 8;
  }
  return 0;
}

RowConverter::RowConverter(Layout layout, Alpha alpha, Colour background)
    : layout_(layout),
      alpha_(alpha),
      background_{redOf(background), greenOf(background), blueOf(background)} {}

void RowConverter::convert(const std::uint8_t* in, std::uint8_t* out, std::size_t width) const {
  const std::uint8_t* bg = background_;
  switch (layout_) {
    case Layout::Bgr8:
      std::memcpy(out, in, width * 3);
      return;
    case Layout::Rgb8:
      for (std::size_t x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      return;
    case Layout::Rgba8:
      for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
        const std::uint8_t a = in[3];
        for (int c = 0; c < 3; ++c) {
          out[2 - c] = alpha_ == Alpha::Straight ? compositeOver(in[c], a, bg[c])
                                                 : compositePremultiplied8(in[c], a, bg[c]);
        }
      }
      return;
    case Layout::Rgb16:
      for (std::size_t x = 0; x < width; ++x, in += 6, out += 3) {
        for (int c = 0; c < 3; ++c) out[2 - c] = reduce16(load16(in + 2 * c));
      }
      return;
    case Layout::Rgba16:
      for (std::size_t x = 0; x < width; ++x, in += 8, out += 3) {
        const std::uint16_t a = load16(in + 6);
        for (int c = 0; c < 3; ++c) {
          const std::uint16_t v = load16(in + 2 * c);
          out[2 - c] = alpha_ == Alpha::Straight ? composite16(v, a, bg[c])
                                                 : compositePremultiplied16(v, a, bg[c]);
        }
      }
      return;
  }
}

}  // namespace strivane::codecs::detail

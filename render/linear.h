// Inside the engine only: averaging in linear light with integers, so that
// every implementation gets the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace strivane::detail {

// What a read outside the picture adds in linear light: white, L(255).
inline constexpr std::uint32_t kLinearWhite = 65535;

// L(v) = round(65535 x s(v / 255)) for v = 0..255, s being the sRGB
// decoding function (x <= 0.04045: x / 12.92; else ((x + 0.055) / 1.055)^2.4).
const std::array<std::uint16_t, 256>& linearTable();

// The v whose L(v) is nearest to `mean` (0..65535), the smaller v on a tie.
std::uint8_t fromLinear(std::uint32_t mean);

// The byte a cell gets from its sum of L over `reads` reads, for every sum
// of 0 .. 65535 x reads: fromLinear(sum / reads, rounded half to even), by
// two lookups instead of a division and a search. The answer rises with
// the sum, one step at each of 255 thresholds that lie at least 19 x reads
// apart (as the means they stand for do); a table of buckets narrower than
// that holds the answer at each bucket's start, and one comparison with the
// next threshold finishes it.
class LinearAverager {
 public:
  static constexpr std::uint32_t kMaxReads = UINT32_MAX / kLinearWhite;  // every sum fits in 32 bits

  explicit LinearAverager(std::uint32_t reads);  // 1 .. kMaxReads

  std::uint8_t operator()(std::uint32_t sum) const {
    const std::uint8_t below = buckets_[sum >> shift_];
    return static_cast<std::uint8_t>(below + (sum >= thresholds_[below + 1] ? 1 : 0));
  }

 private:
  // [k]: the least sum whose answer is k or more; [256] lies past every sum.
  std::array<std::uint64_t, 257> thresholds_{};
  int shift_ = 0;
  std::vector<std::uint8_t> buckets_;
};

}  // namespace strivane::detail

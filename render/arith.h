// Inside the engine only: 32-bit wrapping arithmetic, closed-form clipping
// of counted runs, and rounding halves to even.
//
// The transform's positions are 32-bit values that wrap (c x 3T + s x T may
// pass 2^31 and come back negative). Signed overflow is undefined in C++, so
// every wrapping operation goes through the unsigned helpers here; runs of
// wrapped values are clipped to a picture in closed form, never walked.
#pragma once

#include <algorithm>
#include <cstdint>

#include "render/render.h"

namespace strivane::detail {

__extension__ typedef unsigned __int128 Uint128;

// 32-bit two's-complement arithmetic that wraps without undefined behaviour.
inline std::int32_t wrap32(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
inline std::uint32_t bits32(std::int64_t value) { return static_cast<std::uint32_t>(value); }
inline std::int32_t add32(std::int64_t a, std::int64_t b) { return wrap32(bits32(a) + bits32(b)); }
inline std::int32_t mul32(std::int64_t a, std::int64_t b) { return wrap32(bits32(a) * bits32(b)); }

// How many times "for i := 0 to count - 1" runs. A count of -2147483648
// makes count - 1 wrap to +2147483647 in 32-bit arithmetic; that loop
// would run two billion times over values that were never meant to be
// visited, so it runs no times like every other negative count.
inline std::int64_t timesRun(std::int32_t count) { return count > 0 ? count : 0; }

// The values start, start + 1, ..., start + count - 1, each wrapped to 32
// bits, that fall in [0, limit). Because count < 2^31, a run that wraps
// past +2147483647 continues at negative values only, so the answer is a
// single span.
inline Span clipRun(std::int32_t start, std::int64_t count, std::int64_t limit) {
  if (count <= 0 || limit <= 0) return {};
  const std::int64_t begin = std::max<std::int64_t>(start, 0);
  const std::int64_t end = std::min<std::int64_t>(std::int64_t{start} + count, limit);
  return begin < end ? Span{begin, end} : Span{};
}

// The pixels a one-pixel line from y0 to y1 (exclusive) sets, clipped to
// [0, limit): rows y0 .. y1 - 1 going down, y0 down to y1 + 1 going up.
inline Span lineRows(std::int32_t y0, std::int32_t y1, std::int64_t limit) {
  if (y1 == y0) return {};
  Span rows = y1 > y0 ? Span{y0, y1} : Span{std::int64_t{y1} + 1, std::int64_t{y0} + 1};
  rows.begin = std::max<std::int64_t>(rows.begin, 0);
  rows.end = std::min<std::int64_t>(rows.end, limit);
  return rows.empty() ? Span{} : rows;
}

// x / 2 rounded to nearest, an exact half to the even neighbour.
inline std::int32_t halfRoundedToEven(std::int32_t x) {
  const std::int64_t floorHalf = std::int64_t{x} >> 1;  // arithmetic shift: floor
  if ((x & 1) == 0) return static_cast<std::int32_t>(floorHalf);
  return static_cast<std::int32_t>(floorHalf % 2 == 0 ? floorHalf : floorHalf + 1);
}

// Division of 32-bit numbers by one fixed divisor, as a multiplication:
// with M = floor((2^64 - 1) / d) + 1, floor(n x M / 2^64) is floor(n / d)
// for every n below 2^32 (M exceeds 2^64 / d by at most 1, which moves
// n x M / 2^64 by less than 2^-32, less than the gap from n / d to the
// next whole number).
class FixedDivisor {
 public:
  explicit FixedDivisor(std::uint32_t divisor)
      : divisor_(divisor), multiplier_(divisor > 1 ? UINT64_MAX / divisor + 1 : 0) {}
  // n / divisor rounded to nearest, an exact half to the even neighbour.
  std::uint32_t roundedToEven(std::uint32_t n) const {
    std::uint32_t quotient =
        divisor_ > 1 ? static_cast<std::uint32_t>((Uint128{n} * multiplier_) >> 64) : n;
    const std::uint64_t twiceRemainder = (std::uint64_t{n} - std::uint64_t{quotient} * divisor_) * 2;
    if (twiceRemainder > divisor_ || (twiceRemainder == divisor_ && (quotient & 1) != 0)) ++quotient;
    return quotient;
  }

 private:
  std::uint32_t divisor_;
  std::uint64_t multiplier_;
};

// sum / divisor rounded to nearest, an exact half to the even neighbour.
template <typename Wide>
std::uint32_t divideRoundedToEven(Wide sum, Wide divisor) {
  Wide quotient = sum / divisor;
  const Wide twiceRemainder = (sum - quotient * divisor) * 2;
  if (twiceRemainder > divisor || (twiceRemainder == divisor && (quotient & 1) != 0)) ++quotient;
  return static_cast<std::uint32_t>(quotient);
}

}  // namespace strivane::detail

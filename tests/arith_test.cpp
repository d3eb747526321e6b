// Division by a fixed divisor through a multiplication: the same rounded
// quotient as a division, for the divisors and numerators where the
// multiplier is closest to being off by one.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "render/arith.h"

namespace strivane::detail {
namespace {

TEST(FixedDivisor, RoundsAsADivisionDoes) {
  std::vector<std::uint32_t> divisors = {1, 2, 3, 5, 7, 150, 255, 641, 6700417, 65535, 65537,
                                         0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  std::mt19937 random(11);
  for (int i = 0; i < 200; ++i) divisors.push_back(static_cast<std::uint32_t>(random()) | 1u);
  for (const std::uint32_t divisor : divisors) {
    const FixedDivisor fixed(divisor);
    // Numerators at and beside multiples of the divisor and its halves, the
    // largest ones, and random ones.
    std::vector<std::uint32_t> numerators = {0, 1, 0xFFFFFFFFu, 0xFFFFFFFEu};
    for (const std::uint64_t k : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{0xFFFFFFFFu / divisor}}) {
      for (const std::uint64_t base : {k * divisor, k * divisor + divisor / 2}) {
        for (const std::int64_t offset : {-1, 0, 1}) {
          const std::uint64_t n = base + static_cast<std::uint64_t>(offset);
          if (n <= 0xFFFFFFFFu) numerators.push_back(static_cast<std::uint32_t>(n));
        }
      }
    }
    for (int j = 0; j < 50; ++j) numerators.push_back(static_cast<std::uint32_t>(random()));
    for (const std::uint32_t n : numerators) {
      ASSERT_EQ(fixed.roundedToEven(n), divideRoundedToEven<std::uint64_t>(n, divisor))
          << n << " / " << divisor;
    }
  }
}

}  // namespace
}  // namespace strivane::detail

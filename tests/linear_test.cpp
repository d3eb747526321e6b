// Linear light: cells taller than 32-bit column sums hold, and the lookups
// that turn a cell's sum into its byte.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "render/arith.h"
#include "render/linear.h"
#include "render/render.h"

namespace strivane {
namespace {

// 65537 rows of white fill 32-bit column sums, so every row past that must
// reach the average exactly.
TEST(LinearLight, CellsOfMoreRowsThanThirtyTwoBitSumsHold) {
  constexpr std::int32_t kRows = 70000;
  PictureFormat format;
  format.width = 3;
  format.height = kRows;
  Picture reference = Picture::blank(format);
  // Red white throughout, green black, blue white in the first row only:
  // L averages 65535, 0 and 65535 / 70000 (nearest to L(0) = 0).
  for (std::int32_t y = 0; y < kRows; ++y) {
    const Colour colour = makeColour(255, 0, y == 0 ? 255 : 0);
    const Colour row[3] = {colour, colour, colour};
    reference.drawRun(y, 0, 3, row);
  }
  FieldTexts fields;
  fields.period = std::to_string(kRows);
  fields.thickness = "1";
  StripeStyle style;
  style.linear = true;
  Picture displayed = reference;
  stripeTransform(StripeMode::Rgb, displayed, 3, kRows, reference, fields, style);
  EXPECT_EQ(displayed.pixel(0, kRows / 2), makeColour(255, 0, 0));
  EXPECT_EQ(displayed.pixel(1, kRows / 2), makeColour(0, 0, 0));
  EXPECT_EQ(displayed.pixel(2, kRows / 2), makeColour(0, 0, 0));
}

// The averager's two lookups give the division and the nearest search for
// every sum a cell of these read counts can have (the small ones, where the
// thresholds lie closest, and odd and even counts for the ties), and around
// every threshold of the largest count.
TEST(LinearAverager, GivesTheNearestByteOfTheRoundedMean) {
  const auto expected = [](std::uint64_t sum, std::uint32_t reads) {
    return detail::fromLinear(detail::divideRoundedToEven<std::uint64_t>(sum, reads));
  };
  for (const std::uint32_t reads : {1u, 2u, 3u, 4u, 7u, 150u}) {
    const detail::LinearAverager averager(reads);
    for (std::uint64_t sum = 0; sum <= std::uint64_t{detail::kLinearWhite} * reads; ++sum) {
      ASSERT_EQ(averager(static_cast<std::uint32_t>(sum)), expected(sum, reads))
          << "sum " << sum << " over " << reads << " reads";
    }
  }
  constexpr std::uint32_t kLargest = detail::LinearAverager::kMaxReads;
  const detail::LinearAverager averager(kLargest);
  for (std::uint32_t mean = 0; mean <= detail::kLinearWhite; ++mean) {
    // Around reads x (mean - 1/2), where the rounded mean steps to `mean`.
    const std::uint64_t centre = std::uint64_t{kLargest} * mean - kLargest / 2;
    for (std::uint64_t sum = centre > 2 ? centre - 2 : 0; sum <= centre + 2 && sum <= UINT32_MAX; ++sum) {
      ASSERT_EQ(averager(static_cast<std::uint32_t>(sum)), expected(sum, kLargest)) << "sum " << sum;
    }
  }
  EXPECT_EQ(averager(UINT32_MAX), 255);
}

}  // namespace
}  // namespace strivane

// Linear light over cells taller than 32-bit column sums hold: 65537 rows of
// white fill them, so every row past that must reach the average exactly.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "render/render.h"

namespace strivane {
namespace {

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

}  // namespace
}  // namespace strivane

// The stripe transform: repaints a picture as a grid of cells, each cell
// three vertical stripes carrying the average red, green and blue of the
// same cell of a reference picture.
#pragma once

#include <cstdint>
#include <string>

#include "picture/picture.h"

namespace strivane {

enum class StripeMode : std::uint8_t {
  Rgb,  // stripes red aR, green aG, blue aB
  Cmy,  // the same averages against white: (aR,255,255), (255,aG,255), (255,255,aB)
};

// The texts of the six fields a transform reads, unconverted: the order in
// which they are converted decides what a failure leaves behind.
struct FieldTexts {
  std::string red = "255";      // Edit4
  std::string green = "255";    // Edit5
  std::string blue = "255";     // Edit6
  std::string period = "10";    // Edit1
  std::string gap = "0";        // Edit2
  std::string thickness = "5";  // Edit7
};

// Runs one stripe transform: converts red, green and blue, fills the
// `width` x `height` area of `displayed` with the background colour,
// converts period, gap and thickness, then paints the cells and the gap
// bands. Reads only `reference`; writes only `displayed`.
//
// An empty `displayed` picture is first replaced by a blank 24-bit picture
// of `width` x `height`; an empty `reference` reads as white.
//
// Throws EConvertError for a text that is not an integer (red, green, blue:
// `displayed` unchanged; period, gap, thickness: entirely background),
// EDivByZero for a period of 0, or a thickness of 0 while there is a row of
// cells (entirely background), EOutOfResources when the displayed picture's
// pixels cannot be copied.
void stripeTransform(StripeMode mode, Picture& displayed, std::int32_t width, std::int32_t height,
                     const Picture& reference, const FieldTexts& fields);

}  // namespace strivane

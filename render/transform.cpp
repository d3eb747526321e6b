// The transform's entry: the fields converted in their order, the
// background painted at the point the order puts it, then the painting
// handed to the painter for the layout and the canvas (painters.h).
#include <functional>
#include <optional>

#include "errors/errors.h"
#include "render/layout.h"
#include "render/painters.h"

namespace strivane {

ConvertedFields convertFields(const FieldTexts& fields, const std::function<void(Colour)>& backgroundReady) {
  ConvertedFields converted;
  const std::int32_t red = StrToInt(fields.red);
  const std::int32_t green = StrToInt(fields.green);
  const std::int32_t blue = StrToInt(fields.blue);
  converted.background = backgroundColour(red, green, blue);
  if (backgroundReady) backgroundReady(converted.background);
  converted.settings.period = StrToInt(fields.period);
  converted.settings.gap = StrToInt(fields.gap);
  converted.settings.thickness = StrToInt(fields.thickness);
  return converted;
}

void stripeTransform(StripeMode mode, Picture& displayed, std::int32_t width, std::int32_t height,
                     const Picture& reference, const FieldTexts& fields, const StripeStyle& style) {
  // Once the background is known the shown area is to be filled with it,
  // so a failure from there on leaves it entirely background; drawing on an
  // empty picture first gives it the size it is shown at.
  std::optional<Colour> background;
  const auto prepareCanvas = [&](Colour colour) {
    background = colour;
    if (displayed.empty() && width > 0 && height > 0) {
      PictureFormat format;
      format.width = width;
      format.height = height;
      displayed = Picture::blank(format);
    }
  };
  ConvertedFields converted;
  try {
    converted = convertFields(fields, prepareCanvas);
  } catch (const Exception&) {
    if (background) displayed.fillRect(0, 0, width, height, *background);
    throw;
  }
  // Stripe terms, linear light and the edge rule only change what the
  // layout works out; a scale or the horizontal orientation reshapes the
  // pictures.
  if (style.scale != 1 || style.orientation != Orientation::Vertical) {
    detail::paintStyled(mode, displayed, Size{width, height}, reference, converted, style);
    return;
  }

  std::optional<StripeLayout> layout;
  try {
    const Size canvas{displayed.width(), displayed.height()};
    layout.emplace(mode, Size{width, height}, canvas, Size{reference.width(), reference.height()},
                   converted.settings, converted.background, style);
  } catch (const Exception&) {
    displayed.fillRect(0, 0, width, height, converted.background);
    throw;
  }
  detail::paintLayout(*layout, displayed, Size{width, height}, reference);
}

}  // namespace strivane

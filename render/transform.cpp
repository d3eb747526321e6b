// The transform's entry: the fields converted in their order, the
// background painted at the point the order puts it, then the painting
// handed to the painter for the layout and the canvas (painters.h).
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "render/layout.h"
#include "render/painters.h"

namespace strivane {

namespace {

// The integer of the field `name`, whose text is `text`; a failure names
// the field.
std::int32_t fieldValue(std::string_view text, const char* name) {
  try {
    return StrToInt(text);
  } catch (EConvertError& error) {
    error.setSubject({Subject::Kind::Field, name});
    throw;
  }
}

}  // namespace

ConvertedFields convertFields(const FieldTexts& fields, const std::function<void(Colour)>& backgroundReady) {
  ConvertedFields converted;
  const std::int32_t red = fieldValue(fields.red, "red");
  const std::int32_t green = fieldValue(fields.green, "green");
  const std::int32_t blue = fieldValue(fields.blue, "blue");
  converted.background = backgroundColour(red, green, blue);
  if (backgroundReady) backgroundReady(converted.background);
  converted.settings.period = fieldValue(fields.period, "period");
  converted.settings.gap = fieldValue(fields.gap, "gap");
  converted.settings.thickness = fieldValue(fields.thickness, "thickness");
  return converted;
}

std::vector<FieldWarning> fieldWarnings(const FieldTexts& fields) {
  std::vector<FieldWarning> warnings;
  try {
    const std::pair<const char*, const std::string*> channels[] = {
        {"red", &fields.red}, {"green", &fields.green}, {"blue", &fields.blue}};
    for (const auto& [name, text] : channels) {
      const std::int32_t value = StrToInt(*text);
      if (value < 0 || value > 255) {
        warnings.push_back({FieldWarning::Kind::ChannelWraps, name, value, static_cast<std::int32_t>(value & 0xFF)});
      }
    }
    const std::int32_t period = StrToInt(fields.period);
    const std::int32_t gap = StrToInt(fields.gap);
    const std::int32_t thickness = StrToInt(fields.thickness);
    if (period < 0) warnings.push_back({FieldWarning::Kind::NegativePeriod, "period", period});
    if (period > 0 && gap >= period) warnings.push_back({FieldWarning::Kind::GapCoversPeriod, "gap", gap, period});
    if (thickness < 0) warnings.push_back({FieldWarning::Kind::NegativeThickness, "thickness", thickness});
  } catch (const EConvertError&) {
    // Converting the fields reports it.
  }
  return warnings;
}

std::string fieldWarningText(const FieldWarning& warning,
                             const std::function<std::string(std::string_view)>& nameOf) {
  const std::string name = nameOf(warning.field);
  const std::string value = std::to_string(warning.value);
  const std::string other = std::to_string(warning.other);
  switch (warning.kind) {
    case FieldWarning::Kind::NegativePeriod:
      return fillIn(translated("{1} {2} is negative: no cell is painted, the output is all background"), {name, value});
    case FieldWarning::Kind::NegativeThickness:
      return fillIn(translated("{1} {2} is negative: no stripe is painted, the output is all background"),
                    {name, value});
    case FieldWarning::Kind::GapCoversPeriod:
      return fillIn(translated("{1} {2} is not less than {3} {4}: the gap bands hide the cells"),
                    {name, value, nameOf("period"), other});
    case FieldWarning::Kind::ChannelWraps:
      return fillIn(translated("{1} {2} lies outside 0..255 and wraps to {3}"), {name, value, other});
  }
  return {};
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

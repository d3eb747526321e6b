// The frei0r filter "strivane": the stripe engine on RGBA8888 frames, for
// ffmpeg, MLT (Kdenlive, Shotcut, melt), GStreamer and every other frei0r
// host. frei0r gives a filter no way to refuse a value, so every value a
// host hands over is made into one the engine takes:
//   - numbers are rounded to the nearest whole value (halves away from
//     zero) and clamped to their range (kNumbers); not-a-number is ignored;
//   - a name or a stripe SPEC the engine does not take is ignored: the
//     parameter keeps its last good value, which f0r_get_param_value()
//     reports;
//   - linear is true from 0.5 up, as frei0r's booleans are.
// Alpha is laid over the background colour and every output pixel is opaque.
// frei0r.h declares its functions for C alone.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/render.h"

namespace {

using strivane::PixelOrder;
using strivane::PixelRows;

// The parameters' order is the one ffmpeg's filter_params fills: the
// fields first, as the command line lists them, then the styles.
enum Parameter : int { Period, Gap, Thickness, Red, Green, Blue, Mode, Stripes, OrientationName, Linear, EdgeName, kCount };

struct NumberRange {
  double low;
  double high;
};

// The whole values each number may take.
constexpr std::array<NumberRange, 6> kNumbers = {{
    {1, 65535},  // period
    {0, 65535},  // gap
    {1, 65535},  // thickness
    {0, 255},    // red
    {0, 255},    // green
    {0, 255},    // blue
}};

struct ParameterInfo {
  const char* name;
  int type;
  const char* explanation;
};

constexpr std::array<ParameterInfo, kCount> kParameters = {{
    {"period", F0R_PARAM_DOUBLE, "Height of a cell row in pixels, 1 to 65535 (10)"},
    {"gap", F0R_PARAM_DOUBLE, "Height of the background bands between cell rows, 0 to 65535 (0)"},
    {"thickness", F0R_PARAM_DOUBLE, "Width of one stripe in pixels, 1 to 65535 (5)"},
    {"red", F0R_PARAM_DOUBLE, "Background red, 0 to 255 (255)"},
    {"green", F0R_PARAM_DOUBLE, "Background green, 0 to 255 (255)"},
    {"blue", F0R_PARAM_DOUBLE, "Background blue, 0 to 255 (255)"},
    {"mode", F0R_PARAM_STRING, "rgb or cmy (rgb)"},
    {"stripes", F0R_PARAM_STRING, "The stripes of a cell: an order of rgb or cmy, or 2 to 4 terms CHANNEL:LOW-HIGH; "
                                  "empty for the mode's"},
    {"orientation", F0R_PARAM_STRING, "vertical or horizontal (vertical)"},
    {"linear", F0R_PARAM_BOOL, "Average in linear light"},
    {"edge", F0R_PARAM_STRING, "Cells cut by the right or bottom edge: white (count the rest as white) or inside"},
}};

// One instance: the values in use, the style made of them, and the frame
// laid over the background, kept from frame to frame.
struct Instance {
  Instance(std::int32_t w, std::int32_t h) : width(w), height(h) {}
  std::int32_t width;
  std::int32_t height;
  std::array<double, kNumbers.size()> numbers{10, 0, 5, 255, 255, 255};
  std::string mode = "rgb";
  std::string stripes;
  std::string orientation = "vertical";
  std::string edge = "white";
  strivane::StripeMode stripeMode = strivane::StripeMode::Rgb;
  strivane::StripeStyle style;
  std::vector<std::uint8_t> copy;

  strivane::ConvertedFields fields() const {
    const auto whole = [this](Parameter p) { return static_cast<std::int32_t>(numbers[p]); };
    return {strivane::backgroundColour(whole(Red), whole(Green), whole(Blue)),
            strivane::StripeSettings{whole(Period), whole(Gap), whole(Thickness)}};
  }
};

// A number as the engine takes it, or the old one for not-a-number.
double wholeIn(double value, NumberRange range, double old) {
  if (std::isnan(value)) return old;
  return std::clamp(std::round(value), range.low, range.high);
}

// Sets `text` and applies it through `apply` (which throws for a value the
// engine does not take); a refused value leaves both as they were.
template <typename Apply>
void setName(std::string& text, const char* value, Apply apply) {
  if (value == nullptr) return;
  try {
    apply(std::string_view(value));
    text = value;
  } catch (const std::exception&) {
    // Kept as it was: frei0r has no way to report the value.
  }
}

void setString(Instance& instance, int index, const char* value) {
  switch (index) {
    case Mode:
      setName(instance.mode, value, [&](std::string_view name) {
        const auto mode = strivane::valueNamed<strivane::StripeMode>(strivane::kModeNames, name);
        if (!mode) throw std::invalid_argument("mode");
        instance.stripeMode = *mode;
      });
      break;
    case Stripes:
      setName(instance.stripes, value, [&](std::string_view spec) {
        instance.style.terms = spec.empty() ? std::vector<strivane::StripeTerm>{} : strivane::stripesOption(spec);
      });
      break;
    case OrientationName:
      setName(instance.orientation, value,
              [&](std::string_view name) { instance.style.orientation = strivane::orientationOption(name); });
      break;
    case EdgeName:
      setName(instance.edge, value, [&](std::string_view name) { instance.style.edge = strivane::edgeOption(name); });
      break;
    default:
      break;
  }
}

const std::string* stringOf(const Instance& instance, int index) {
  switch (index) {
    case Mode:
      return &instance.mode;
    case Stripes:
      return &instance.stripes;
    case OrientationName:
      return &instance.orientation;
    case EdgeName:
      return &instance.edge;
    default:
      return nullptr;
  }
}

// True when every pixel of the frame is opaque.
bool opaque(const std::uint32_t* frame, std::size_t pixels) {
  std::uint32_t all = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < pixels; ++i) all &= frame[i];
  // RGBA8888 keeps alpha in the fourth byte: the word's top byte on a
  // little-endian processor.
  constexpr std::uint32_t kAlpha = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
  return (all & kAlpha) == kAlpha;
}

// The frame laid over the background into the kept buffer, three bytes a
// pixel: the engine then reads its rows where they lie, and a host that
// hands the same buffer in and out is served as well. Video is most often
// opaque: its pixels are copied four bytes at a time, the fourth written
// over by the next pixel (the buffer has a byte to spare at its end).
void layOverBackground(Instance& instance, const std::uint32_t* frame) {
  const std::size_t pixels = static_cast<std::size_t>(instance.width) * static_cast<std::size_t>(instance.height);
  instance.copy.resize(pixels * 3 + 1);
  const auto* in = reinterpret_cast<const std::uint8_t*>(frame);
  std::uint8_t* out = instance.copy.data();
  if (opaque(frame, pixels)) {
    for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) std::memcpy(out, in, 4);
    return;
  }
  const strivane::Colour background = instance.fields().background;
  const std::uint8_t red = strivane::redOf(background);
  const std::uint8_t green = strivane::greenOf(background);
  const std::uint8_t blue = strivane::blueOf(background);
  for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
    out[0] = strivane::compositeOver(in[0], in[3], red);
    out[1] = strivane::compositeOver(in[1], in[3], green);
    out[2] = strivane::compositeOver(in[2], in[3], blue);
  }
}

void update(Instance& instance, const std::uint32_t* in, std::uint32_t* out) {
  const PixelRows<std::uint8_t> target{reinterpret_cast<std::uint8_t*>(out), instance.width, instance.height,
                                       std::ptrdiff_t{instance.width} * 4, PixelOrder::Rgba};
  // The engine reads a frame where it lies, laying each row over the
  // background as it goes; a frame handed in and out in one buffer is
  // copied first, as the engine writes rows it has yet to read.
  if (in != out) {
    strivane::stripePixels(instance.stripeMode, instance.fields(),
                           PixelRows<const std::uint8_t>{reinterpret_cast<const std::uint8_t*>(in), instance.width,
                                                         instance.height, std::ptrdiff_t{instance.width} * 4,
                                                         PixelOrder::Rgba},
                           target, instance.style);
    return;
  }
  layOverBackground(instance, in);
  strivane::stripePixels(instance.stripeMode, instance.fields(),
                         PixelRows<const std::uint8_t>{instance.copy.data(), instance.width, instance.height,
                                                       std::ptrdiff_t{instance.width} * 3, PixelOrder::Rgb},
                         target, instance.style);
}

}  // namespace

#define STRIVANE_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

STRIVANE_FREI0R_EXPORT int f0r_init() { return 1; }

STRIVANE_FREI0R_EXPORT void f0r_deinit() {}

STRIVANE_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  info->name = "strivane";
  info->author = "Strivane developers";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 1;
  info->minor_version = 0;
  info->num_params = kCount;
  info->explanation = "Repaints each cell of the frame as stripes of its average red, green and blue";
}

STRIVANE_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (info == nullptr || index < 0 || index >= kCount) return;
  info->name = kParameters[index].name;
  info->type = kParameters[index].type;
  info->explanation = kParameters[index].explanation;
}

STRIVANE_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // Rows and the frame must be addressable as the engine counts them.
  constexpr unsigned int kMax = std::numeric_limits<std::int32_t>::max() / 4;
  if (width == 0 || height == 0 || width > kMax || height > kMax) return nullptr;
  try {
    return new Instance(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  } catch (...) {
    return nullptr;
  }
}

STRIVANE_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

STRIVANE_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
  if (handle == nullptr || param == nullptr || index < 0 || index >= kCount) return;
  Instance& instance = *static_cast<Instance*>(handle);
  if (index < static_cast<int>(kNumbers.size())) {
    instance.numbers[index] = wholeIn(*static_cast<const double*>(param), kNumbers[index], instance.numbers[index]);
  } else if (index == Linear) {
    const double value = *static_cast<const double*>(param);
    if (!std::isnan(value)) instance.style.linear = value >= 0.5;
  } else {
    setString(instance, index, *static_cast<const char* const*>(param));
  }
}

STRIVANE_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
  if (handle == nullptr || param == nullptr || index < 0 || index >= kCount) return;
  const Instance& instance = *static_cast<const Instance*>(handle);
  if (index < static_cast<int>(kNumbers.size())) {
    *static_cast<double*>(param) = instance.numbers[index];
  } else if (index == Linear) {
    *static_cast<double*>(param) = instance.style.linear ? 1.0 : 0.0;
  } else {
    // The host reads the instance's own copy and must not free it.
    *static_cast<const char**>(param) = stringOf(instance, index)->c_str();
  }
}

STRIVANE_FREI0R_EXPORT void f0r_update(f0r_instance_t handle, double /*time*/, const std::uint32_t* inframe,
                                       std::uint32_t* outframe) {
  if (handle == nullptr || inframe == nullptr || outframe == nullptr) return;
  Instance& instance = *static_cast<Instance*>(handle);
  try {
    update(instance, inframe, outframe);
  } catch (...) {
    // Only running out of memory gets here (every value is one the engine
    // takes): the frame passes unchanged rather than half painted.
    if (inframe != outframe) {
      std::memmove(outframe, inframe, static_cast<std::size_t>(instance.width) * instance.height * 4);
    }
  }
}

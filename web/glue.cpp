#include "web/glue.h"

#include <charconv>
#include <limits>
#include <new>

#include "errors/errors.h"

namespace strivane::web {
namespace {

// Bytes of one RGBA pixel.
constexpr int kRgbaBytes = 4;

// The fields, as convertFields reads them.
struct FieldOption {
  std::string_view name;
  std::string FieldTexts::*text;
};

constexpr FieldOption kFieldOptions[] = {
    {"period", &FieldTexts::period}, {"gap", &FieldTexts::gap},     {"thickness", &FieldTexts::thickness},
    {"red", &FieldTexts::red},       {"green", &FieldTexts::green}, {"blue", &FieldTexts::blue},
};

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

StripeMode modeNamed(std::string_view name) {
  if (const auto mode = valueNamed<StripeMode>(kModeNames, name)) return *mode;
  // --mode none loads and saves a file unchanged: nothing a run could show.
  if (name == "none") throw UsageError("--mode none only loads and saves a file; a run takes rgb or cmy");
  throw UsageError("--mode takes rgb, cmy or none, not " + quoted(name));
}

// The command line's readers, their refusals made the usage errors they are there.
template <typename Read>
auto asOption(Read read, std::string_view text) {
  try {
    return read(text);
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
}

std::vector<StripeTerm> stripesNamed(std::string_view spec) {
  if (spec.empty()) return {};
  return asOption(stripesOption, spec);
}

Orientation orientationNamed(std::string_view name) { return asOption(orientationOption, name); }

// A switch on the command line; here a flag's two values.
bool linearNamed(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  throw UsageError("--linear is on (true) or off (false), not " + quoted(text));
}

Edge edgeNamed(std::string_view name) { return asOption(edgeOption, name); }

std::int32_t scaleNamed(std::string_view text) { return asOption(scaleOption, text); }

// The options that are not fields, each with its reader.
struct StyleOption {
  std::string_view name;
  std::string RunOptions::*text;
  void (*read)(std::string_view text, Run& run);
};

constexpr StyleOption kStyleOptions[] = {
    {"mode", &RunOptions::mode, [](std::string_view text, Run& run) { run.mode = modeNamed(text); }},
    {"stripes", &RunOptions::stripes, [](std::string_view text, Run& run) { run.style.terms = stripesNamed(text); }},
    {"orientation", &RunOptions::orientation,
     [](std::string_view text, Run& run) { run.style.orientation = orientationNamed(text); }},
    {"linear", &RunOptions::linear, [](std::string_view text, Run& run) { run.style.linear = linearNamed(text); }},
    {"edge", &RunOptions::edge, [](std::string_view text, Run& run) { run.style.edge = edgeNamed(text); }},
    {"scale", &RunOptions::scale, [](std::string_view text, Run& run) { run.style.scale = scaleNamed(text); }},
};

}  // namespace

void setOption(RunOptions& options, std::string_view name, std::string text) {
  for (const FieldOption& field : kFieldOptions) {
    if (field.name == name) {
      options.fields.*field.text = std::move(text);
      return;
    }
  }
  for (const StyleOption& style : kStyleOptions) {
    if (style.name == name) {
      options.*style.text = std::move(text);
      return;
    }
  }
  throw UsageError("unknown option --" + std::string(name));
}

Run readRun(const RunOptions& options) {
  Run run;
  for (const StyleOption& style : kStyleOptions) style.read(options.*style.text, run);
  run.fields = convertFields(options.fields);
  return run;
}

namespace {

void checkPixelBytes(std::size_t bytes, std::int32_t width, std::int32_t height) {
  if (width < 0 || height < 0 || bytes != static_cast<std::uint64_t>(std::int64_t{width} * height * kRgbaBytes)) {
    throw std::invalid_argument("the pixels are not width x height x 4 bytes");
  }
}

// `source` striped into `result`, which takes the result's size; its
// memory is reused when it already has that size.
void stripeInto(const Run& run, const PixelRows<const std::uint8_t>& source, RgbaPicture& result) {
  // Sizes and scale are at most 2^31 - 1, so the products below fit in 64 bits.
  const std::int64_t scale = run.style.scale;
  const std::int64_t resultWidth = source.width * scale;
  const std::int64_t resultHeight = source.height * scale;
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (resultWidth > kMaxSide || resultHeight > kMaxSide ||
      static_cast<std::uint64_t>(resultWidth * resultHeight) > kMaxPixelBytes / kRgbaBytes) {
    throw withReason(EOutOfMemory(), "a result of " + std::to_string(resultWidth) + " x " +
                                         std::to_string(resultHeight) + " pixels");
  }
  result.width = static_cast<std::int32_t>(resultWidth);
  result.height = static_cast<std::int32_t>(resultHeight);
  result.pixels.resize(static_cast<std::size_t>(resultWidth * resultHeight * kRgbaBytes));
  const PixelRows<std::uint8_t> target{result.pixels.data(), result.width, result.height,
                                       static_cast<std::ptrdiff_t>(resultWidth * kRgbaBytes), PixelOrder::Rgba};
  stripePixels(run.mode, run.fields, source, target, run.style);
}

// value over background with straight alpha, rounded to nearest: what the
// engine does with each channel of a pixel that has alpha.
std::uint8_t over(std::uint8_t value, std::uint8_t alpha, std::uint8_t background) {
  const unsigned sum = unsigned{value} * alpha + unsigned{background} * (255u - alpha);
  return static_cast<std::uint8_t>((sum + 127) / 255);
}

}  // namespace

RgbaPicture stripeRgba(const Run& run, std::span<const std::uint8_t> rgba, std::int32_t width,
                       std::int32_t height) {
  checkPixelBytes(rgba.size(), width, height);
  RgbaPicture result;
  stripeInto(run, {rgba.data(), width, height, std::ptrdiff_t{width} * kRgbaBytes, PixelOrder::Rgba}, result);
  return result;
}

HeldPicture::HeldPicture(std::size_t bytes, std::int32_t width, std::int32_t height)
    : width_(width), height_(height) {
  checkPixelBytes(bytes, width, height);
  pixels_.resize(bytes);
}

void HeldPicture::seal() {
  const std::size_t count = pixels_.size() / kRgbaBytes;
  const std::uint8_t* in = pixels_.data();
  std::uint8_t alphas = 255;
  for (std::size_t i = 0; i < count; ++i) alphas &= in[i * kRgbaBytes + 3];
  opaque_ = alphas == 255;
  if (!opaque_) return;
  // Each pixel moves to a place no later than its own: packing in place
  // never overwrites a pixel not yet moved.
  std::uint8_t* out = pixels_.data();
  for (std::size_t i = 0; i < count; ++i) {
    out[i * 3] = in[i * kRgbaBytes];
    out[i * 3 + 1] = in[i * kRgbaBytes + 1];
    out[i * 3 + 2] = in[i * kRgbaBytes + 2];
  }
  pixels_.resize(count * 3);
  // The room freed is as large as the result of a run at scale 1.
  pixels_.shrink_to_fit();
}

const RgbaPicture& HeldPicture::run(const Run& run) {
  constexpr int kRgbBytes = 3;
  const std::ptrdiff_t rgbStride = std::ptrdiff_t{width_} * kRgbBytes;
  if (opaque_) {
    stripeInto(run, {pixels_.data(), width_, height_, rgbStride, PixelOrder::Rgb}, result_);
    return result_;
  }
  const Colour background = run.fields.background;
  if (compositedOver_ != background) {
    compositedOver_.reset();
    composited_.resize(pixels_.size() / kRgbaBytes * kRgbBytes);
    const std::uint8_t red = redOf(background);
    const std::uint8_t green = greenOf(background);
    const std::uint8_t blue = blueOf(background);
    const std::size_t count = pixels_.size() / kRgbaBytes;
    const std::uint8_t* in = pixels_.data();
    std::uint8_t* out = composited_.data();
    for (std::size_t i = 0; i < count; ++i, in += kRgbaBytes, out += kRgbBytes) {
      out[0] = over(in[0], in[3], red);
      out[1] = over(in[1], in[3], green);
      out[2] = over(in[2], in[3], blue);
    }
    compositedOver_ = background;
  }
  stripeInto(run, {composited_.data(), width_, height_, rgbStride, PixelOrder::Rgb}, result_);
  return result_;
}

std::string optionProblem(const RunOptions& options, std::string_view name) {
  try {
    for (const FieldOption& field : kFieldOptions) {
      if (field.name == name) StrToInt(options.fields.*field.text);
    }
    for (const StyleOption& style : kStyleOptions) {
      Run scratch;
      if (style.name == name) style.read(options.*style.text, scratch);
    }
  } catch (const std::exception& error) {
    return errorText(error);
  }
  return {};
}

}  // namespace strivane::web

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

namespace {

std::string tooLargeText(std::int32_t scale, std::int64_t width, std::int64_t height, const ResultLimit& limit) {
  const std::string made = "scale " + std::to_string(scale) + " would make a picture of " + std::to_string(width) +
                           " x " + std::to_string(height) + " pixels, ";
  if (width > limit.side || height > limit.side) {
    return made + "wider or taller than this page can show (" + std::to_string(limit.side) + " pixels a side)";
  }
  return made + "more than this page can hold (" + std::to_string(limit.pixels / 1000000) + " megapixels)";
}

}  // namespace

ResultTooLarge::ResultTooLarge(std::int32_t scale, std::int64_t width, std::int64_t height, const ResultLimit& limit)
    : std::runtime_error(tooLargeText(scale, width, height, limit)) {}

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
  for (const StyleOption& style : kStyleOptions) {
    try {
      style.read(options.*style.text, run);
    } catch (const UsageError& error) {
      throw UsageError(error.what(), std::string(style.name));
    }
  }
  run.fields = convertFields(options.fields);
  return run;
}

namespace {

void checkPixelBytes(std::size_t bytes, std::int32_t width, std::int32_t height) {
  if (width < 0 || height < 0 || bytes != static_cast<std::uint64_t>(std::int64_t{width} * height * kRgbaBytes)) {
    throw std::invalid_argument("the pixels are not width x height x 4 bytes");
  }
}

// Throws ResultTooLarge when `run` on a `width` x `height` picture would
// give a result past `limit`.
void checkResultSize(const Run& run, std::int32_t width, std::int32_t height, const ResultLimit& limit) {
  // Sizes and scale are at most 2^31 - 1: the sides fit in 64 bits, and the
  // pixels are compared by division, which cannot overflow.
  const std::int64_t scale = run.style.scale;
  const std::int64_t resultWidth = width * scale;
  const std::int64_t resultHeight = height * scale;
  if (resultWidth > limit.side || resultHeight > limit.side ||
      (resultWidth != 0 && static_cast<std::uint64_t>(resultHeight) > limit.pixels / static_cast<std::uint64_t>(resultWidth))) {
    throw ResultTooLarge(run.style.scale, resultWidth, resultHeight, limit);
  }
}

// `source` striped into `result`, which takes the result's size; its
// memory is reused when it already has that size. A result past `limit`
// throws ResultTooLarge before anything is allocated.
void stripeInto(const Run& run, const PixelRows<const std::uint8_t>& source, RgbaPicture& result,
                const std::optional<ResultLimit>& limit = std::nullopt) {
  if (limit) checkResultSize(run, source.width, source.height, *limit);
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

HeldPicture::HeldPicture(std::size_t bytes, std::int32_t width, std::int32_t height,
                         std::optional<ResultLimit> limit)
    : width_(width), height_(height), limit_(limit) {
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
    stripeInto(run, {pixels_.data(), width_, height_, rgbStride, PixelOrder::Rgb}, result_, limit_);
    return result_;
  }
  // The result's size is checked before the composited copy is made.
  if (limit_) checkResultSize(run, width_, height_, *limit_);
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
  stripeInto(run, {composited_.data(), width_, height_, rgbStride, PixelOrder::Rgb}, result_, limit_);
  return result_;
}

Problem problemOf(const std::exception& error) {
  Problem problem;
  if (const auto* usage = dynamic_cast<const UsageError*>(&error)) {
    problem.option = usage->option();
    problem.line = usage->what();
    // "--stripes: ..." names the option the page shows it beside.
    const std::string prefix = "--" + problem.option + ": ";
    problem.text = !problem.option.empty() && problem.line.starts_with(prefix) ? problem.line.substr(prefix.size())
                                                                               : problem.line;
  } else if (const auto* tooLarge = dynamic_cast<const ResultTooLarge*>(&error)) {
    problem.option = "scale";
    problem.text = tooLarge->what();
    problem.line = problem.text;
  } else if (const auto* own = dynamic_cast<const Exception*>(&error)) {
    const Subject& subject = own->subject();
    if (subject.kind == Subject::Kind::Field) problem.option = subject.name;
    // Memory runs short for the size of the result, which the scale sets.
    if (dynamic_cast<const EOutOfMemory*>(&error) != nullptr) problem.option = "scale";
    problem.text = own->userText();
    problem.window = errorBoxText(own->message());
    problem.line = subject.kind == Subject::Kind::Field ? "--" + subject.name + ": " + problem.text : problem.text;
  } else if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    const EOutOfMemory outOfMemory;
    problem.option = "scale";
    problem.text = outOfMemory.userText();
    problem.window = errorBoxText(outOfMemory.message());
    problem.line = problem.text;
  } else {
    problem.text = error.what();
    problem.line = problem.text;
  }
  return problem;
}

std::vector<Warning> warningsOf(const RunOptions& options) {
  std::vector<Warning> warnings;
  const auto longName = [](std::string_view name) { return std::string(name); };
  for (const FieldWarning& warning : fieldWarnings(options.fields)) {
    warnings.push_back({warning.field, fieldWarningText(warning, longName)});
  }
  return warnings;
}

std::optional<Problem> optionProblem(const RunOptions& options, std::string_view name) {
  try {
    for (const FieldOption& field : kFieldOptions) {
      if (field.name == name) {
        try {
          StrToInt(options.fields.*field.text);
        } catch (Exception& error) {
          error.setSubject({Subject::Kind::Field, std::string(name)});
          throw;
        }
      }
    }
    for (const StyleOption& style : kStyleOptions) {
      Run scratch;
      if (style.name == name) {
        try {
          style.read(options.*style.text, scratch);
        } catch (const UsageError& error) {
          throw UsageError(error.what(), std::string(name));
        }
      }
    }
  } catch (const std::exception& error) {
    return problemOf(error);
  }
  return std::nullopt;
}

}  // namespace strivane::web

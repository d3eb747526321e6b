// The web page's way into the engine: one stripe run on RGBA pixels, its
// options given as texts under the command line's long names, its failures
// as Problems: the option each concerns, in English and in the window's
// words where the window has the failure. The WebAssembly module (web/module.cpp) and
// the native reference the page's tests compare it with both run through
// here, so the browser and the native build read options alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/render.h"

namespace strivane::web {

// The options of one run by the command line's long names, unread.
struct RunOptions {
  std::string mode = "rgb";      // --mode: rgb or cmy
  FieldTexts fields;             // --period ... --blue, read as the window reads them
  std::string stripes;           // --stripes SPEC; empty for the mode's stripes
  std::string orientation = "vertical";
  std::string linear = "false";  // the --linear switch: true or false
  std::string edge = "white";
  std::string scale = "1";       // --scale K, a plain decimal K >= 1
};

// Wrong usage: what() is the command line's text saying what is wrong.
class UsageError : public std::runtime_error {
 public:
  // `option`: the long name of the option whose value is wrong; empty when
  // the option itself is unknown.
  explicit UsageError(const std::string& text, std::string option = {})
      : std::runtime_error(text), option_(std::move(option)) {}
  const std::string& option() const { return option_; }

 private:
  std::string option_;
};

// The largest result a page holds and shows.
struct ResultLimit {
  std::uint64_t pixels;  // in all
  std::int64_t side;     // across and down
};

// A result past a ResultLimit, found before any of it is allocated.
class ResultTooLarge : public std::runtime_error {
 public:
  ResultTooLarge(std::int32_t scale, std::int64_t width, std::int64_t height, const ResultLimit& limit);
};

// What a failure concerns and says, for the page.
struct Problem {
  std::string option;  // the option it concerns by its long name ("period", "scale"); empty for none
  std::string text;    // one line in English, without the option's name: what the page shows beside it
  std::string window;  // the window's text for the failure (errorBoxText), empty when the window has none
  std::string line;    // the command line's text after its program name ("--period: 0 divides by zero")
};

// The Problem `error` is, whatever was thrown.
Problem problemOf(const std::exception& error);

// The warnings of `options`' fields (fieldWarnings), each with its text.
struct Warning {
  std::string option;
  std::string text;  // one line in English, the fields named by their long names
};
std::vector<Warning> warningsOf(const RunOptions& options);

// Sets the option called `name` (a long name without its dashes: "period",
// "stripes", ...) to `text`, unread.
// Throws UsageError for a name the command line does not have.
void setOption(RunOptions& options, std::string_view name, std::string text);

// What a run paints, read from its options.
struct Run {
  StripeMode mode = StripeMode::Rgb;
  ConvertedFields fields;
  StripeStyle style;
};

// Reads `options` in the command line's order: the style options first (a
// bad one is wrong usage, decided before any pixel is looked at), then the
// fields through convertFields.
// Throws UsageError naming the option, EConvertError.
Run readRun(const RunOptions& options);

// A picture of RGBA pixels, rows packed.
struct RgbaPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The result of `run` on `rgba`, `width` x `height` RGBA pixels with rows
// packed: alpha composited over the background, 255 in the result, which
// is style.scale times the source in each direction.
// Throws std::invalid_argument when `rgba` does not hold exactly those
// pixels, what stripePixels throws, EOutOfMemory when the result would hold
// more pixel bytes than a picture may (kMaxPixelBytes) or cannot be had.
RgbaPicture stripeRgba(const Run& run, std::span<const std::uint8_t> rgba, std::int32_t width,
                       std::int32_t height);

// A picture kept for one run after another, as the page keeps the one it
// previews: what stripeRgba gives, without the work a run need not repeat.
// Opaque pixels are packed to 3-byte RGB once, so no run composites them;
// pixels with alpha are composited once per background and kept so. The
// result's memory is kept too, for the next run of the same size.
class HeldPicture {
 public:
  // Room for `width` x `height` RGBA pixels, rows packed, to be written
  // through rgba() before seal(). A run whose result would pass `limit`
  // (when given) throws ResultTooLarge before it allocates.
  // Throws std::invalid_argument as stripeRgba does when `bytes` are not
  // those pixels, std::bad_alloc.
  HeldPicture(std::size_t bytes, std::int32_t width, std::int32_t height,
              std::optional<ResultLimit> limit = std::nullopt);

  // The RGBA pixels to write; not to be used after seal().
  std::span<std::uint8_t> rgba() { return pixels_; }

  // Looks at the written pixels once: opaque ones are packed to RGB in place.
  void seal();

  // What stripeRgba(run, pixels, width, height) gives. The result stays
  // valid until the next run. Throws what stripeRgba throws.
  const RgbaPicture& run(const Run& run);

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::optional<ResultLimit> limit_;
  std::vector<std::uint8_t> pixels_;      // RGBA, or RGB once sealed when opaque
  bool opaque_ = false;
  std::vector<std::uint8_t> composited_;  // RGB: the RGBA pixels over compositedOver_
  std::optional<Colour> compositedOver_;
  RgbaPicture result_;
};

// The problem option `name` has when it alone is read (a field through
// StrToInt, a style option through its reader), nullopt when it reads
// well: what the page shows beside each field.
std::optional<Problem> optionProblem(const RunOptions& options, std::string_view name);

}  // namespace strivane::web

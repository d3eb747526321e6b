/*
 * Turns the command line into an Options value, names a batch's output files and builds the
 * version text. parseArguments goes through the arguments once, from left to right, and hands each
 * option's value to a small parser that returns the converted value or throws UsageError. Rules
 * that involve several options are checked after that loop, since options may come in any order.
 * The output format may be known only once the output's name is, so the checks that depend on it
 * run a second time for a single file.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <utility>

#include "cli/cli.h"

#ifndef STRIVANE_VERSION
#error "STRIVANE_VERSION must name the project version"
#endif

namespace strivane::cli {
namespace {

// Wrong usage, in the user's language: `english` (a key of the message
// catalog) with its "{1}", "{2}", ... filled in.
UsageError usage(const char* english, std::initializer_list<std::string_view> arguments = {}) {
  // Returns the error instead of throwing it, so callers write `throw usage(...)` and the compiler
  // sees that the path ends there. The arguments are only views, but temporaries such as a
  // std::to_string() result live until the whole throw expression is done, and the exception keeps
  // its own copy of the text.
  return UsageError(fillIn(translated(english), arguments));
}

// The options that take a value, and where the value goes.
struct ValueOption {
  // Compared whole with what stands before "=", dashes included, so "-j 4" and "-j=4" are known
  // but "-j4" is not.
  std::string_view name;
  // When set, the value is stored as typed, without a check here. Null for the options that
  // parseArguments tells apart by name and converts itself.
  std::string FieldTexts::*field;  // nullptr: --mode or --output-dir
};

// An option with a null field also needs its own branch in parseArguments: the last branch there
// has no test and takes whatever is left as --output-dir.
constexpr ValueOption kValueOptions[] = {
    {"--mode", nullptr},
    {"--stripes", nullptr},
    {"--orientation", nullptr},
    {"--edge", nullptr},
    {"--scale", nullptr},
    {"--output-dir", nullptr},
    {"--format", nullptr},
    {"--quality", nullptr},
    {"--compression", nullptr},
    {"--raw", nullptr},
    {"--pixel-format", nullptr},
    {"--jobs", nullptr},
    {"-j", nullptr},
    {"--max-memory", nullptr},
    {"--frame", nullptr},
    {"--period", &FieldTexts::period},
    {"--gap", &FieldTexts::gap},
    {"--thickness", &FieldTexts::thickness},
    {"--red", &FieldTexts::red},
    {"--green", &FieldTexts::green},
    {"--blue", &FieldTexts::blue},
};

// nullopt is a proper answer here, the one for "none"; an unknown name throws instead.
std::optional<StripeMode> modeNamed(std::string_view name) {
  if (const auto mode = valueNamed<StripeMode>(kModeNames, name)) return *mode;
  if (name == "none") return std::nullopt;
  throw usage("--mode takes rgb, cmy or none, not \"{1}\"", {name});
}

// The style options' values; each is wrong usage when it is not one.
void setStyleOption(StripeStyle& style, std::string_view name, const std::string& value) {
  // The parsers called here report a bad value as std::invalid_argument; it is turned into
  // UsageError so that it counts as wrong usage like the errors of the other options.
  try {
    if (name == "--stripes") {
      style.terms = stripesOption(value);
    } else if (name == "--orientation") {
      style.orientation = orientationOption(value);
    } else if (name == "--edge") {
      style.edge = edgeOption(value);
    } else {
      // --scale: the caller passes no names but the four of the style options.
      style.scale = scaleOption(value);
    }
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
}

// More workers than this only add memory (a band buffer each) and
// contention: no machine this runs on has more cores.
constexpr unsigned kMaxJobs = 1024;

// Takes digits only: from_chars accepts neither leading spaces nor "+", and no "-" for an unsigned
// type. 0 is refused too, so the 0 in Options::jobs that stands for one per core comes only from
// leaving the option out.
unsigned jobCount(std::string_view text) {
  unsigned jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  // from_chars stops at the first character that is no digit and calls that success, so "4x" is
  // caught by comparing `end`; a number too large for unsigned is caught by `error`.
  if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > kMaxJobs) {
    throw usage("--jobs takes a whole number from 1 to {1}, not \"{2}\"", {std::to_string(kMaxJobs), text});
  }
  return jobs;
}

// A whole number from `low` to `high`, or nullopt.
std::optional<unsigned> wholeNumber(std::string_view text, unsigned low, unsigned high) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both limits are allowed values. Empty text, trailing characters and overflow all end in
  // nullopt, and the caller words the error.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// "2G", "512M", "1.5GiB", "300000000": a number of bytes, with an optional
// binary unit (K, M, G, T, each also as KiB, ... or KB, ..., any case);
// at least 1 MiB.
std::uint64_t memoryOption(std::string_view text) {
  const auto wrong = [&] {
    return usage("--max-memory takes a size such as 512M or 4G (at least 1M), not \"{1}\"", {text});
  };
  std::size_t digits = 0;
  // The dots are counted without a limit; a number such as "1.2.3" is refused later, when
  // from_chars stops before its end. The cast is needed because isdigit() is undefined for
  // negative values.
  while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) != 0 || text[digits] == '.')) {
    ++digits;
  }
  std::string_view unit = text.substr(digits);
  // Reduces the unit to its letter: "GiB" loses the "B", then the "i", and leaves "G"; "KB" leaves
  // "K". A lone "B" leaves nothing and means bytes.
  if (!unit.empty() && (unit.back() == 'B' || unit.back() == 'b')) unit.remove_suffix(1);
  if (unit.size() == 2 && (unit[1] == 'i' || unit[1] == 'I')) unit.remove_suffix(1);
  constexpr std::string_view kUnits = "KMGT";
  int shift = 0;
  if (unit.size() == 1) {
    const std::size_t index = kUnits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0]))));
    if (index == std::string_view::npos) throw wrong();
    // The place in kUnits gives the power of two: K is 0 and shifts by 10, M by 20, G by 30, T by
    // 40.
    shift = 10 * static_cast<int>(index + 1);
  } else if (!unit.empty()) {
    throw wrong();
  }
  double value = 0;
  const std::string_view number = text.substr(0, digits);
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) throw wrong();
  // "1.5GiB" becomes 1.5 x 2^30 = 1610612736. Working in double is what allows a fraction before
  // the unit.
  const double bytes = std::ldexp(value, shift);
  constexpr double kLeast = 1 << 20;
  // "1024K" is exactly the least and passes; "1023K" does not. The upper limit of 2^62 keeps the
  // conversion below defined, since a double too large for the integer type has no defined result.
  if (!(bytes >= kLeast) || bytes > 0x1p62) throw wrong();
  // Drops a fraction of a byte: "1.3M" is 1363148.8 and gives 1363148.
  return static_cast<std::uint64_t>(bytes);
}

codecs::ImageFormat formatOption(std::string_view text) {
  const auto format = codecs::formatNamed(text);
  if (format && codecs::canWrite(*format)) return *format;
  // A format that is known but cannot be written gets its own message, rather than being called
  // unknown.
  if (format) throw usage("--format: HEIF files are read, not written; write avif instead");
  throw usage("--format takes bmp, png, jpeg, tiff, webp, gif, avif or jxl, not \"{1}\"", {text});
}

std::int32_t frameOption(std::string_view text) {
  // The upper limit is the largest std::int32_t, so the cast cannot change the number. It is kept
  // counting from 1.
  if (const auto frame = wholeNumber(text, 1, 0x7FFFFFFF)) return static_cast<std::int32_t>(*frame);
  throw usage("--frame takes a frame's number, from 1, not \"{1}\"", {text});
}

int qualityOption(std::string_view text) {
  // The range comes from the codecs' constants but the message spells it out, so the two have to
  // be changed together.
  if (const auto quality = wholeNumber(text, codecs::kMinQuality, codecs::kMaxQuality)) return static_cast<int>(*quality);
  throw usage("--quality takes a whole number from 1 to 100, not \"{1}\"", {text});
}

codecs::TiffCompression compressionOption(std::string_view text) {
  for (const auto& [name, compression] : codecs::kTiffCompressionNames) {
    if (text == name) return compression;
  }
  throw usage("--compression takes deflate or none, not \"{1}\"", {text});
}

// "1920x1080": two whole numbers from 1 on.
std::pair<std::int32_t, std::int32_t> rawSizeOption(std::string_view text) {
  // Splits at the first "x": "1920x1080x3" leaves "1080x3" for the height, which wholeNumber
  // refuses. An empty side, as in "x1080", is refused the same way.
  const std::size_t x = text.find('x');
  constexpr unsigned kLargest = 0x7FFFFFFF;
  if (x != std::string_view::npos) {
    const auto width = wholeNumber(text.substr(0, x), 1, kLargest);
    const auto height = wholeNumber(text.substr(x + 1), 1, kLargest);
    if (width && height) return {static_cast<std::int32_t>(*width), static_cast<std::int32_t>(*height)};
  }
  throw usage("--raw takes WIDTHxHEIGHT in pixels (e.g. 1920x1080), not \"{1}\"", {text});
}

PixelOrder pixelFormatOption(std::string_view text) {
  if (text == "rgb24") return PixelOrder::Rgb;
  if (text == "bgr24") return PixelOrder::Bgr;
  throw usage("--pixel-format takes rgb24 or bgr24, not \"{1}\"", {text});
}

// Which of the output options were given, to check them against the
// format once it is known.
struct OutputOptionsGiven {
  bool format = false;
  bool quality = false;
  bool compression = false;
  // Needed because the pixel order starts as Rgb: without it, an explicit "--pixel-format rgb24"
  // without --raw could not be told from no option at all.
  bool pixelFormat = false;
};

// The format written to `output`: --format's, or the one its extension
// names. A name with no extension at all (a device such as /dev/stdout, a
// pipe) is written as BMP, as it always was.
codecs::ImageFormat outputFormat(const Options& options, const std::string& output) {
  // --format wins over the name: "--format png" with out.jpg writes PNG into out.jpg.
  if (options.output.format) return *options.output.format;
  if (output == kStandardStream) throw usage("writing to standard output (-) needs --format");
  const auto format = codecs::formatToWrite(output);
  if (format && codecs::canWrite(*format)) return *format;
  if (format) throw usage("{1}: HEIF files are read, not written: end it in .avif, or give --format", {escapedName(output)});
  throw usage("cannot tell the format of {1} from its name: end it in .bmp, .png, .jpg, .tif, .webp, .gif, .avif or "
              ".jxl, or give --format",
              {escapedName(output)});
}

// Options that the format written cannot use are wrong usage rather than
// silently ignored.
void checkOutputOptions(const Options& options, const OutputOptionsGiven& given) {
  // parseArguments calls this after its loop, and again once the single output's name has given
  // the format. With "--quality 90 in.png out.bmp" the first call knows no format and lets it
  // pass; the second refuses it.
  if (options.raw) {
    if (given.format || given.quality || given.compression) {
      throw usage("--raw writes raw frames: it takes no --format, --quality or --compression");
    }
    return;
  }
  if (given.pixelFormat) throw usage("--pixel-format goes with --raw");
  const std::optional<codecs::ImageFormat> format = options.output.format;
  if (!format) return;  // --output-dir: each file its own format
  if (given.quality && !codecs::takesQuality(*format)) {
    throw usage("--quality is for JPEG, WebP, AVIF and JPEG XL output, not {1}", {codecs::formatName(*format)});
  }
  if (given.compression && !codecs::takesCompression(*format)) {
    throw usage("--compression is for TIFF output, not {1}", {codecs::formatName(*format)});
  }
}

}  // namespace

std::string outputFileFor(const Options& options, const std::string& input) {
  // Only the last part of the path counts: "photos/a.jpg" with --output-dir out and --format png
  // gives "out/a.png". Inputs of the same name from different directories therefore get the same
  // output name.
  std::filesystem::path name = std::filesystem::path(input).filename();
  if (options.output.format) name.replace_extension(codecs::extensionOf(*options.output.format));
  return (std::filesystem::path(options.outputDir) / name).string();
}

Options parseArguments(std::span<const std::string> args) {
  Options options;
  std::vector<std::string> operands;
  bool outputDirGiven = false;
  OutputOptionsGiven given;
  PixelOrder pixelOrder = PixelOrder::Rgb;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-", which stands for a standard stream, and an empty argument are operands, not
    // options.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Ends the parsing at once, so nothing after it is checked. A wrong option before it still
    // throws first, and where an option expects its value "--help" is taken as that value.
    if (arg == "--help" || arg == "-h") {
      options.action = Options::Action::Help;
      return options;
    }
    if (arg == "--version") {
      options.action = Options::Action::Version;
      return options;
    }
    if (arg == "--linear") {
      options.style.linear = true;
      continue;
    }
    if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
      continue;
    }
    if (arg == "--progress") {
      options.progress = true;
      continue;
    }
    if (arg == "--in-place") {
      options.inPlace = true;
      continue;
    }
    // The first "=" separates, so the value may hold others. Without one, npos makes `name` the
    // whole argument. The options without a value were compared whole above, so "--linear=1" ends
    // as an unknown option.
    const std::size_t equals = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(0, equals);
    const ValueOption* option = nullptr;
    for (const ValueOption& candidate : kValueOptions) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) throw usage("unknown option {1}", {escapedName(name)});
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Moves past the value so that the loop does not read it again; `arg` and `name` still refer
      // to the option.
      value = args[++i];
    } else {
      throw usage("{1} needs a value", {name});
    }
    if (option->field != nullptr) {
      // A repeated option replaces the earlier value, as it does in the branches below.
      options.fields.*(option->field) = value;
    } else if (name == "--mode") {
      options.mode = modeNamed(value);
    } else if (name == "--jobs" || name == "-j") {
      options.jobs = jobCount(value);
    } else if (name == "--max-memory") {
      options.limits.memoryBytes = memoryOption(value);
    } else if (name == "--frame") {
      options.output.frame = frameOption(value);
    } else if (name == "--stripes" || name == "--orientation" || name == "--edge" || name == "--scale") {
      setStyleOption(options.style, name, value);
    } else if (name == "--format") {
      options.output.format = formatOption(value);
      given.format = true;
    } else if (name == "--quality") {
      options.output.quality = qualityOption(value);
      given.quality = true;
    } else if (name == "--compression") {
      options.output.compression = compressionOption(value);
      given.compression = true;
    } else if (name == "--raw") {
      const auto [width, height] = rawSizeOption(value);
      // The order is only a placeholder: --pixel-format may come before or after --raw, so it is
      // filled in after the loop.
      options.raw = RawFrames{width, height, PixelOrder::Rgb};
    } else if (name == "--pixel-format") {
      pixelOrder = pixelFormatOption(value);
      given.pixelFormat = true;
    } else {
      if (value.empty()) throw usage("--output-dir needs a directory");
      options.outputDir = value;
      outputDirGiven = true;
    }
  }

  if (!options.mode && !options.style.isDefault()) {
    throw usage("--mode none transforms nothing: it takes no style option");
  }
  if (options.raw) options.raw->order = pixelOrder;
  checkOutputOptions(options, given);
  if (outputDirGiven) {
    if (operands.empty()) throw usage("no input file");
    if (options.raw) throw usage("--raw reads one stream: it does not go with --output-dir");
    if (std::find(operands.begin(), operands.end(), kStandardStream) != operands.end()) {
      throw usage("standard input (-) has no file name to write under --output-dir");
    }
    options.action = Options::Action::ConvertToDirectory;
    options.inputs = std::move(operands);
    return options;
  }
  if (operands.size() < 2) throw operands.empty() ? usage("no input file") : usage("no output file");
  if (operands.size() > 2) throw usage("too many files (use --output-dir for several)");
  options.action = Options::Action::Convert;
  options.inputs = {operands[0]};
  options.outputFile = operands[1];
  if (!options.raw) {
    // Stored back into the options, so that a single conversion without --raw leaves here with its
    // format settled.
    options.output.format = outputFormat(options, options.outputFile);
    checkOutputOptions(options, given);
  } else if (const auto format = codecs::formatOfExtension(options.outputFile)) {
    // Raw bytes under a picture's name would pass for a broken picture.
    throw usage("--raw writes raw frames, not {1}: name the output without a picture extension, or -",
                {codecs::formatName(*format)});
  }
  return options;
}

// The version, then the engine's kernels in use and the highest the
// processor offers, so that a user and a test can see which code runs.
std::string versionText() {
  // The version is joined to the literals around it at compile time, so STRIVANE_VERSION has to be
  // a string literal.
  return "strivane-cli " STRIVANE_VERSION "\n" +
         fillIn(translated("kernels: {1} (the processor offers {2}; STRIVANE_SIMD=scalar, sse2, avx2 or avx512 lowers "
                           "it)"),
                {simdLevelName(simdLevel()), simdLevelName(processorSimdLevel())}) +
         "\n";
}

}  // namespace strivane::cli

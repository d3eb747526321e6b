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
  return UsageError(fillIn(translated(english), arguments));
}

// The options that take a value, and where the value goes.
struct ValueOption {
  std::string_view name;
  std::string FieldTexts::*field;  // nullptr: --mode or --output-dir
};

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
    {"--period", &FieldTexts::period},
    {"--gap", &FieldTexts::gap},
    {"--thickness", &FieldTexts::thickness},
    {"--red", &FieldTexts::red},
    {"--green", &FieldTexts::green},
    {"--blue", &FieldTexts::blue},
};

std::optional<StripeMode> modeNamed(std::string_view name) {
  if (const auto mode = valueNamed<StripeMode>(kModeNames, name)) return *mode;
  if (name == "none") return std::nullopt;
  throw usage("--mode takes rgb, cmy or none, not \"{1}\"", {name});
}

// The style options' values; each is wrong usage when it is not one.
void setStyleOption(StripeStyle& style, std::string_view name, const std::string& value) {
  try {
    if (name == "--stripes") {
      style.terms = stripesOption(value);
    } else if (name == "--orientation") {
      style.orientation = orientationOption(value);
    } else if (name == "--edge") {
      style.edge = edgeOption(value);
    } else {
      style.scale = scaleOption(value);
    }
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
}

// More workers than this only add memory (a band buffer each) and
// contention: no machine this runs on has more cores.
constexpr unsigned kMaxJobs = 1024;

unsigned jobCount(std::string_view text) {
  unsigned jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > kMaxJobs) {
    throw usage("--jobs takes a whole number from 1 to {1}, not \"{2}\"", {std::to_string(kMaxJobs), text});
  }
  return jobs;
}

// A whole number from `low` to `high`, or nullopt.
std::optional<unsigned> wholeNumber(std::string_view text, unsigned low, unsigned high) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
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
  while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) != 0 || text[digits] == '.')) {
    ++digits;
  }
  std::string_view unit = text.substr(digits);
  if (!unit.empty() && (unit.back() == 'B' || unit.back() == 'b')) unit.remove_suffix(1);
  if (unit.size() == 2 && (unit[1] == 'i' || unit[1] == 'I')) unit.remove_suffix(1);
  constexpr std::string_view kUnits = "KMGT";
  int shift = 0;
  if (unit.size() == 1) {
    const std::size_t index = kUnits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0]))));
    if (index == std::string_view::npos) throw wrong();
    shift = 10 * static_cast<int>(index + 1);
  } else if (!unit.empty()) {
    throw wrong();
  }
  double value = 0;
  const std::string_view number = text.substr(0, digits);
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) throw wrong();
  const double bytes = std::ldexp(value, shift);
  constexpr double kLeast = 1 << 20;
  if (!(bytes >= kLeast) || bytes > 0x1p62) throw wrong();
  return static_cast<std::uint64_t>(bytes);
}

codecs::ImageFormat formatOption(std::string_view text) {
  if (const auto format = codecs::formatNamed(text)) return *format;
  throw usage("--format takes bmp, png, jpeg, tiff or webp, not \"{1}\"", {text});
}

int qualityOption(std::string_view text) {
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
  bool pixelFormat = false;
};

// The format written to `output`: --format's, or the one its extension
// names. A name with no extension at all (a device such as /dev/stdout, a
// pipe) is written as BMP, as it always was.
codecs::ImageFormat outputFormat(const Options& options, const std::string& output) {
  if (options.output.format) return *options.output.format;
  if (output == kStandardStream) throw usage("writing to standard output (-) needs --format");
  if (const auto format = codecs::formatToWrite(output)) return *format;
  throw usage("cannot tell the format of {1} from its name: end it in .bmp, .png, .jpg, .tif or .webp, or give --format",
              {escapedName(output)});
}

// Options that the format written cannot use are wrong usage rather than
// silently ignored.
void checkOutputOptions(const Options& options, const OutputOptionsGiven& given) {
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
    throw usage("--quality is for JPEG and WebP output, not {1}", {codecs::formatName(*format)});
  }
  if (given.compression && !codecs::takesCompression(*format)) {
    throw usage("--compression is for TIFF output, not {1}", {codecs::formatName(*format)});
  }
}

}  // namespace

std::string outputFileFor(const Options& options, const std::string& input) {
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
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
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
      value = args[++i];
    } else {
      throw usage("{1} needs a value", {name});
    }
    if (option->field != nullptr) {
      options.fields.*(option->field) = value;
    } else if (name == "--mode") {
      options.mode = modeNamed(value);
    } else if (name == "--jobs" || name == "-j") {
      options.jobs = jobCount(value);
    } else if (name == "--max-memory") {
      options.limits.memoryBytes = memoryOption(value);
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
    options.output.format = outputFormat(options, options.outputFile);
    checkOutputOptions(options, given);
  } else if (const auto format = codecs::formatOfExtension(options.outputFile)) {
    // Raw bytes under a picture's name would pass for a broken picture.
    throw usage("--raw writes raw frames, not {1}: name the output without a picture extension, or -",
                {codecs::formatName(*format)});
  }
  return options;
}

std::string usageText() {
  return "usage: strivane-cli [--mode rgb|cmy|none] [--period TEXT] [--gap TEXT] [--thickness TEXT]\n"
         "                    [--red TEXT] [--green TEXT] [--blue TEXT] [--stripes SPEC]\n"
         "                    [--orientation vertical|horizontal] [--linear] [--edge white|inside]\n"
         "                    [--scale K] [--format FORMAT] [--quality N]\n"
         "                    [--compression deflate|none] [--max-memory SIZE] [-q] INPUT OUTPUT\n"
         "       strivane-cli [options] [-j N] [--in-place] [--progress] --output-dir DIR INPUT...\n"
         "       strivane-cli [options] --raw WIDTHxHEIGHT [--pixel-format rgb24|bgr24] INPUT OUTPUT\n"
         "       strivane-cli --help | --version\n";
}

std::string helpText() {
  return usageText() +
         "\n"
         "Repaints a picture as a grid of cells, each cell three vertical stripes\n"
         "carrying the cell's average red, green and blue, and saves it. A BMP file\n"
         "saved as BMP is the same file the window's transform and save give.\n"
         "\n"
         "  --mode rgb|cmy|none   stripes in red, green and blue (rgb, the default), the\n"
         "                        same averages against white (cmy), or no transform at\n"
         "                        all (none: load and save, to convert or check a file)\n"
         "  --period TEXT         height of a cell in pixels (default 10)\n"
         "  --gap TEXT            height of the background bands between rows of cells\n"
         "                        (default 0: no bands)\n"
         "  --thickness TEXT      width of one stripe in pixels; a cell is three stripes\n"
         "                        wide (default 5)\n"
         "  --red TEXT, --green TEXT, --blue TEXT\n"
         "                        the background colour's channels (default 255 each);\n"
         "                        transparent pixels read as this colour\n"
         "  --output-dir DIR      write each INPUT under its own file name into DIR, which\n"
         "                        must exist, in its own format unless --format is given\n"
         "                        (which replaces the extension); failures are reported\n"
         "                        and the rest go on\n"
         "  -j N, --jobs N        with --output-dir: convert N files at a time (default:\n"
         "                        as many as there are cores)\n"
         "  --in-place            with --output-dir: let an output replace its input\n"
         "                        (otherwise a batch that would write over any of its\n"
         "                        inputs is refused before anything is written)\n"
         "  --progress            with --output-dir and no terminal: a line per file\n"
         "                        written (on a terminal a progress line is redrawn)\n"
         "  -q, --quiet           no warnings (fields that paint nothing, a background\n"
         "                        channel outside 0..255, what a replaced file lost)\n"
         "\n"
         "Formats:\n"
         "  INPUT may be BMP, PNG, JPEG, TIFF or WebP, known by its first bytes, never\n"
         "  its name: every PNG colour type and depth, baseline and progressive JPEG\n"
         "  (grey, colour, CMYK), TIFF strips and tiles (the first page), WebP lossy\n"
         "  and lossless (the first frame). 16-bit channels are rounded to 8 bits, alpha\n"
         "  is laid over the background colour, the picture is turned as its EXIF or\n"
         "  TIFF orientation says, and its ICC profile is copied to the output.\n"
         "  --format bmp|png|jpeg|tiff|webp\n"
         "                        the output's format; otherwise OUTPUT's extension\n"
         "                        decides (.bmp .png .jpg .jpeg .tif .tiff .webp, any\n"
         "                        case; a name with no extension is BMP)\n"
         "  --quality N           JPEG quality 1 to 100 (default 95, always 4:4:4 so\n"
         "                        that one-pixel stripes stay sharp); for WebP, makes it\n"
         "                        lossy at that quality (default: lossless)\n"
         "  --compression deflate|none\n"
         "                        TIFF compression (default deflate)\n"
         "  INPUT - reads standard input; OUTPUT - writes standard output (with\n"
         "  --format).\n"
         "Large pictures stream a band of rows at a time in flat memory, with every\n"
         "style: BMP, PNG (not interlaced), baseline JPEG and striped TIFF.\n"
         "Progressive JPEG, interlaced PNG, tiled TIFF, WebP and orientations that\n"
         "turn or flip the picture upside down need the whole picture in memory.\n"
         "\n"
         "Memory and damaged files:\n"
         "  --max-memory SIZE     the most memory one picture may take, SIZE in bytes\n"
         "                        or with a unit (512M, 4G; default 2G): whatever a\n"
         "                        file makes the tool hold (a whole picture, its tiles\n"
         "                        or canvases, a file read whole from a pipe, the\n"
         "                        frames of --raw) counts against it, before any of it\n"
         "                        is allocated. 2G reads every honest picture of 100\n"
         "                        megapixels whole; streamed pictures take a few MiB\n"
         "                        whatever their size.\n"
         "  A file is refused, never guessed at: data that end early or are corrupt\n"
         "  are an error, not grey or made-up pixels; a picture larger than its file\n"
         "  could hold is refused before it is read; a progressive JPEG of more than\n"
         "  500 scans is refused; PNG text and other chunks the tool does not use are\n"
         "  skipped, and the ICC profile is read up to 16 MiB.\n"
         "\n"
         "Raw video frames:\n"
         "  --raw WIDTHxHEIGHT    read packed 8-bit frames of this size from INPUT until\n"
         "                        it ends, and write each transformed to OUTPUT, e.g.\n"
         "                        ffmpeg -i in.mp4 -f rawvideo -pix_fmt rgb24 - |\n"
         "                        strivane-cli --raw 1920x1080 - - | ffmpeg -f rawvideo\n"
         "                        -pix_fmt rgb24 -s 1920x1080 -i - out.mp4\n"
         "  --pixel-format rgb24|bgr24\n"
         "                        the frames' byte order (default rgb24)\n"
         "  A last frame cut short is an error that names it; with --scale K the frames\n"
         "  written are K times wider and higher.\n"
         "\n"
         "Stripe styles (none of them given: exactly the window's picture):\n"
         "  --stripes SPEC        the stripes of a cell, replacing those of --mode: a\n"
         "                        preset (any order of rgb or of cmy: bgr, ymc, ...) or 2\n"
         "                        to 4 terms CHANNEL:LOW-HIGH, comma-separated, CHANNEL\n"
         "                        r, g or b and LOW, HIGH colours RRGGBB; a stripe runs\n"
         "                        from LOW to HIGH as the cell's average of CHANNEL goes\n"
         "                        from 0 to 255 (e.g. r:000000-ff0000,g:000000-00ff00)\n"
         "  --orientation vertical|horizontal\n"
         "                        horizontal: stripes lie across, cells are PERIOD wide\n"
         "                        and the gap bands run down the picture\n"
         "  --linear              average in linear light, so bright detail does not\n"
         "                        darken\n"
         "  --edge white|inside   cells past the right or bottom edge count the missing\n"
         "                        pixels as white (white, the default) or average only\n"
         "                        their pixels inside the picture (inside)\n"
         "  --scale K             make the output K times larger, each source pixel K x K\n"
         "                        (with --period 3 --thickness 1 --scale 3 every pixel\n"
         "                        becomes one stripe triad)\n"
         "  --help, --version     show this help, or the version\n"
         "\n"
         "Each TEXT is read as the window reads its fields: a whole number, decimal or\n"
         "hexadecimal ($ff, 0x1F), with nothing around it but leading spaces.\n"
         "Exit status: 0 done; 1 an error, printed on standard error on one line\n"
         "(OUTPUT is then left as it was); 2 wrong usage. A batch ends with a line\n"
         "counting the files written and failed when any failed or on a terminal.\n"
         "Messages are in English, or in the language of the locale (LC_ALL,\n"
         "LC_MESSAGES, LANG) where a translation is installed (Japanese).\n"
         "\n"
         "OUTPUT is replaced only once the new file is whole and on disk: an error or\n"
         "an interruption, even kill -9, leaves OUTPUT as it was and no partial file.\n"
         "A replaced OUTPUT keeps its permissions, and its owner, group and extended\n"
         "attributes where the user may set them (a warning says what was not kept).\n"
         "Only where OUTPUT's directory takes no new file is a writable OUTPUT written\n"
         "over in place: the room is reserved first, so a full disk still leaves it as\n"
         "it was, but an interruption while writing leaves it partly written.\n"
         "\n"
         "Examples:\n"
         "  strivane-cli --mode cmy --period 20 --thickness 4 portrait.jpg stripes.png\n"
         "  strivane-cli --stripes bgr --orientation horizontal --linear portrait.png across.webp\n"
         "  strivane-cli --period 3 --thickness 1 --scale 3 pixel-art.png triads.png\n"
         "  strivane-cli --format jpeg --quality 90 --output-dir out/ photos/*.jpg\n"
         "  some-program | strivane-cli --format png - - > stripes.png\n";
}

// The version, then the engine's kernels in use and the highest the
// processor offers, so that a user and a test can see which code runs.
std::string versionText() {
  return "strivane-cli " STRIVANE_VERSION "\nkernels: " + std::string(simdLevelName(simdLevel())) +
         " (the processor offers " + std::string(simdLevelName(processorSimdLevel())) +
         "; STRIVANE_SIMD=scalar, sse2, avx2 or avx512 lowers it)\n";
}

}  // namespace strivane::cli

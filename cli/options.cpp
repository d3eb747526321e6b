#include <charconv>
#include <string_view>

#include "cli/cli.h"

#ifndef STRIVANE_VERSION
#error "STRIVANE_VERSION must name the project version"
#endif

namespace strivane::cli {
namespace {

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
    {"--jobs", nullptr},
    {"-j", nullptr},
    {"--period", &FieldTexts::period},
    {"--gap", &FieldTexts::gap},
    {"--thickness", &FieldTexts::thickness},
    {"--red", &FieldTexts::red},
    {"--green", &FieldTexts::green},
    {"--blue", &FieldTexts::blue},
};

std::optional<StripeMode> modeNamed(std::string_view name) {
  if (name == "rgb") return StripeMode::Rgb;
  if (name == "cmy") return StripeMode::Cmy;
  if (name == "none") return std::nullopt;
  throw UsageError("--mode takes rgb, cmy or none, not \"" + std::string(name) + "\"");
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
    throw UsageError("--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs) + ", not \"" +
                     std::string(text) + "\"");
  }
  return jobs;
}

}  // namespace

Options parseArguments(std::span<const std::string> args) {
  Options options;
  std::vector<std::string> operands;
  bool outputDirGiven = false;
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
    const std::size_t equals = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(0, equals);
    const ValueOption* option = nullptr;
    for (const ValueOption& candidate : kValueOptions) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) throw UsageError("unknown option " + std::string(name));
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      throw UsageError(std::string(name) + " needs a value");
    }
    if (option->field != nullptr) {
      options.fields.*(option->field) = value;
    } else if (name == "--mode") {
      options.mode = modeNamed(value);
    } else if (name == "--jobs" || name == "-j") {
      options.jobs = jobCount(value);
    } else if (name == "--stripes" || name == "--orientation" || name == "--edge" || name == "--scale") {
      setStyleOption(options.style, name, value);
    } else {
      if (value.empty()) throw UsageError("--output-dir needs a directory");
      options.outputDir = value;
      outputDirGiven = true;
    }
  }

  if (!options.mode && !options.style.isDefault()) {
    throw UsageError("--mode none transforms nothing: it takes no style option");
  }
  if (outputDirGiven) {
    if (operands.empty()) throw UsageError("no input file");
    options.action = Options::Action::ConvertToDirectory;
    options.inputs = std::move(operands);
    return options;
  }
  if (operands.size() < 2) throw UsageError(operands.empty() ? "no input file" : "no output file");
  if (operands.size() > 2) throw UsageError("too many files (use --output-dir for several)");
  options.action = Options::Action::Convert;
  options.inputs = {operands[0]};
  options.output = operands[1];
  return options;
}

std::string usageText() {
  return "usage: strivane-cli [--mode rgb|cmy|none] [--period TEXT] [--gap TEXT] [--thickness TEXT]\n"
         "                    [--red TEXT] [--green TEXT] [--blue TEXT] [--stripes SPEC]\n"
         "                    [--orientation vertical|horizontal] [--linear] [--edge white|inside]\n"
         "                    [--scale K] INPUT.bmp OUTPUT.bmp\n"
         "       strivane-cli [options] [-j N] --output-dir DIR INPUT.bmp...\n"
         "       strivane-cli --help | --version\n";
}

std::string helpText() {
  return usageText() +
         "\n"
         "Repaints a BMP picture as a grid of cells, each cell three vertical stripes\n"
         "carrying the cell's average red, green and blue, and saves it as a BMP file:\n"
         "the same file the window's transform and save give.\n"
         "\n"
         "  --mode rgb|cmy|none   stripes in red, green and blue (rgb, the default), the\n"
         "                        same averages against white (cmy), or no transform at\n"
         "                        all (none: load and save, to re-encode or check a file)\n"
         "  --period TEXT         height of a cell in pixels (default 10)\n"
         "  --gap TEXT            height of the background bands between rows of cells\n"
         "                        (default 0: no bands)\n"
         "  --thickness TEXT      width of one stripe in pixels; a cell is three stripes\n"
         "                        wide (default 5)\n"
         "  --red TEXT, --green TEXT, --blue TEXT\n"
         "                        the background colour's channels (default 255 each)\n"
         "  --output-dir DIR      write each INPUT under its own file name into DIR, which\n"
         "                        must exist; failures are reported and the rest go on\n"
         "  -j N, --jobs N        with --output-dir: convert N files at a time (default:\n"
         "                        as many as there are cores)\n"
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
         "Horizontal stripes and a scale work on whole pictures in memory; everything\n"
         "else streams large files band by band.\n"
         "  --help, --version     show this help, or the version\n"
         "\n"
         "Each TEXT is read as the window reads its fields: a whole number, decimal or\n"
         "hexadecimal ($ff, 0x1F), with nothing around it but leading spaces.\n"
         "Exit status: 0 done; 1 an error, printed on standard error on one line\n"
         "(OUTPUT is then left as it was); 2 wrong usage.\n"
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
         "  strivane-cli --mode cmy --period 20 --thickness 4 portrait.bmp stripes.bmp\n"
         "  strivane-cli --stripes bgr --orientation horizontal --linear portrait.bmp across.bmp\n"
         "  strivane-cli --period 3 --thickness 1 --scale 3 pixel-art.bmp triads.bmp\n";
}

std::string versionText() { return "strivane-cli " STRIVANE_VERSION "\n"; }

}  // namespace strivane::cli

// strivane-cli: the window's load, transform and save commands from the
// command line, for one picture or many.
//
// Private to the tool and its tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "render/render.h"

namespace strivane::cli {

// What the command line asks for.
struct Options {
  enum class Action : std::uint8_t {
    Convert,             // INPUT OUTPUT
    ConvertToDirectory,  // --output-dir DIR INPUT...
    Help,
    Version,
  };
  Action action = Action::Convert;
  std::optional<StripeMode> mode = StripeMode::Rgb;  // nullopt: --mode none
  FieldTexts fields;                                 // the fields' initial texts
  StripeStyle style;                                 // --stripes, --orientation, ...
  OutputSettings output;                             // --format, --quality, --compression
  std::optional<RawFrames> raw;                      // --raw WIDTHxHEIGHT, --pixel-format
  std::vector<std::string> inputs;
  std::string outputFile;  // Convert only
  std::string outputDir;   // ConvertToDirectory only
  unsigned jobs = 0;      // ConvertToDirectory: files at a time; 0 for one per core
  codecs::ReadLimits limits;  // --max-memory: what one picture may take
  bool quiet = false;         // -q, --quiet: no warnings
  bool progress = false;      // --progress: a line per finished file of a batch
  bool inPlace = false;       // --in-place: a batch may replace its inputs
};

// Wrong usage; what() says what is wrong, in a few words.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file --output-dir writes for `input`: the input's file name in
// options.outputDir, with its extension replaced when --format is given.
std::string outputFileFor(const Options& options, const std::string& input);

// Reads the arguments that follow the program name. Options take their
// value from the next argument (taken as it is, even when it starts with
// "-") or after "="; "--" ends the options.
// Throws UsageError.
Options parseArguments(std::span<const std::string> args);

// The synopses, shown after wrong usage, and the whole help (--help), in
// the user's language but for the options, metavariables and examples.
std::string usageText();
std::string helpText();
std::string versionText();

// --output-dir: converts every input into `options.outputDir` on
// options.jobs worker threads (one per core when 0), reporting each failure
// on `err` after the input's name,
// with a progress line when `showProgress`. Returns the exit status.
int convertToDirectory(const Options& options, std::FILE* err, bool showProgress);

// Every line the tool prints for the user starts with this.
inline const std::string kProgram = "strivane-cli: ";

// The files a failure may concern.
struct FileNames {
  const std::string& input;
  const std::string& output;
  bool batch = false;                          // one of many: the line names the input first
  std::optional<codecs::ImageFormat> format;  // the output's, when a picture is written
};

// The line printed for an error that ended a conversion: "strivane-cli: ",
// what it concerns (an option, a file, its name escaped) and the error's
// text in the user's language (Exception::userText()), on one line.
std::string describeFailure(const std::exception& error, const FileNames& files);

// `text` with each line break (CR LF, CR or LF) turned into a space, so
// that every report is one line for the programs that read them by lines.
std::string oneLine(std::string text);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the tool opens later takes the place of a standard stream. Call
// first thing.
void openStandardDescriptors();

// What a save could not keep of the file it replaced, as a warning line on
// `err`, unless warnings are silenced (--quiet). Safe from any thread.
void printSaveWarning(std::FILE* err, const std::string& warning);

// The whole tool; returns the exit status (0 done, 1 failed, 2 wrong usage).
int run(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace strivane::cli

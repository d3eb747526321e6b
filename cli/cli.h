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

#include "file/file.h"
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
  std::vector<std::string> inputs;
  std::string output;     // Convert only
  std::string outputDir;  // ConvertToDirectory only
  unsigned jobs = 0;      // ConvertToDirectory: files at a time; 0 for one per core
};

// Wrong usage; what() says what is wrong, in a few words.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the arguments that follow the program name. Options take their
// value from the next argument (taken as it is, even when it starts with
// "-") or after "="; "--" ends the options.
// Throws UsageError.
Options parseArguments(std::span<const std::string> args);

std::string usageText();
std::string helpText();
std::string versionText();

// Buffers reused from one file to the next; one per thread. Streaming a
// file allocates nothing large beyond these.
class StreamBuffers {
 public:
  StreamBuffers();
  // With a band buffer of `bandBytes` rather than the usual size (tests
  // use a few rows to take cell rows in pieces).
  explicit StreamBuffers(std::size_t bandBytes);
  ~StreamBuffers();
  StreamBuffers(const StreamBuffers&) = delete;
  StreamBuffers& operator=(const StreamBuffers&) = delete;

  // The band buffer, at least `bytes` long; allocated once and kept, grown
  // only for rows wider than any before.
  std::span<std::uint8_t> band(std::size_t bytes);

 private:
  std::size_t bandBytes_;
  std::vector<std::uint8_t> band_;
};

// One file, as the window does it: loads `input` (the displayed picture,
// and a copy of it the reference), runs the transform in `mode` with
// `fields` unless `mode` is nullopt, and saves the displayed picture to
// `output`. The input is opened once. Uncompressed 24- and 32-bit pictures
// whose cells fall in bands are streamed through `buffers`; every other
// file goes through whole pictures. Both give the same file.
// Throws what the commands throw; `output` is then untouched.
void convertFile(const std::string& input, const std::string& output, std::optional<StripeMode> mode,
                 const FieldTexts& fields, StreamBuffers& buffers);

// The whole-picture path alone: the picture pair commands themselves, on a
// file already open.
void convertWholePicture(const InputFile& input, const std::string& output, std::optional<StripeMode> mode,
                         const FieldTexts& fields);

// What the streaming path did with a file.
enum class Streaming : std::uint8_t {
  Done,           // the output is written
  NotStreamable,  // nothing written: the whole-picture path is the one for it
};

// The streaming path alone. Declines, having written nothing, a file it does
// not stream: not a regular file, not a BMP file the reader accepts (the
// whole-picture path then gives the reader's error, or another reader takes
// it), not uncompressed 24 or 32 bits, or cells that do not fall in bands.
// Throws what the transform and the save throw.
Streaming convertStreaming(const InputFile& input, const std::string& output, StripeMode mode,
                           const FieldTexts& fields, StreamBuffers& buffers);

// --output-dir: converts every input into `options.outputDir` on
// options.jobs worker threads (one per core when 0), reporting each failure
// on `err` after the input's name,
// with a progress line when `showProgress`. Returns the exit status.
int convertToDirectory(const Options& options, std::FILE* err, bool showProgress);

// The text printed for an error that ended a command: the error box's
// text for the tool's own errors, a plain description for anything else.
std::string errorText(const std::exception& error);

// The whole tool; returns the exit status (0 done, 1 failed, 2 wrong usage).
int run(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace strivane::cli

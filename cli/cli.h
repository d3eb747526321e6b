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

#include "render/stripes.h"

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

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// One file, as the window does it: loads `input` (the displayed picture,
// and a copy of it the reference), runs the transform in `mode` with
// `fields` unless `mode` is nullopt, and saves the displayed picture to
// `output`. Uncompressed 24- and 32-bit pictures whose cells fall in
// bands are streamed through `buffers`; every other file goes through
// whole pictures. Both give the same file.
// Throws what the commands throw; `output` is then untouched.
void convertFile(const std::string& input, const std::string& output, std::optional<StripeMode> mode,
                 const FieldTexts& fields, StreamBuffers& buffers);

// The whole-picture path alone: the picture pair commands themselves.
void convertWholePicture(const std::string& input, const std::string& output,
                         std::optional<StripeMode> mode, const FieldTexts& fields);

// The streaming path alone. Returns false, having written nothing, when
// `input` is not a file it streams (then convertWholePicture() does the
// work, and raises whatever error loading the file gives).
bool convertStreaming(const std::string& input, const std::string& output, StripeMode mode,
                      const FieldTexts& fields, StreamBuffers& buffers);

// --output-dir: converts every input into `options.outputDir` on two
// worker threads, reporting each failure on `err` after the input's name,
// with a progress line when `showProgress`. Returns the exit status.
int convertToDirectory(const Options& options, std::FILE* err, bool showProgress);

// The text printed for an error that ended a command: the error box's
// text for the tool's own errors, a plain description for anything else.
std::string errorText(const std::exception& error);

// The whole tool; returns the exit status (0 done, 1 failed, 2 wrong usage).
int run(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace strivane::cli

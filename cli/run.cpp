#include <unistd.h>

#include <new>
#include <string>

#include "cli/cli.h"
#include "errors/errors.h"

namespace strivane::cli {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int run(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  Options options;
  try {
    options = parseArguments(args);
  } catch (const UsageError& error) {
    print(err, std::string("strivane-cli: ") + error.what() + "\n" + usageText());
    return kExitUsage;
  }

  switch (options.action) {
    case Options::Action::Help:
      print(out, helpText());
      return 0;
    case Options::Action::Version:
      print(out, versionText());
      return 0;
    case Options::Action::ConvertToDirectory:
      return convertToDirectory(options, err, isatty(fileno(err)) == 1);
    case Options::Action::Convert:
      break;
  }
  try {
    StreamBuffers buffers;
    convertFile(options.inputs[0], options.output, options.mode, options.fields, buffers, options.style);
  } catch (const std::exception& error) {
    print(err, errorText(error) + "\n");
    return kExitFailed;
  }
  return 0;
}

}  // namespace strivane::cli

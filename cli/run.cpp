#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string>

#include "cli/cli.h"
#include "errors/errors.h"

namespace strivane::cli {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Writes `text` and flushes; false when the stream did not take all of it.
bool print(std::FILE* stream, const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written && std::ferror(stream) == 0;
}

// --help and --version: their text is the whole result, so failing to
// write it is a failure.
int printResult(std::FILE* out, std::FILE* err, const std::string& text) {
  errno = 0;
  if (print(out, text)) return 0;
  const int error = errno;
  std::string why = "strivane-cli: cannot write to standard output";
  if (error != 0) why += ": " + systemErrorText(error);
  print(err, oneLine(why) + "\n");
  return kExitFailed;
}

}  // namespace

std::string oneLine(std::string text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF: one space
    flat += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
  }
  return flat;
}

std::string errorText(const std::exception& error) {
  std::string text = oneLine(strivane::errorText(error));
  const auto* codecError = dynamic_cast<const codecs::ECodecError*>(&error);
  if ((codecError != nullptr && codecError->failure() == codecs::CodecFailure::OverBudget) ||
      dynamic_cast<const EMemoryBudget*>(&error) != nullptr) {
    // Inside the sentence's full stop, where the error text ends with one.
    const bool stop = !text.empty() && text.back() == '.';
    text.insert(text.size() - (stop ? 1 : 0), " (--max-memory raises it)");
  }
  return text;
}

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: this one, the lower ones being open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void printSaveWarning(std::FILE* err, const std::string& warning) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  print(err, "strivane-cli: warning: " + oneLine(warning) + "\n");
}

int run(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  Options options;
  try {
    options = parseArguments(args);
  } catch (const UsageError& error) {
    print(err, std::string("strivane-cli: ") + error.what() + "\n" + usageText());
    return kExitUsage;
  }

  // Frames left out of an output that holds one are told, as a save's
  // warnings are.
  options.output.warn = [err](const std::string& warning) { printSaveWarning(err, warning); };
  switch (options.action) {
    case Options::Action::Help:
      return printResult(out, err, helpText());
    case Options::Action::Version:
      return printResult(out, err, versionText());
    case Options::Action::ConvertToDirectory:
      return convertToDirectory(options, err, isatty(fileno(err)) == 1);
    case Options::Action::Convert:
      break;
  }
  try {
    if (options.raw) {
      convertRawFrames(options.inputs[0], options.outputFile, *options.raw, options.mode, options.fields, options.style,
                       options.limits);
    } else {
      StreamBuffers buffers;
      convertFile(options.inputs[0], options.outputFile, options.mode, options.fields, buffers, options.style,
                  options.output, options.limits);
    }
  } catch (const std::exception& error) {
    print(err, errorText(error) + "\n");
    return kExitFailed;
  }
  return 0;
}

}  // namespace strivane::cli

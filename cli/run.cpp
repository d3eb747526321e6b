/*
 * Runs one command line from parsed arguments to an exit code. run() parses the arguments,
 * silences or prints the field warnings, then either prints a text, hands a directory conversion
 * on, or converts a single input itself. Failures of that single conversion become one line of
 * text through describeFailure(), which also has a form for batches. Warnings share one
 * process-wide flag and one lock, so run() sets the flag before it starts any conversion.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <string>

#include "cli/cli.h"
#include "errors/errors.h"

namespace strivane::cli {
namespace {

// --quiet: set once, before any worker starts.
std::atomic<bool> warningsSilenced{false};

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Writes `text` and flushes; false when the stream did not take all of it.
bool print(std::FILE* stream, const std::string& text) {
  // The result is kept rather than returned at once, so the stream is flushed even after a short
  // write.
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written && std::ferror(stream) == 0;
}

// --help and --version: their text is the whole result, so failing to
// write it is a failure.
int printResult(std::FILE* out, std::FILE* err, const std::string& text) {
  // Cleared so that a value left by an earlier call is not reported as the cause; 0 afterwards
  // means no cause is known.
  errno = 0;
  if (print(out, text)) return 0;
  // Saved at once, since building the message below may change errno.
  const int error = errno;
  std::string why = kProgram + translated("cannot write to standard output");
  if (error != 0) why += ": " + systemErrorText(error);
  print(err, oneLine(why) + "\n");
  return kExitFailed;
}

}  // namespace

// Each line break becomes one space: "a\r\nb" gives "a b", while "a\n\nb" keeps two spaces. A CR
// at the very end also becomes a space.
std::string oneLine(std::string text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF: one space
    flat += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
  }
  return flat;
}

std::string describeFailure(const std::exception& error, const FileNames& files) {
  std::string subject;
  std::string text;
  // A subject the exception carries itself wins; its type picks the input or output name only when
  // it carries neither a field nor a file.
  if (const auto* own = dynamic_cast<const Exception*>(&error)) {
    text = own->userText();
    const Subject& named = own->subject();
    if (named.kind == Subject::Kind::Field) {
      subject = "--" + named.name;
    } else if (named.kind == Subject::Kind::File) {
      subject = escapedName(named.name);
    } else if (dynamic_cast<const EFOpenError*>(&error) != nullptr ||
               dynamic_cast<const EReadError*>(&error) != nullptr) {
      subject = escapedName(files.input);
    } else if (dynamic_cast<const EFCreateError*>(&error) != nullptr) {
      subject = escapedName(files.output);
    } else if (dynamic_cast<const EWriteError*>(&error) != nullptr) {
      // The file and the format being written: "out.png: PNG".
      subject = escapedName(files.output);
      if (files.format) subject += ": " + std::string(codecs::formatName(*files.format));
    }
  } else if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    text = EOutOfMemory().userText();
  } else {
    text = error.what();
  }
  // Tested apart from the chain above, because the hint is added to whatever text was chosen
  // there.
  const auto* codecError = dynamic_cast<const codecs::ECodecError*>(&error);
  if ((codecError != nullptr && codecError->failure() == codecs::CodecFailure::OverBudget) ||
      dynamic_cast<const EMemoryBudget*>(&error) != nullptr) {
    text += translated(" (--max-memory raises it)");
  }
  // A batch names the input first, unless the failure names it already.
  if (files.batch && subject != escapedName(files.input)) {
    // With input a.bmp and subject "out.png: PNG" this gives "a.bmp: out.png: PNG".
    subject = subject.empty() ? escapedName(files.input) : escapedName(files.input) + ": " + subject;
  }
  return oneLine(kProgram + (subject.empty() ? std::string() : subject + ": ") + text);
}

// Fills closed descriptors 0 to 2, which a file opened later would otherwise receive, and output
// meant for a standard stream would land in it. Call it before opening anything else.
void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: this one, the lower ones being open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void printSaveWarning(std::FILE* err, const std::string& warning) {
  if (warningsSilenced) return;
  static std::mutex mutex;
  // Keeps the write, flush and error check of one warning together when several threads warn.
  const std::lock_guard lock(mutex);
  print(err, kProgram + translated("warning: ") + oneLine(warning) + "\n");
}


int run(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  Options options;
  try {
    options = parseArguments(args);
  } catch (const UsageError& error) {
    print(err, kProgram + error.what() + "\n" + usageText());
    return kExitUsage;
  }

  warningsSilenced = options.quiet;
  if (options.mode && !options.quiet &&
      (options.action == Options::Action::Convert || options.action == Options::Action::ConvertToDirectory)) {
    for (const FieldWarning& warning : fieldWarnings(options.fields)) {
      printSaveWarning(err, fieldWarningText(warning, [](std::string_view field) { return "--" + std::string(field); }));
    }
  }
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
    // The batch flag is false here, so the input is named only when the failure concerns it.
    print(err, describeFailure(error, {options.inputs[0], options.outputFile, false, options.output.format}) + "\n");
    return kExitFailed;
  }
  return 0;
}

}  // namespace strivane::cli

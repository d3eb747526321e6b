// --output-dir: many files, each on its own, on worker threads.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "errors/errors.h"

namespace strivane::cli {
namespace {

// Redrawn four times a second: often enough to look alive, seldom enough
// to cost nothing.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

using Clock = std::chrono::steady_clock;

std::string minutesAndSeconds(Clock::duration duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// Everything the workers and the progress line share.
class Batch {
 public:
  Batch(const Options& options, std::FILE* err, bool showProgress)
      : options_(options), err_(err), showProgress_(showProgress), start_(Clock::now()) {}

  // Files are independent, so each worker takes the next one: as many
  // workers as asked for, or as there are cores.
  int run() {
    std::size_t wanted = options_.jobs;
    if (wanted == 0) wanted = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(wanted, options_.inputs.size());
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back([this] { work(); });
    if (showProgress_) {
      std::unique_lock lock(mutex_);
      while (done_ < options_.inputs.size()) {
        drawProgress();
        changed_.wait_for(lock, kProgressInterval);
      }
      eraseProgress();
    }
    workers.clear();  // joins them
    if (failed_ > 0 || showProgress_) {
      const std::string summary =
          kProgram + fillIn(translated("{1} written, {2} failed"),
                            {std::to_string(done_ - failed_), std::to_string(failed_)}) + "\n";
      std::fwrite(summary.data(), 1, summary.size(), err_);
      std::fflush(err_);
    }
    return failed_ > 0 ? kExitFailed : 0;
  }

 private:
  // Runs on a worker thread: nothing may escape it, or the process ends.
  void work() noexcept {
    StreamBuffers buffers;
    for (std::size_t i = next_++; i < options_.inputs.size(); i = next_++) {
      const std::string& input = options_.inputs[i];
      std::string failure;
      const std::string output = outputFileFor(options_, input);
      try {
        convertFile(input, output, options_.mode, options_.fields, buffers, options_.style, options_.output,
                    options_.limits);
      } catch (const std::exception& error) {
        failure = describe(error, {input, output, true,
                                   options_.output.format ? options_.output.format : codecs::formatToWrite(output)});
      } catch (...) {
        failure = kProgram + escapedName(input) + ": " + translated("unknown error");
      }
      std::lock_guard lock(mutex_);
      ++done_;
      if (!failure.empty()) {
        eraseProgress();
        report(failure);
        ++failed_;
      } else if (options_.progress && !showProgress_) {
        report(kProgram + "[" + std::to_string(done_) + "/" + std::to_string(options_.inputs.size()) + "] " +
               fillIn(translated("written {1}"), {escapedName(output)}));
      }
      changed_.notify_all();
    }
  }

  static std::string describe(const std::exception& error, const FileNames& files) noexcept {
    try {
      return describeFailure(error, files);
    } catch (...) {
      return "strivane-cli: out of memory";  // too little memory even for the text
    }
  }

  // One line on the error stream.
  void report(const std::string& failure) noexcept {
    std::fwrite(failure.data(), 1, failure.size(), err_);
    std::fputc('\n', err_);
    std::fflush(err_);
  }

  // "3/10 files, 0:04 elapsed, about 0:09 left", redrawn in place.
  void drawProgress() {
    const std::size_t total = options_.inputs.size();
    const Clock::duration elapsed = Clock::now() - start_;
    std::string line = "\r\033[K" + fillIn(translated("{1}/{2} files, {3} elapsed"),
                                            {std::to_string(done_), std::to_string(total), minutesAndSeconds(elapsed)});
    if (done_ > 0) {
      line += fillIn(translated(", about {1} left"),
                     {minutesAndSeconds(elapsed * static_cast<long>(total - done_) / static_cast<long>(done_))});
    }
    std::fwrite(line.data(), 1, line.size(), err_);
    std::fflush(err_);
    progressShown_ = true;
  }

  void eraseProgress() {
    if (!progressShown_) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    progressShown_ = false;
  }

  const Options& options_;
  std::FILE* err_;
  const bool showProgress_;
  const Clock::time_point start_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;  // guards what follows and the error stream
  std::condition_variable changed_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  bool progressShown_ = false;
};

// What would make the batch lose a file, each on a line of its own: two
// inputs written to one output file (one file name, or one once --format
// has replaced the extensions), and, unless --in-place allows it, an output
// that is one of the inputs (the same name, or the same file by another).
std::vector<std::string> overwrites(const Options& options) {
  namespace fs = std::filesystem;
  std::vector<std::string> problems;
  std::map<std::string, std::vector<const std::string*>> writers;
  for (const std::string& input : options.inputs) writers[outputFileFor(options, input)].push_back(&input);
  for (const auto& [output, inputs] : writers) {
    if (inputs.size() < 2) continue;
    std::string names;
    for (const std::string* input : inputs) names += (names.empty() ? "" : ", ") + escapedName(*input);
    problems.push_back(fillIn(translated("{1} would all be written to {2}"), {names, escapedName(output)}));
  }
  if (options.inPlace) return problems;
  // Each input as a file (device and inode) and as a name.
  std::map<std::pair<dev_t, ino_t>, const std::string*> files;
  std::map<std::string, const std::string*> names;
  std::error_code ignored;
  for (const std::string& input : options.inputs) {
    struct stat status {};
    if (::stat(input.c_str(), &status) == 0) files.emplace(std::pair(status.st_dev, status.st_ino), &input);
    names.emplace(fs::weakly_canonical(fs::absolute(input, ignored), ignored).string(), &input);
  }
  for (const auto& [output, inputs] : writers) {
    const std::string* overwritten = nullptr;
    struct stat status {};
    if (::stat(output.c_str(), &status) == 0) {
      if (const auto file = files.find(std::pair(status.st_dev, status.st_ino)); file != files.end()) {
        overwritten = file->second;
      }
    }
    if (overwritten == nullptr) {
      const auto name = names.find(fs::weakly_canonical(fs::absolute(output, ignored), ignored).string());
      if (name != names.end()) overwritten = name->second;
    }
    if (overwritten != nullptr) {
      problems.push_back(fillIn(translated("{1} would be written over by {2} (--in-place allows it)"),
                                {escapedName(*overwritten), escapedName(output)}));
    }
  }
  return problems;
}

void printUsageError(std::FILE* err, std::span<const std::string> problems) {
  std::string text;
  for (const std::string& problem : problems) text += kProgram + problem + "\n";
  text += usageText();
  std::fwrite(text.data(), 1, text.size(), err);
  std::fflush(err);
}

}  // namespace

int convertToDirectory(const Options& options, std::FILE* err, bool showProgress) {
  struct stat status {};
  if (stat(options.outputDir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    const std::string problem =
        fillIn(translated("--output-dir {1} is not an existing directory"), {escapedName(options.outputDir)});
    printUsageError(err, std::span(&problem, 1));
    return kExitUsage;
  }
  if (const std::vector<std::string> problems = overwrites(options); !problems.empty()) {
    printUsageError(err, problems);
    return kExitUsage;
  }
  return Batch(options, err, showProgress).run();
}

}  // namespace strivane::cli

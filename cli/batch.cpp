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
    return failed_ > 0 ? kExitFailed : 0;
  }

 private:
  // Runs on a worker thread: nothing may escape it, or the process ends.
  void work() noexcept {
    StreamBuffers buffers;
    for (std::size_t i = next_++; i < options_.inputs.size(); i = next_++) {
      const std::string& input = options_.inputs[i];
      std::string failure;
      try {
        convertFile(input, outputFileFor(options_, input), options_.mode, options_.fields, buffers, options_.style,
                    options_.output, options_.limits);
      } catch (const std::exception& error) {
        failure = describe(error);
      } catch (...) {
        failure = "unknown error";
      }
      std::lock_guard lock(mutex_);
      if (!failure.empty()) {
        eraseProgress();
        report(input, failure);
        ++failed_;
      }
      ++done_;
      changed_.notify_all();
    }
  }

  static std::string describe(const std::exception& error) noexcept {
    try {
      return errorText(error);
    } catch (...) {
      return "メモリが足りません.";  // too little memory even for the text
    }
  }

  // One line on the error stream: "INPUT: what failed", the name once
  // where the failure starts with it already.
  // A name with a line break in it is put on the line as well.
  void report(const std::string& input, const std::string& failure) noexcept {
    std::string name = input;
    try {
      name = oneLine(input);
    } catch (...) {
      // Too little memory for a copy: the name as it is.
    }
    const bool named = failure.size() > name.size() && failure.compare(0, name.size(), name) == 0 &&
                       failure.compare(name.size(), kSeparator.size(), kSeparator) == 0;
    const std::string* const parts[] = {&name, &kSeparator, &failure, &kLineEnd};
    for (const std::string* part : std::span(parts).subspan(named ? 2 : 0)) {
      std::fwrite(part->data(), 1, part->size(), err_);
    }
    std::fflush(err_);
  }

  inline static const std::string kSeparator = ": ";
  inline static const std::string kLineEnd = "\n";

  // "3/10 files, 0:04 elapsed, about 0:09 left", redrawn in place.
  void drawProgress() {
    const std::size_t total = options_.inputs.size();
    const Clock::duration elapsed = Clock::now() - start_;
    std::string line = "\r\033[K" + std::to_string(done_) + "/" + std::to_string(total) + " files, " +
                       minutesAndSeconds(elapsed) + " elapsed";
    if (done_ > 0) {
      line += ", about " + minutesAndSeconds(elapsed * static_cast<long>(total - done_) / static_cast<long>(done_)) +
              " left";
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

// Two inputs written to one output file (one file name, or one once
// --format has replaced the extensions) would be written one over the other.
std::string sharedOutput(const Options& options) {
  std::map<std::string, const std::string*> seen;
  for (const std::string& input : options.inputs) {
    const auto [at, inserted] = seen.emplace(outputFileFor(options, input), &input);
    if (!inserted) return *at->second + " and " + input;
  }
  return {};
}

void printUsageError(std::FILE* err, const std::string& problem) {
  const std::string text = "strivane-cli: " + problem + "\n" + usageText();
  std::fwrite(text.data(), 1, text.size(), err);
  std::fflush(err);
}

}  // namespace

int convertToDirectory(const Options& options, std::FILE* err, bool showProgress) {
  struct stat status {};
  if (stat(options.outputDir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    printUsageError(err, "--output-dir " + options.outputDir + " is not an existing directory");
    return kExitUsage;
  }
  if (const std::string clash = sharedOutput(options); !clash.empty()) {
    printUsageError(err, clash + " would be written to the same file");
    return kExitUsage;
  }
  return Batch(options, err, showProgress).run();
}

}  // namespace strivane::cli

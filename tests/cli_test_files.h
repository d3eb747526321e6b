// Helpers shared by the command-line tool's tests: running the real
// executable, beside the file, BMP and picture helpers they all use.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/bmp_files.h"
#include "tests/test_files.h"
#include "tests/test_pictures.h"

namespace strivane::clitest {

// Every test of the tool reads and writes files and lays out BMP files.
using test::Bytes;
using test::BmpHeader;
using test::bmpFile;
using test::bmpOf;
using test::palettedHeader;
using test::pixelArrayOf;
using test::randomPicture;
using test::readFile;
using test::rowStride;
using test::Rows;
using test::ScratchDirectory;
using test::writeFile;

// What a run of strivane-cli gave.
struct RunResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  int signal = 0;   // the signal that ended it, 0 when it exited
  long peakKiB = 0;  // the most memory it held at once (its largest resident set)
  std::string out;
  std::string err;
};

// How a run is set up beyond its arguments.
struct RunSetup {
  std::string input = "/dev/null";  // opened as standard input
  std::string output;               // opened as standard output instead of capturing it
  std::vector<int> closed;          // of descriptors 0, 1, 2: closed instead
  // A terminal's device: the run leads a session of its own with it as its
  // controlling terminal and standard error, which is then not captured.
  std::string terminal;
  std::vector<std::string> environment;  // NAME=value, in place of any inherited NAME
  // Run as this user, group and supplementary groups (the tests then run
  // as root).
  std::optional<uid_t> user;
  gid_t group = 0;
  std::vector<gid_t> groups;
  std::optional<rlim_t> fileSizeLimit;     // RLIMIT_FSIZE
  std::optional<rlim_t> addressSpaceLimit;  // RLIMIT_AS
};

// A run of the real executable in the C locale, with standard output and
// error captured unless `setup` says otherwise; no core dumps.
class CliRun {
 public:
  CliRun(const std::vector<std::string>& args, const RunSetup& setup = {});
  ~CliRun();  // kills and reaps a run not waited for
  CliRun(const CliRun&) = delete;
  CliRun& operator=(const CliRun&) = delete;
  pid_t pid() const { return pid_; }
  // Waits for the end of the run.
  RunResult wait();

 private:
  ScratchDirectory capture_;
  pid_t pid_ = -1;
};

// Runs the real executable with `args` and waits for it.
RunResult runCli(const std::vector<std::string>& args, const RunSetup& setup = {});

}  // namespace strivane::clitest

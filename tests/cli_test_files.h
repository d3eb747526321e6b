// Helpers shared by the command-line tool's tests: BMP files laid out byte
// by byte and running the real executable, beside the file and picture
// helpers they all use.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "tests/test_files.h"
#include "tests/test_pictures.h"

namespace strivane::clitest {

// Every test of the tool reads and writes files and makes pictures.
using test::Bytes;
using test::randomPicture;
using test::readFile;
using test::Rows;
using test::ScratchDirectory;
using test::writeFile;

// The header fields of a BMP file, as written into the file.
struct BmpHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: top row first
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
  std::uint32_t infoSize = 40;  // 40, 108 or 124
  std::int32_t xPelsPerMeter = 2834;
  std::int32_t yPelsPerMeter = 2834;
  std::uint32_t coloursUsed = 0;
  std::uint32_t coloursImportant = 0;
  std::vector<std::uint32_t> masks;       // written after a 40-byte info header
  std::vector<Colour> colourTable;        // written as blue, green, red, 0
  std::uint32_t bytesBeforePixels = 0;    // unused bytes between the table and the pixels
};

// The header of an 8-bit file of `width` x `height` with colour table `table`.
BmpHeader palettedHeader(std::int32_t width, std::int32_t height, std::vector<Colour> table);

// Bytes in one stored row of `width` pixels.
std::size_t rowStride(std::int32_t width, int bitsPerPixel);

// A whole BMP file: the file header (bfSize and biSizeImage from the full
// pixel array), the info header, masks, colour table, then `pixelArray`
// as given (shorter or longer than announced if the caller wishes).
Bytes bmpFile(const BmpHeader& header, const Bytes& pixelArray);

// The stored rows of `rows` at 24 or 32 bits (fourth byte and filler zero)
// in the header's row order.
Bytes pixelArrayOf(const Rows& rows, int bitsPerPixel, bool topDown);

// A 24- or 32-bit file of `rows` (top row first).
Bytes bmpOf(const Rows& rows, int bitsPerPixel = 24, bool topDown = false, std::uint32_t coloursImportant = 0);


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

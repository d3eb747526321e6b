// Helpers shared by the command-line tool's tests: BMP files laid out byte
// by byte, a scratch directory, and running the real executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace strivane::clitest {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::vector<Colour>>;  // top row first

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

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

// A fresh directory, removed with everything in it at the end.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What a run of strivane-cli gave.
struct RunResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs the real executable with `args`, in the C locale, standard input
// empty and standard output and error captured.
RunResult runCli(const std::vector<std::string>& args);

}  // namespace strivane::clitest

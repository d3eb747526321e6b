// The column sums of the cell-row painter: every byte of a reference row
// added to its column's sum, in 16-bit sums (or 32-bit ones of linear
// light), sixteen rows a pass. The plain bodies of those kernels, and the
// sums of rows of linear light in 4-byte pixels; the vector bodies are in
// column_sums_{sse2,avx2,avx512}.cpp.
#include <algorithm>

#include "render/cell_kernels.h"
#include "render/kernels.h"

namespace strivane::detail {
namespace {

#include "render/column_sums_body.inc"

// One pass of at most kRowsPerPass rows: each run of columns is summed over
// every row in registers and stored once.
void addPass(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
             std::size_t end, bool first) {
  for (std::size_t i = begin; i < end; ++i) {
    std::uint16_t sum = first ? 0 : sums[i];
    for (std::size_t r = 0; r < rowCount; ++r) sum = static_cast<std::uint16_t>(sum + rows[r][i]);
    sums[i] = sum;
  }
}

}  // namespace

void addRowPlain(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first) {
  addRowBody(sums, pixels, width, bytesPerPixel, first);
}

// A pass's bound on its rows lets the compiler unroll the loop over them.
void addRowsPlain(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                  std::size_t end, bool first) {
  for (std::size_t done = 0; done < rowCount; done += kRowsPerPass) {
    addPass(sums, rows + done, std::min(kRowsPerPass, rowCount - done), begin, end, first && done == 0);
  }
}

// Each lookup is its own load, so the work goes a block of columns at a
// time, every row over it in turn: the block's sums stay in the first-level
// cache and each row is read in order. (Vector gathers are slower than
// these loads on the machines this runs on: 1.45x the time, measured in
// the transform.)
void addLinearBytesPlain(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount,
                         std::size_t begin, std::size_t end, bool first, const std::uint16_t* toLinear) {
  constexpr std::size_t kBlock = 1024;
  for (std::size_t blockBegin = begin; blockBegin < end; blockBegin += kBlock) {
    const std::size_t blockEnd = std::min(end, blockBegin + kBlock);
    std::uint32_t* const block = sums + blockBegin;
    std::size_t r = 0;
    if (first) {
      const std::uint8_t* row = rows[0] + blockBegin;
      for (std::size_t i = 0; i < blockEnd - blockBegin; ++i) block[i] = toLinear[row[i]];
      r = 1;
    }
    // Four rows at a time: one load and store of a sum for four lookups.
    for (; r + 4 <= rowCount; r += 4) {
      const std::uint8_t* a = rows[r] + blockBegin;
      const std::uint8_t* b = rows[r + 1] + blockBegin;
      const std::uint8_t* c = rows[r + 2] + blockBegin;
      const std::uint8_t* d = rows[r + 3] + blockBegin;
      for (std::size_t i = 0; i < blockEnd - blockBegin; ++i) {
        block[i] += std::uint32_t{toLinear[a[i]]} + toLinear[b[i]] + toLinear[c[i]] + toLinear[d[i]];
      }
    }
    for (; r < rowCount; ++r) {
      const std::uint8_t* row = rows[r] + blockBegin;
      for (std::size_t i = 0; i < blockEnd - blockBegin; ++i) block[i] += toLinear[row[i]];
    }
  }
}

void addLinearRows(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t width,
                   int bytesPerPixel, bool first) {
  const std::uint16_t* toLinear = linearTable().data();
  if (bytesPerPixel == kBgrPixelBytes) {
    kernels().addLinearBytes(sums, rows, rowCount, 0, kChannels * width, first, toLinear);
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
      std::uint32_t sum = first ? 0 : sums[kChannels * x + ch];
      for (std::size_t r = 0; r < rowCount; ++r) sum += toLinear[rows[r][x * bytesPerPixel + ch]];
      sums[kChannels * x + ch] = sum;
    }
  }
}

}  // namespace strivane::detail

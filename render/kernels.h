// Inside the engine only: its kernels, the loops over every byte of every
// row, and the one table that chooses their bodies.
//
// Each kernel has a plain C++ body, which every processor compiles, and on
// x86-64 bodies for some of the levels of SimdLevel (render.h): SSE2 (with
// SSSE3 where the processor has it), AVX2 and AVX-512BW. Each of those
// lives in a file of its own, one per kernel family and instruction set
// (column_sums_avx2.cpp, column_sums_avx512.cpp, ...), compiled with that
// instruction set's flags and only for x86-64 (render/CMakeLists.txt, which
// then defines STRIVANE_X86_KERNELS). kernels() fills the table once, at
// first use, from simdLevel(): each entry is the body of the highest level
// in use that has one, the plain body where none has. Every body gives the
// same bytes.
//
// A file compiled with an instruction set's flags must emit no code that
// another file may share: an inline function or a template of a header
// (std::min, a helper of the engine) used there may be emitted as a weak
// symbol built for that instruction set, and the linker may keep that copy
// for the whole program, which then fails on a processor without it. So
// those files hold only intrinsics and plain loops in an anonymous
// namespace and the one exported entry point of each kernel; they include
// only headers of declarations and constants (the intrinsics', this one,
// bgr.h) and the bodies written once for several instruction
// sets (*.inc), which they include inside their anonymous namespace so that
// each compiles a copy of its own. They leave the columns their registers
// do not fill to the plain bodies declared here, by calling them. The test
// kernel_objects (tests/checks/kernel_objects.cmake) checks their objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/bgr.h"

namespace strivane::detail {

// Rows summed in one pass over the columns. Each pass reads this many rows
// side by side: few enough for the processor to fetch each one ahead in
// order (a pass over all 257 rows of a tall cell took 3x the time of
// reading them), and the sums it loads and stores between passes stay in
// the first-level cache.
inline constexpr std::size_t kRowsPerPass = 16;

// The kernels. Rows of pixels are blue, green, red bytes; sums are 16 bits
// wide (at most kMaxRowsInNarrowSums rows of 255, cell_kernels.h) unless
// said otherwise, blue, green, red a pixel.
struct Kernels {
  // Adds one row of `width` pixels of `bytesPerPixel` bytes (3 or 4) to
  // `sums`, or sets them to it when `first`.
  void (*addRow)(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first);
  // Adds bytes [begin, end) of each of `rows` (3-byte pixels, at most
  // kRowsPerPass rows) to `sums`, or sets them to the rows' sum when
  // `first`.
  void (*addRows)(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                  std::size_t end, bool first);
  // Adds toLinear[v] of every byte v in [begin, end) of each of `rows`
  // (3-byte pixels, any number of rows whose sums fit) to the 32-bit
  // `sums`, or sets them to the rows' sum when `first`.
  void (*addLinearBytes)(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount,
                         std::size_t begin, std::size_t end, bool first, const std::uint16_t* toLinear);
};

// The table for the level in use.
const Kernels& kernels();

// The bodies. The plain ones, which every processor compiles:
void addRowPlain(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first);
void addRowsPlain(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                  std::size_t end, bool first);
void addLinearBytesPlain(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount,
                         std::size_t begin, std::size_t end, bool first, const std::uint16_t* toLinear);

#if defined(STRIVANE_X86_KERNELS)
// SSE2 (*_sse2.cpp):
void addRowsSse2(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                 std::size_t end, bool first);
// AVX2 (*_avx2.cpp):
void addRowAvx2(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first);
void addRowsAvx2(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                 std::size_t end, bool first);
// AVX-512BW (*_avx512.cpp):
void addLinearBytesAvx512(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount,
                          std::size_t begin, std::size_t end, bool first, const std::uint16_t* toLinear);
#endif

}  // namespace strivane::detail

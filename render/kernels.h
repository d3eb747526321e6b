// Inside the engine only: the kernels, the loops over every byte of every
// row, and the one table that picks their bodies.
//
// Each kernel has a plain C++ body, which every processor compiles; on
// x86-64 some also have bodies for SSE2 (with SSSE3 where the processor has
// it), AVX2 or AVX-512BW, in a file per kernel family and instruction set
// (*_sse2.cpp, *_ssse3.cpp, *_avx2.cpp, *_avx512.cpp) compiled with that
// set's flags, for x86-64 only (render/CMakeLists.txt, which then defines
// STRIVANE_X86_KERNELS). kernels() fills the table at first use from
// simdLevel(): each entry is the body of the highest level in use that has
// one, else the plain body. Every body gives the same bytes.
//
// Those files hold only intrinsics and plain loops in an anonymous
// namespace and one exported entry point per kernel, and include only
// headers of declarations (and the *.inc bodies shared by several sets,
// inside that namespace): an inline function or template used there
// (std::min, a header's helper) may be emitted as a weak symbol built for
// that set, which the linker may keep for the whole program. They leave
// the columns their registers do not fill to the plain bodies declared
// here. The kernel_objects test checks their object files.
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

// How far ahead of its decoding a row is fetched: the rows are read once,
// from memory, and the hardware alone fetches too little ahead of them.
inline constexpr std::size_t kDecodeAhead = 512;

// A one-pixel cell: three 3-byte pixels in, three 3-byte stripes out.
inline constexpr std::int64_t kThinCellBytes = 3 * kBgrPixelBytes;

// The order of a cell's one-pixel stripes: red, green, blue (the window's
// modes), or blue, green, red (the same stripes on pixels stored red
// first, whose bytes the engine reads in place).
enum class ThinOrder : std::uint8_t { RedFirst, BlueFirst };

// For the vector bodies of thinCells: 0xFF where byte j of a row of cells
// is the first, middle or last stripe's average (j mod 9 is 2, 4, 6 red
// first; 0, 4, 8 blue first), and the base byte elsewhere in `base`, from
// byte j mod 9 on.
struct ThinMasks {
  static constexpr int kSize = 8 + 64;  // any phase, 64 bytes on
  std::uint8_t first[kSize], middle[kSize], last[kSize], base[kSize];
};
// The masks of a background byte of 0 or 255 (made once, kept for the run).
const ThinMasks& thinMasks(std::uint8_t base, ThinOrder order);

// One channel of 16-bit pixels as arithmetic: its level x = (v & mask) >>
// shift reads as round(x x 255 / max), which is (x x 255 + max / 2) / max,
// worked out as a 16-bit high multiplication and a shift.
struct ChannelArithmetic {
  std::uint16_t mask;
  std::uint16_t shift;
  std::uint16_t half;        // max / 2
  std::uint16_t multiplier;  // 0 for an empty mask: the level is 0
  std::uint16_t after;       // the shift after the high multiplication
};

// How a row decoder reads 16-bit values.
struct Values16 {
  const std::uint32_t* pixels;  // each value's blue, green, red (the low three bytes)
  // Blue, green and red as arithmetic that gives `pixels` for every value;
  // null when the pixels are read from the table alone.
  const ChannelArithmetic* channels;
};

// The kernels. Rows of pixels are blue, green, red bytes; sums are 16 bits
// wide (at most kMaxRowsInNarrowSums rows of 255, cell_kernels.h) unless
// said otherwise, blue, green, red a pixel.
struct Kernels {
  // Adds one row of `width` pixels of `bytesPerPixel` bytes (3 or 4) to
  // `sums`, or sets them to it when `first`.
  void (*addRow)(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first);
  // Adds bytes [begin, end) of each of `rows` (3-byte pixels, at most
  // kMaxRowsInNarrowSums rows, kRowsPerPass a pass) to `sums`, or sets them
  // to the rows' sum when `first`.
  void (*addRows)(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                  std::size_t end, bool first);
  // Adds toLinear[v] of every byte v in [begin, end) of each of `rows`
  // (3-byte pixels, any number of rows whose sums fit) to the 32-bit
  // `sums`, or sets them to the rows' sum when `first`.
  void (*addLinearBytes)(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount,
                         std::size_t begin, std::size_t end, bool first, const std::uint16_t* toLinear);
  // One-pixel stripes of the first `cells` 3-pixel cells of a row of
  // `inBytes` bytes into `out`, in a window's mode on a background byte of
  // `base`, in `order` (thin_cells.cpp says how).
  void (*thinCells)(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
                    std::uint8_t base, ThinOrder order);
  // A row of `width` pixels with each pixel repeated `scale` (2 or more)
  // times, into `out`, which has room for 16 bytes more than that.
  void (*widen)(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::int32_t scale);
  // A row of `width` 4-byte pixels (red or blue first, then alpha) as
  // blue, green, red bytes into `out`, when every alpha is 255; false
  // otherwise, `out` then written in part. `out` has room for the row.
  bool (*opaqueToBgr)(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, bool redFirst);
  // Copies `size` bytes into a canvas row with stores that skip the
  // caches; endStreaming() after the last copy of a thread makes them seen
  // by the others.
  void (*streamRow)(std::uint8_t* to, const std::uint8_t* from, std::size_t size);
  void (*endStreaming)();
  // A row of `width` 16-bit values, or of 8-bit indices into `colours`
  // (each colour's blue, green, red in the low three bytes), as blue,
  // green, red bytes.
  void (*decode16)(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, const Values16& values);
  void (*decode8)(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, const std::uint64_t* colours);
  // Sets columns [begin, end) of `sums` to the sums of `count` rows (at
  // most 257) of 16-bit values or 8-bit indices, as adding their decoded
  // bytes would.
  void (*sum16)(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
                std::uint16_t* sums, const Values16& values);
  void (*sum8)(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
               std::uint16_t* sums, const std::uint64_t* colours);
  // True when decode16 and sum16 work values out in registers from their
  // channels' arithmetic (the plain bodies read every value from the
  // table), and when sum8 looks colours up in registers: only then does
  // summing rows as they are decoded beat decoding them and adding bytes.
  bool values16InRegisters;
  bool colours8InRegisters;
};

// The table for the level in use.
const Kernels& kernels();

// True when the processor has SSSE3's byte shuffles (taken with the SSE2
// level).
bool processorHasSsse3();

// The bodies. The plain ones, which every processor compiles:
void addRowPlain(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first);
void addRowsPlain(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                  std::size_t end, bool first);
void addLinearBytesPlain(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount,
                         std::size_t begin, std::size_t end, bool first, const std::uint16_t* toLinear);
void thinCellsPlain(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
                    std::uint8_t base, ThinOrder order);
void widenPlain(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::int32_t scale);
bool opaqueToBgrPlain(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, bool redFirst);
void streamRowPlain(std::uint8_t* to, const std::uint8_t* from, std::size_t size);
void endStreamingPlain();
void decode16Plain(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, const Values16& values);
void decode8Plain(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, const std::uint64_t* colours);
void sum16Plain(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
                std::uint16_t* sums, const Values16& values);
void sum8Plain(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
               std::uint16_t* sums, const std::uint64_t* colours);

#if defined(STRIVANE_X86_KERNELS)
// SSE2 (*_sse2.cpp) and SSSE3 (*_ssse3.cpp):
void addRowsSse2(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                 std::size_t end, bool first);
void thinCellsSse2(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
                   std::uint8_t base, ThinOrder order);
void widenSsse3(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::int32_t scale);
bool opaqueToBgrSsse3(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, bool redFirst);
void streamRowSse2(std::uint8_t* to, const std::uint8_t* from, std::size_t size);
void endStreamingSse2();
// AVX2 (*_avx2.cpp):
void addRowAvx2(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first);
void addRowsAvx2(std::uint16_t* sums, const std::uint8_t* const* rows, std::size_t rowCount, std::size_t begin,
                 std::size_t end, bool first);
void thinCellsAvx2(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
                   std::uint8_t base, ThinOrder order);
void decode16Avx2(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, const Values16& values);
void sum16Avx2(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
               std::uint16_t* sums, const Values16& values);
// AVX-512BW (*_avx512.cpp):
void addLinearBytesAvx512(std::uint32_t* sums, const std::uint8_t* const* rows, std::size_t rowCount,
                          std::size_t begin, std::size_t end, bool first, const std::uint16_t* toLinear);
void thinCellsAvx512(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
                     std::uint8_t base, ThinOrder order);
void decode8Avx512(const std::uint8_t* in, std::int64_t width, std::uint8_t* out, const std::uint64_t* colours);
void sum8Avx512(const std::uint8_t* const* rows, std::size_t count, std::int64_t begin, std::int64_t end,
                std::uint16_t* sums, const std::uint64_t* colours);
#endif

}  // namespace strivane::detail

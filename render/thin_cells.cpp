// One-pixel stripes of 3-pixel cells in a window's mode: a cell's three
// averages straight from its nine bytes, without column sums. The plain
// body, and the masks the vector bodies (thin_cells_{sse2,avx2,avx512}.cpp)
// blend their averages with.
#include <cstring>
#include <initializer_list>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

// The byte of each stripe's average within a 9-byte cell: the first
// stripe's channel in the first pixel, the green of the middle one, the
// last stripe's channel in the last pixel.
struct ThinBytes {
  int first, middle, last;
};
constexpr ThinBytes thinBytes(ThinOrder order) {
  return order == ThinOrder::RedFirst ? ThinBytes{2, 4, 6} : ThinBytes{0, 4, 8};
}

ThinMasks makeThinMasks(std::uint8_t baseByte, ThinOrder order) {
  const ThinBytes bytes = thinBytes(order);
  ThinMasks masks;
  for (int j = 0; j < ThinMasks::kSize; ++j) {
    masks.first[j] = j % kThinCellBytes == bytes.first ? 0xFF : 0;
    masks.middle[j] = j % kThinCellBytes == bytes.middle ? 0xFF : 0;
    masks.last[j] = j % kThinCellBytes == bytes.last ? 0xFF : 0;
    masks.base[j] = masks.first[j] | masks.middle[j] | masks.last[j] ? 0 : baseByte;
  }
  return masks;
}

}  // namespace

const ThinMasks& thinMasks(std::uint8_t base, ThinOrder order) {
  static const ThinMasks masksOf[2][2] = {
      {makeThinMasks(0, ThinOrder::RedFirst), makeThinMasks(0, ThinOrder::BlueFirst)},
      {makeThinMasks(255, ThinOrder::RedFirst), makeThinMasks(255, ThinOrder::BlueFirst)}};
  return masksOf[base == 0 ? 0 : 1][order == ThinOrder::RedFirst ? 0 : 1];
}

// One-pixel stripes of cells of one row, in a window's mode: each cell is
// 9 bytes in and 9 bytes out. Red first, its stripes are base, base,
// R | base, G, base | B, base, base with R, G and B the rounded averages of
// the cell's three pixels: output byte j of the row is the base except
// where j mod 9 is 2, 4 or 6, and there it is the average of input bytes
// j, j + 3, j + 6 (the first stripe), j - 3, j, j + 3 (the middle one) or
// j - 6, j - 3, j (the last one). Blue first, the stripes are B, base,
// base | base, G, base | base, base, R: the same at 0, 4 and 8. A sum s of
// three bytes rounds to (s + 1) / 3 (a third never ties), which is
// (s + 1) x 21846 >> 16 for every s up to 765.
void thinCellsPlain(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
                    std::uint8_t base, ThinOrder order) {
  static_cast<void>(inBytes);  // a cell reads only its own bytes
  const ThinBytes bytes = thinBytes(order);
  for (std::int64_t c = 0; c < cells; ++c) {
    const std::uint8_t* i = in + kThinCellBytes * c;
    std::uint8_t* o = out + kThinCellBytes * c;
    std::memset(o, base, kThinCellBytes);
    for (const int j : {bytes.first, bytes.middle, bytes.last}) {
      // The same channel of the cell's three pixels.
      const int channel = j % kBgrPixelBytes;
      o[j] = static_cast<std::uint8_t>((i[channel] + i[channel + 3] + i[channel + 6] + 1) / 3);
    }
  }
}

}  // namespace strivane::detail

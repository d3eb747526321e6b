// One-pixel stripes of 3-pixel cells in a window's mode: a cell's three
// averages straight from its nine bytes, without column sums. The plain
// body, and the masks the vector bodies (thin_cells_{sse2,avx2,avx512}.cpp)
// blend their averages with.
#include <cstring>

#include "render/kernels.h"

namespace strivane::detail {
namespace {

ThinMasks makeThinMasks(std::uint8_t baseByte) {
  ThinMasks masks;
  for (int j = 0; j < ThinMasks::kSize; ++j) {
    masks.red[j] = j % kThinCellBytes == 2 ? 0xFF : 0;
    masks.green[j] = j % kThinCellBytes == 4 ? 0xFF : 0;
    masks.blue[j] = j % kThinCellBytes == 6 ? 0xFF : 0;
    masks.base[j] = masks.red[j] | masks.green[j] | masks.blue[j] ? 0 : baseByte;
  }
  return masks;
}

}  // namespace

const ThinMasks& thinMasks(std::uint8_t base) {
  static const ThinMasks masksOf[2] = {makeThinMasks(0), makeThinMasks(255)};
  return masksOf[base == 0 ? 0 : 1];
}

// One-pixel stripes of cells of one row, in a window's mode: each cell is
// 9 bytes in and 9 bytes out, its stripes base, base, R | base, G, base |
// B, base, base with R, G and B the rounded averages of the cell's three
// pixels. Output byte j of the row is the base except where j mod 9 is
// 2, 4 or 6: there it is the average of input bytes j, j + 3, j + 6 (red),
// j - 3, j, j + 3 (green) or j - 6, j - 3, j (blue). A sum s of three
// bytes rounds to (s + 1) / 3 (a third never ties), which is
// (s + 1) x 21846 >> 16 for every s up to 765.
void thinCellsPlain(const std::uint8_t* in, std::int64_t inBytes, std::uint8_t* out, std::int64_t cells,
                    std::uint8_t base) {
  static_cast<void>(inBytes);  // a cell reads only its own bytes
  for (std::int64_t c = 0; c < cells; ++c) {
    const std::uint8_t* i = in + kThinCellBytes * c;
    std::uint8_t* o = out + kThinCellBytes * c;
    std::memset(o, base, kThinCellBytes);
    o[2] = static_cast<std::uint8_t>((i[2] + i[5] + i[8] + 1) / 3);
    o[4] = static_cast<std::uint8_t>((i[1] + i[4] + i[7] + 1) / 3);
    o[6] = static_cast<std::uint8_t>((i[0] + i[3] + i[6] + 1) / 3);
  }
}

}  // namespace strivane::detail

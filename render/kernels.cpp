// The table of the engine's kernels (kernels.h), filled once from the level
// in use: the plain bodies, replaced level by level with the bodies each
// level up to the one in use has. Also the plain bodies of the streamed row
// copies, which are plain copies.
#include "render/kernels.h"

#include <cstring>

#include "render/render.h"

namespace strivane::detail {
namespace {

Kernels kernelsFor(SimdLevel level) {
  Kernels k{
      .addRow = addRowPlain,
      .addRows = addRowsPlain,
      .addLinearBytes = addLinearBytesPlain,
      .thinCells = thinCellsPlain,
      .widen = widenPlain,
      .opaqueToBgr = opaqueToBgrPlain,
      .streamRow = streamRowPlain,
      .endStreaming = endStreamingPlain,
      .decode16 = decode16Plain,
      .decode8 = decode8Plain,
      .sum16 = sum16Plain,
      .sum8 = sum8Plain,
      .values16InRegisters = false,
      .colours8InRegisters = false,
  };
#if defined(STRIVANE_X86_KERNELS)
  if (level >= SimdLevel::Sse2) {
    k.addRows = addRowsSse2;
    k.thinCells = thinCellsSse2;
    k.streamRow = streamRowSse2;
    k.endStreaming = endStreamingSse2;
    if (processorHasSsse3()) {
      k.widen = widenSsse3;
      k.opaqueToBgr = opaqueToBgrSsse3;
    }
  }
  if (level >= SimdLevel::Avx2) {
    k.addRow = addRowAvx2;
    k.addRows = addRowsAvx2;
    k.thinCells = thinCellsAvx2;
    k.decode16 = decode16Avx2;
    k.sum16 = sum16Avx2;
    k.values16InRegisters = true;
  }
  if (level >= SimdLevel::Avx512) {
    k.addLinearBytes = addLinearBytesAvx512;
    k.thinCells = thinCellsAvx512;
    k.decode8 = decode8Avx512;
    k.sum8 = sum8Avx512;
    k.colours8InRegisters = true;
  }
#else
  static_cast<void>(level);
#endif
  return k;
}

}  // namespace

const Kernels& kernels() {
  static const Kernels table = kernelsFor(simdLevel());
  return table;
}

void streamRowPlain(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
  // An empty row may come as null pointers, which memcpy may not take.
  if (size != 0) std::memcpy(to, from, size);
}

void endStreamingPlain() {}

}  // namespace strivane::detail

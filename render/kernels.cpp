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
      .streamRow = streamRowPlain,
      .endStreaming = endStreamingPlain,
  };
#if defined(STRIVANE_X86_KERNELS)
  if (level >= SimdLevel::Sse2) {
    k.addRows = addRowsSse2;
    k.thinCells = thinCellsSse2;
    k.streamRow = streamRowSse2;
    k.endStreaming = endStreamingSse2;
    if (processorHasSsse3()) k.widen = widenSsse3;
  }
  if (level >= SimdLevel::Avx2) {
    k.addRow = addRowAvx2;
    k.addRows = addRowsAvx2;
    k.thinCells = thinCellsAvx2;
  }
  if (level >= SimdLevel::Avx512) {
    k.addLinearBytes = addLinearBytesAvx512;
    k.thinCells = thinCellsAvx512;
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

void streamRowPlain(std::uint8_t* to, const std::uint8_t* from, std::size_t size) { std::memcpy(to, from, size); }

void endStreamingPlain() {}

}  // namespace strivane::detail

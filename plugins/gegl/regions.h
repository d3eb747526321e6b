// Which part of the picture a region of the operation's output needs: the
// region widened to whole cells and gap bands, so that painting that part
// alone gives exactly the same part of the whole picture's result.
#pragma once

#include <cstdint>

namespace strivane::gegl {

// A half-open range along one axis, in pixels from the picture's first.
struct Range {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// How cells fall along one axis of the output: `cell` pixels each from the
// picture's first (the period across rows of cells, the cell's N x T along
// them), `scale` output pixels to a source pixel.
//
// Gap bands need no more: band k lies from kP - Gp/2 for Gp rows, so the
// first band of a part that starts on a cell row covers all that earlier
// bands cover below its top, and the band at its bottom edge all that later
// bands cover above it.
struct Axis {
  std::int64_t cell = 1;
  std::int64_t scale = 1;
};

// The source range whose result holds the output range `wanted` (output
// pixels, within 0 .. extent x scale) and equals the same part of the whole
// picture's result, `extent` being the picture's source pixels along the
// axis: `wanted` out to the nearest pixels that start both a cell and a
// source pixel, or to the picture's edges.
Range sourceRange(Range wanted, Axis axis, std::int64_t extent);

}  // namespace strivane::gegl

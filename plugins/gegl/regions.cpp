#include "gegl/regions.h"

#include <algorithm>
#include <numeric>

namespace strivane::gegl {

Range sourceRange(Range wanted, Axis axis, std::int64_t extent) {
  const std::int64_t outputEnd = extent * axis.scale;
  const std::int64_t begin = std::clamp(wanted.begin, std::int64_t{0}, outputEnd);
  const std::int64_t end = std::clamp(wanted.end, begin, outputEnd);
  // Cut points are output pixels that start a cell and a source pixel both.
  const std::int64_t step = std::lcm(std::max<std::int64_t>(axis.cell, 1), std::max<std::int64_t>(axis.scale, 1));
  const std::int64_t first = begin / step * step;
  const std::int64_t last = std::min((end + step - 1) / step * step, outputEnd);
  return {first / axis.scale, last == outputEnd ? extent : last / axis.scale};
}

}  // namespace strivane::gegl

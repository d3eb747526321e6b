#include "render/linear.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace strivane::detail {

const std::array<std::uint16_t, 256>& linearTable() {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> values{};
    for (int v = 0; v < 256; ++v) {
      const double x = v / 255.0;
      const double decoded = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
      values[v] = static_cast<std::uint16_t>(std::lround(65535.0 * decoded));
    }
    return values;
  }();
  return table;
}

namespace {

std::uint8_t nearestTo(std::uint32_t mean) {
  const std::array<std::uint16_t, 256>& table = linearTable();
  // The table rises strictly: the first entry at or above the mean, or the
  // one before it, is the nearest.
  const auto above = std::lower_bound(table.begin(), table.end(), mean);
  if (above == table.begin()) return 0;
  if (above == table.end()) return 255;
  const auto below = above - 1;
  const std::uint32_t up = *above - mean;
  const std::uint32_t down = mean - *below;
  return static_cast<std::uint8_t>((down <= up ? below : above) - table.begin());
}

}  // namespace

std::uint8_t fromLinear(std::uint32_t mean) {
  // Every mean's answer, worked out once: a search per cell costs more.
  static const std::vector<std::uint8_t> nearest = [] {
    std::vector<std::uint8_t> values(std::size_t{kLinearWhite} + 1);
    for (std::uint32_t m = 0; m <= kLinearWhite; ++m) values[m] = nearestTo(m);
    return values;
  }();
  return nearest[std::min(mean, kLinearWhite)];
}

}  // namespace strivane::detail

#include "render/linear.h"

#include <algorithm>
#include <bit>
#include <cassert>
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

LinearAverager::LinearAverager(std::uint32_t reads) {
  assert(reads >= 1 && reads <= kMaxReads);
  const std::array<std::uint16_t, 256>& table = linearTable();
  // fromLinear(m) >= k from the mean m = (L(k - 1) + L(k)) / 2 + 1 on (a
  // mean halfway between goes to the smaller byte); sum / reads rounds to
  // m or more from reads x (m - 1/2) on, a sum right there only when the
  // tie goes up, to an even m.
  for (int k = 1; k < 256; ++k) {
    const std::uint64_t mean = (std::uint64_t{table[k - 1]} + table[k]) / 2 + 1;
    const std::uint64_t twiceLeast = std::uint64_t{reads} * (2 * mean - 1);
    thresholds_[k] = twiceLeast % 2 == 1 ? (twiceLeast + 1) / 2 : twiceLeast / 2 + (mean % 2 == 1 ? 1 : 0);
  }
  thresholds_[256] = std::uint64_t{UINT32_MAX} + 1;
  std::uint64_t closest = UINT64_MAX;
  for (int k = 1; k < 255; ++k) closest = std::min(closest, thresholds_[k + 1] - thresholds_[k]);
  // Buckets no wider than the closest thresholds hold at most one each.
  shift_ = static_cast<int>(std::bit_width(closest)) - 1;
  const std::uint64_t largestSum = std::uint64_t{kLinearWhite} * reads;
  buckets_.resize(static_cast<std::size_t>((largestSum >> shift_) + 1));
  int below = 0;
  for (std::size_t b = 0; b < buckets_.size(); ++b) {
    const std::uint64_t start = std::uint64_t{b} << shift_;
    while (below < 255 && thresholds_[below + 1] <= start) ++below;
    buckets_[b] = static_cast<std::uint8_t>(below);
  }
}

}  // namespace strivane::detail

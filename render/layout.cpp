// The layout of one transform run: where the cells, stripes and gap bands
// fall, worked out once from the sizes and the settings.
#include <mutex>
#include <numeric>
#include <utility>

#include "errors/errors.h"
#include "render/arith.h"
#include "render/layout.h"

namespace strivane {

using detail::add32;
using detail::clipRun;
using detail::LayoutGeometry;
using detail::mul32;
using detail::timesRun;

namespace {

// The first column of stripe s of cell c: c x 3T + s x T, wrapping.
std::int32_t stripeStart(std::int64_t cell, int stripe, std::int32_t thickness) {
  return add32(mul32(cell, mul32(kStripesPerCell, thickness)), mul32(stripe, thickness));
}

// Which stripe draws the last line on each canvas column. Later cells and
// later stripes draw over earlier ones, so the stripes are taken in
// reverse and each claims only the columns no later stripe has claimed,
// skipping claimed columns through a "next free column" forest.
std::vector<detail::OwnerRun> finalOwners(const LayoutGeometry& g, std::int64_t width) {
  std::vector<detail::OwnerRun> runs;
  if (width <= 0) return runs;
  std::vector<std::uint32_t> owner(static_cast<std::size_t>(width), detail::kNoOwner);
  std::vector<std::int64_t> nextFree(static_cast<std::size_t>(width) + 1);
  std::iota(nextFree.begin(), nextFree.end(), 0);
  auto findFree = [&](std::int64_t x) {
    std::int64_t root = x;
    while (nextFree[root] != root) root = nextFree[root];
    while (nextFree[x] != root) x = std::exchange(nextFree[x], root);
    return root;
  };
  const std::int64_t stripes = g.cellsPerRow * kStripesPerCell;
  const std::int64_t columns = timesRun(g.settings.thickness);
  for (std::int64_t index = stripes - 1; index >= 0; --index) {
    const int stripe = static_cast<int>(index % kStripesPerCell);
    const Span span = clipRun(stripeStart(index / kStripesPerCell, stripe, g.settings.thickness), columns, width);
    for (std::int64_t x = findFree(span.begin); x < span.end; x = findFree(x + 1)) {
      owner[x] = static_cast<std::uint32_t>(index);
      nextFree[x] = x + 1;
    }
  }
  for (std::int64_t x = 0; x < width;) {
    std::int64_t end = x + 1;
    while (end < width && owner[end] == owner[x]) ++end;
    runs.push_back({x, end, owner[x]});
    x = end;
  }
  return runs;
}

// The rounded averages sum / divisor for every sum of 0 .. 255 x divisor,
// built once per divisor by counting instead of dividing and kept for the
// runs that follow.
std::shared_ptr<const std::vector<std::uint8_t>> averageTable(std::uint64_t divisor) {
  static std::mutex mutex;
  static std::shared_ptr<const std::vector<std::uint8_t>> tables[detail::kMaxTableDivisor + 1];
  const std::lock_guard lock(mutex);
  std::shared_ptr<const std::vector<std::uint8_t>>& table = tables[divisor];
  if (table) return table;
  auto averages = std::make_shared<std::vector<std::uint8_t>>(255 * divisor + 1);
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  for (std::uint8_t& average : *averages) {
    const bool up = 2 * remainder > divisor || (2 * remainder == divisor && quotient % 2 == 1);
    average = static_cast<std::uint8_t>(quotient + (up ? 1 : 0));
    if (++remainder == divisor) {
      remainder = 0;
      ++quotient;
    }
  }
  table = std::move(averages);
  return table;
}

// Marks the canvas rows that gap bands cover. Band k covers rows
// k x P - hg .. k x P - hg + Gp - 1 across the shown width, hg being Gp / 2
// rounded half to even. RGB lays one band more, straddling the bottom of
// the last row of cells. Bands may overlap; marking the ends of each band
// and sweeping once keeps the work to one pass over the rows however many
// bands there are.
std::vector<std::uint8_t> gapRowsOf(const LayoutGeometry& g, std::int32_t lastRow) {
  std::vector<std::uint8_t> gapRows(static_cast<std::size_t>(g.canvas.height), 0);
  const std::int32_t lastBand = g.mode == StripeMode::Rgb ? add32(lastRow, 1) : lastRow;
  const std::int64_t bandHeight = timesRun(g.settings.gap);
  if (lastBand < 0 || bandHeight <= 0 || std::min(g.shown.width, g.canvas.width) <= 0) return gapRows;
  const std::int32_t halfGap = detail::halfRoundedToEven(g.settings.gap);
  std::vector<std::int32_t> marks(static_cast<std::size_t>(g.canvas.height) + 1, 0);
  for (std::int64_t k = 0; k <= lastBand; ++k) {
    const Span rows = clipRun(add32(mul32(k, g.settings.period), -std::int64_t{halfGap}), bandHeight, g.canvas.height);
    if (rows.empty()) continue;
    ++marks[rows.begin];
    --marks[rows.end];
  }
  std::int32_t depth = 0;
  for (std::int64_t y = 0; y < g.canvas.height; ++y) {
    depth += marks[y];
    gapRows[y] = depth > 0 ? 1 : 0;
  }
  return gapRows;
}

}  // namespace

Colour backgroundColour(std::int32_t red, std::int32_t green, std::int32_t blue) {
  return detail::bits32(red) + detail::bits32(green) * 256u + detail::bits32(blue) * 65536u;
}

const LayoutGeometry& geometryOf(const StripeLayout& layout) { return *layout.geometry_; }

StripeLayout::StripeLayout(StripeMode mode, Size shown, Size canvas, Size source,
                           StripeSettings settings, Colour background)
    : geometry_(std::make_unique<LayoutGeometry>()) {
  LayoutGeometry& g = *geometry_;
  g.mode = mode;
  g.shown = shown;
  g.canvas = canvas;
  g.source = source;
  g.settings = settings;
  g.background = background;

  const std::int32_t period = settings.period;
  const std::int32_t thickness = settings.thickness;
  if (period == 0) throw EDivByZero();
  // The shown height is never negative, so this division cannot overflow.
  const std::int32_t lastRow = shown.height / period;  // n
  g.cellRows = lastRow >= 0 ? std::int64_t{lastRow} + 1 : 0;

  if (g.cellRows > 0) {
    const std::int32_t cellWidth = mul32(kStripesPerCell, thickness);  // 0 only when T is 0
    if (cellWidth == 0) throw EDivByZero();
    const std::int32_t lastCell = shown.width / cellWidth;  // m
    g.cellsPerRow = lastCell >= 0 ? std::int64_t{lastCell} + 1 : 0;
  }

  // T and P are below 2^31, so 3 x T x P fits in 64 bits.
  g.readsPerCell = kStripesPerCell * static_cast<std::uint64_t>(timesRun(thickness)) *
                   static_cast<std::uint64_t>(timesRun(period));

  g.sourceColumns.resize(static_cast<std::size_t>(g.cellsPerRow));
  for (std::int64_t c = 0; c < g.cellsPerRow; ++c) {
    for (int s = 0; s < kStripesPerCell; ++s) {
      g.sourceColumns[c][s] = clipRun(stripeStart(c, s, thickness), timesRun(thickness), source.width);
    }
  }
  g.owners = finalOwners(g, std::min(shown.width, canvas.width));
  g.gapRows = gapRowsOf(g, lastRow);

  if (g.readsPerCell > 0 && g.readsPerCell <= detail::kMaxTableDivisor) g.averageTable = averageTable(g.readsPerCell);

  g.tiled = thickness > 0 && g.cellsPerRow * kStripesPerCell * std::int64_t{thickness} <= INT32_MAX;

  // Banded: positive period, the shown size is the canvas, and the last cell
  // row's lines end without wrapping, so row k paints exactly [kP, kP + P).
  g.banded = period > 0 && shown.width == canvas.width && shown.height == canvas.height &&
             std::int64_t{lastRow} * period + period <= INT32_MAX;
}

StripeLayout::~StripeLayout() = default;
StripeLayout::StripeLayout(StripeLayout&&) noexcept = default;
StripeLayout& StripeLayout::operator=(StripeLayout&&) noexcept = default;

StripeMode StripeLayout::mode() const { return geometry_->mode; }
Size StripeLayout::canvas() const { return geometry_->canvas; }
Size StripeLayout::source() const { return geometry_->source; }
Colour StripeLayout::background() const { return geometry_->background; }
std::int64_t StripeLayout::cellRowCount() const { return geometry_->cellRows; }
bool StripeLayout::banded() const { return geometry_->banded; }

Span StripeLayout::sourceRows(std::int64_t k) const {
  const LayoutGeometry& g = *geometry_;
  return clipRun(mul32(k, g.settings.period), timesRun(g.settings.period), g.source.height);
}

Span StripeLayout::paintedRows(std::int64_t k) const {
  const LayoutGeometry& g = *geometry_;
  if (std::min(g.shown.width, g.canvas.width) <= 0) return {};
  const std::int32_t top = mul32(k, g.settings.period);
  return detail::lineRows(top, add32(top, g.settings.period), g.canvas.height);
}

bool StripeLayout::isGapRow(std::int64_t y) const {
  return y >= 0 && y < geometry_->canvas.height && geometry_->gapRows[y] != 0;
}

bool StripeLayout::hasStripeRow(Span rows) const {
  for (std::int64_t y = rows.begin; y < rows.end; ++y) {
    if (!isGapRow(y)) return true;
  }
  return false;
}

}  // namespace strivane

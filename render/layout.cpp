// The layout of one transform run: where the cells, stripes and gap bands
// fall, worked out once from the sizes and the settings.
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <numeric>
#include <string>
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

// The first column of stripe s of cell c: c x NT + s x T, wrapping.
std::int32_t stripeStart(std::int64_t cell, int stripe, int stripes, std::int32_t thickness) {
  return add32(mul32(cell, mul32(stripes, thickness)), mul32(stripe, thickness));
}

// One channel of a stripe: low + (high - low) x a / 255, rounded to
// nearest with halves to even.
std::uint8_t termChannel(std::uint8_t low, std::uint8_t high, int average) {
  const int numerator = (high - low) * average;  // -65025 .. 65025
  // Floor division and the remainder's sign made positive.
  int quotient = numerator / 255;
  int remainder = numerator % 255;
  if (remainder < 0) {
    remainder += 255;
    --quotient;
  }
  if (2 * remainder > 255 || (2 * remainder == 255 && (quotient & 1) != 0)) ++quotient;
  return static_cast<std::uint8_t>(low + quotient);
}

// Every stripe's colour for every average, worked out once per layout.
// `colours` as the words narrow stripes store (LayoutGeometry::termWords).
std::vector<std::uint64_t> stripeWordsOf(const std::vector<Colour>& colours) {
  std::vector<std::uint64_t> words(colours.size());
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const std::uint64_t pixel = std::uint64_t{blueOf(colours[i])} | std::uint64_t{greenOf(colours[i])} << 8 |
                                std::uint64_t{redOf(colours[i])} << 16;
    words[i] = pixel | pixel << 24 | pixel << 48;
  }
  return words;
}

std::vector<Colour> termColoursOf(const std::vector<StripeTerm>& terms) {
  std::vector<Colour> colours;
  colours.reserve(terms.size() * 256);
  for (const StripeTerm& term : terms) {
    for (int a = 0; a < 256; ++a) {
      colours.push_back(makeColour(termChannel(redOf(term.low), redOf(term.high), a),
                                   termChannel(greenOf(term.low), greenOf(term.high), a),
                                   termChannel(blueOf(term.low), blueOf(term.high), a)));
    }
  }
  return colours;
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
  const int perCell = detail::stripesPerCell(g);
  const std::int64_t stripes = g.cellsPerRow * perCell;
  const std::int64_t columns = timesRun(g.settings.thickness);
  for (std::int64_t index = stripes - 1; index >= 0; --index) {
    const int stripe = static_cast<int>(index % perCell);
    const Span span = clipRun(stripeStart(index / perCell, stripe, perCell, g.settings.thickness), columns, width);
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
// rounded half to even. RGB (and any style whose stripes are not all
// lightened to white) lays one band more, straddling the bottom of the last
// row of cells. Bands may overlap; marking the ends of each band
// and sweeping once keeps the work to one pass over the rows however many
// bands there are.
std::vector<std::uint8_t> gapRowsOf(const LayoutGeometry& g, std::int32_t lastRow) {
  std::vector<std::uint8_t> gapRows(static_cast<std::size_t>(g.canvas.height), 0);
  const std::int32_t lastBand = g.extraBand ? add32(lastRow, 1) : lastRow;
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
                           StripeSettings settings, Colour background, const StripeStyle& style)
    : geometry_(std::make_unique<LayoutGeometry>()) {
  LayoutGeometry& g = *geometry_;
  g.terms = style.terms.empty() ? termsOf(mode) : style.terms;
  if (g.terms.size() < kMinStripeTerms || g.terms.size() > kMaxStripeTerms) {
    throw std::invalid_argument("a cell has 2 to 4 stripes");
  }
  for (const StripeMode candidate : {StripeMode::Rgb, StripeMode::Cmy}) {
    const std::vector<StripeTerm> terms = termsOf(candidate);
    if (g.terms == terms) g.mode = candidate;
    if (std::equal(g.terms.begin(), g.terms.end(), terms.rbegin(), terms.rend())) g.blueFirstMode = candidate;
  }
  if (g.mode) {
    // The window's modes: their colours are worked out once per process.
    static const std::vector<Colour> modeColours[2] = {termColoursOf(termsOf(StripeMode::Rgb)),
                                                       termColoursOf(termsOf(StripeMode::Cmy))};
    g.termColours = modeColours[*g.mode == StripeMode::Rgb ? 0 : 1];
  } else {
    g.termColours = termColoursOf(g.terms);
  }
  g.termWords = stripeWordsOf(g.termColours);
  g.extraBand = !std::all_of(g.terms.begin(), g.terms.end(),
                             [](const StripeTerm& term) { return term.high == 0xFFFFFF; });
  g.linear = style.linear;
  g.edge = style.edge;
  const int perCell = detail::stripesPerCell(g);
  g.shown = shown;
  g.canvas = canvas;
  g.source = source;
  g.settings = settings;
  g.background = background;

  const std::int32_t period = settings.period;
  const std::int32_t thickness = settings.thickness;
  if (period == 0) {
    EDivByZero error;
    error.setSubject({Subject::Kind::Field, "period"});
    throw error;
  }
  // The shown height is never negative, so this division cannot overflow.
  const std::int32_t lastRow = shown.height / period;  // n
  g.cellRows = lastRow >= 0 ? std::int64_t{lastRow} + 1 : 0;

  if (g.cellRows > 0) {
    const std::int32_t cellWidth = mul32(perCell, thickness);  // 0 when NT wraps to 0
    if (cellWidth == 0) {
      // A thickness of 0, or one whose cell width wraps to 0.
      EDivByZero error(thickness == 0 ? "0"
                                      : std::to_string(perCell) + " stripes of " + std::to_string(thickness) +
                                            " pixels (wrapping to 0)");
      error.setSubject({Subject::Kind::Field, "thickness"});
      throw error;
    }
    const std::int32_t lastCell = shown.width / cellWidth;  // m
    g.cellsPerRow = lastCell >= 0 ? std::int64_t{lastCell} + 1 : 0;
  }

  // T and P are below 2^31 and N at most 4, so N x T x P fits in 64 bits.
  g.readsPerCell = static_cast<std::uint64_t>(perCell) * static_cast<std::uint64_t>(timesRun(thickness)) *
                   static_cast<std::uint64_t>(timesRun(period));

  g.sourceColumns.resize(static_cast<std::size_t>(g.cellsPerRow * perCell));
  for (std::int64_t c = 0; c < g.cellsPerRow; ++c) {
    for (int s = 0; s < perCell; ++s) {
      g.sourceColumns[c * perCell + s] = clipRun(stripeStart(c, s, perCell, thickness), timesRun(thickness), source.width);
    }
  }
  g.owners = finalOwners(g, std::min(shown.width, canvas.width));
  g.gapRows = gapRowsOf(g, lastRow);

  // The table holds averages of plain sums over every read: with the inside
  // rule it serves the cells whose reads all fall inside (divided by all of
  // them too); the others divide by their count inside.
  if (g.readsPerCell > 0 && g.readsPerCell <= detail::kMaxTableDivisor && !g.linear) {
    g.averageTable = averageTable(g.readsPerCell);
  }
  if (g.linear && g.readsPerCell > 0 && g.readsPerCell <= detail::LinearAverager::kMaxReads) {
    g.linearAverager = std::make_shared<const detail::LinearAverager>(static_cast<std::uint32_t>(g.readsPerCell));
  }

  // With no cell at all (NT wrapped negative and m < 0) nothing tiles.
  g.tiled = thickness > 0 && g.cellsPerRow > 0 && g.cellsPerRow * perCell * std::int64_t{thickness} <= INT32_MAX;
  g.cellWidth = perCell * std::int64_t{thickness};

  // Banded: positive period, the shown size is the canvas, and the last cell
  // row's lines end without wrapping, so row k paints exactly [kP, kP + P).
  g.banded = period > 0 && shown.width == canvas.width && shown.height == canvas.height &&
             std::int64_t{lastRow} * period + period <= INT32_MAX;
}

StripeLayout detail::EngineAccess::acrossLayout(const StripeLayout& turned, Size source) {
  const LayoutGeometry& t = *turned.geometry_;
  StripeLayout layout;
  layout.geometry_ = std::make_unique<LayoutGeometry>();
  LayoutGeometry& g = *layout.geometry_;
  g.terms = t.terms;
  g.termColours = t.termColours;
  g.termWords = t.termWords;
  g.linear = t.linear;
  g.edge = t.edge;
  g.shown = g.canvas = g.source = source;
  g.background = t.background;
  // A band is a cell row NT rows high; its cells are P columns wide.
  g.settings.period = static_cast<std::int32_t>(t.cellWidth);
  g.settings.thickness = t.settings.period;
  g.cellWidth = t.settings.period;
  g.cellRows = t.cellsPerRow;
  g.cellsPerRow = t.cellRows;
  g.readsPerCell = t.readsPerCell;
  g.averageTable = t.averageTable;
  g.linearAverager = t.linearAverager;
  g.gapRows.assign(static_cast<std::size_t>(std::max(source.height, 0)), 0);
  g.tiled = true;
  return layout;
}

StripeLayout::~StripeLayout() = default;
StripeLayout::StripeLayout(StripeLayout&&) noexcept = default;
StripeLayout& StripeLayout::operator=(StripeLayout&&) noexcept = default;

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

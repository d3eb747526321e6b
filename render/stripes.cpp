#include "render/stripes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "errors/errors.h"
#include "render/intconv.h"

namespace strivane {
namespace {

__extension__ typedef unsigned __int128 Uint128;

// 32-bit two's-complement arithmetic that wraps without undefined behaviour.
std::int32_t wrap32(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
std::uint32_t bits32(std::int64_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t add32(std::int64_t a, std::int64_t b) { return wrap32(bits32(a) + bits32(b)); }
std::int32_t mul32(std::int64_t a, std::int64_t b) { return wrap32(bits32(a) * bits32(b)); }

// How many times "for i := 0 to count - 1" runs. A count of -2147483648
// makes count - 1 wrap to +2147483647 in 32-bit arithmetic; that loop
// would run two billion times over values that were never meant to be
// visited, so it runs no times like every other negative count.
std::int64_t timesRun(std::int32_t count) { return count > 0 ? count : 0; }

// The values start, start + 1, ..., start + count - 1, each wrapped to 32
// bits, that fall in [0, limit). Because count < 2^31, a run that wraps
// past +2147483647 continues at negative values only, so the answer is a
// single span.
Span clipRun(std::int32_t start, std::int64_t count, std::int64_t limit) {
  if (count <= 0 || limit <= 0) return {};
  const std::int64_t begin = std::max<std::int64_t>(start, 0);
  const std::int64_t end = std::min<std::int64_t>(std::int64_t{start} + count, limit);
  return begin < end ? Span{begin, end} : Span{};
}

// The pixels a one-pixel line from y0 to y1 (exclusive) sets, clipped to
// [0, limit): rows y0 .. y1 - 1 going down, y0 down to y1 + 1 going up.
Span lineRows(std::int32_t y0, std::int32_t y1, std::int64_t limit) {
  if (y1 == y0) return {};
  Span rows = y1 > y0 ? Span{y0, y1} : Span{std::int64_t{y1} + 1, std::int64_t{y0} + 1};
  rows.begin = std::max<std::int64_t>(rows.begin, 0);
  rows.end = std::min<std::int64_t>(rows.end, limit);
  return rows.empty() ? Span{} : rows;
}

// x / 2 rounded to nearest, an exact half to the even neighbour.
std::int32_t halfRoundedToEven(std::int32_t x) {
  const std::int64_t floorHalf = std::int64_t{x} >> 1;  // arithmetic shift: floor
  if ((x & 1) == 0) return static_cast<std::int32_t>(floorHalf);
  return static_cast<std::int32_t>(floorHalf % 2 == 0 ? floorHalf : floorHalf + 1);
}

// sum / divisor rounded to nearest, an exact half to the even neighbour.
template <typename Wide>
std::uint32_t divideRoundedToEven(Wide sum, Wide divisor) {
  Wide quotient = sum / divisor;
  const Wide twiceRemainder = (sum - quotient * divisor) * 2;
  if (twiceRemainder > divisor || (twiceRemainder == divisor && (quotient & 1) != 0)) ++quotient;
  return static_cast<std::uint32_t>(quotient);
}

constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;

// A run of canvas columns whose final stripe line comes from one stripe of
// one cell (owner = cell x 3 + stripe), or from none.
struct OwnerRun {
  std::int64_t begin;
  std::int64_t end;
  std::uint32_t owner;
};

// Cell averages whose divisor is at most this use a table instead of a
// division: 255 x 256 + 1 entries at the most.
constexpr std::uint64_t kMaxTableDivisor = 256;

}  // namespace

Colour backgroundColour(std::int32_t red, std::int32_t green, std::int32_t blue) {
  return bits32(red) + bits32(green) * 256u + bits32(blue) * 65536u;
}

void fillBgr(std::uint8_t* out, std::int64_t count, Colour colour, int bytesPerPixel) {
  const std::uint8_t pixel[4] = {blueOf(colour), greenOf(colour), redOf(colour), 0};
  if (count <= 0) return;
  if (count <= 8) {
    // Narrow stripes: plain stores, spelt out per pixel size so that the
    // compiler does not turn them back into calls to memcpy.
    if (bytesPerPixel == 3) {
      for (std::int64_t i = 0; i < count; ++i, out += 3) {
        out[0] = pixel[0];
        out[1] = pixel[1];
        out[2] = pixel[2];
      }
    } else {
      for (std::int64_t i = 0; i < count; ++i, out += 4) {
        out[0] = pixel[0];
        out[1] = pixel[1];
        out[2] = pixel[2];
        out[3] = 0;
      }
    }
    return;
  }
  std::memcpy(out, pixel, static_cast<std::size_t>(bytesPerPixel));
  // Double the filled part until the run is complete.
  const std::size_t total = static_cast<std::size_t>(count) * static_cast<std::size_t>(bytesPerPixel);
  std::size_t done = static_cast<std::size_t>(bytesPerPixel);
  while (done < total) {
    const std::size_t step = std::min(done, total - done);
    std::memcpy(out + done, out, step);
    done += step;
  }
}

struct StripeLayout::Geometry {
  StripeMode mode;
  Size shown;
  Size canvas;
  Size source;
  StripeSettings settings;
  Colour background;
  std::int64_t cellRows = 0;        // n + 1, or 0 when n < 0
  std::int64_t cellsPerRow = 0;     // m + 1, or 0 when m < 0
  std::uint64_t readsPerCell = 0;   // 3 x T x P pixel reads, 0 when T or P <= 0
  std::vector<std::array<Span, 3>> sourceColumns;  // per cell: each stripe's reference columns
  std::vector<OwnerRun> owners;     // canvas columns [0, canvas width) by final stripe
  std::vector<std::uint8_t> gapRows;  // per canvas row: 1 when a gap band covers it
  std::shared_ptr<const std::vector<std::uint8_t>> averageTable;  // for cells of few pixels
  bool banded = false;
  // The cells tile the row from column 0 without wrapping: cell c reads and
  // paints exactly [3Tc, 3Tc + 3T), its stripes in order.
  bool tiled = false;
};

namespace {

// The first column of stripe s of cell c: c x 3T + s x T, wrapping.
std::int32_t stripeStart(std::int64_t cell, int stripe, std::int32_t thickness) {
  return add32(mul32(cell, mul32(3, thickness)), mul32(stripe, thickness));
}

// Which stripe draws the last line on each canvas column. Later cells and
// later stripes draw over earlier ones, so the stripes are taken in
// reverse and each claims only the columns no later stripe has claimed,
// skipping claimed columns through a "next free column" forest.
std::vector<OwnerRun> finalOwners(const StripeLayout::Geometry& g, std::int64_t width) {
  std::vector<OwnerRun> runs;
  if (width <= 0) return runs;
  std::vector<std::uint32_t> owner(static_cast<std::size_t>(width), kNoOwner);
  std::vector<std::int64_t> nextFree(static_cast<std::size_t>(width) + 1);
  std::iota(nextFree.begin(), nextFree.end(), 0);
  auto findFree = [&](std::int64_t x) {
    std::int64_t root = x;
    while (nextFree[root] != root) root = nextFree[root];
    while (nextFree[x] != root) x = std::exchange(nextFree[x], root);
    return root;
  };
  const std::int64_t stripes = g.cellsPerRow * 3;
  const std::int64_t columns = timesRun(g.settings.thickness);
  for (std::int64_t index = stripes - 1; index >= 0; --index) {
    const Span span = clipRun(stripeStart(index / 3, static_cast<int>(index % 3), g.settings.thickness),
                              columns, width);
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
  static std::shared_ptr<const std::vector<std::uint8_t>> tables[kMaxTableDivisor + 1];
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

}  // namespace

StripeLayout::StripeLayout(StripeMode mode, Size shown, Size canvas, Size source,
                           StripeSettings settings, Colour background)
    : geometry_(std::make_unique<Geometry>()) {
  Geometry& g = *geometry_;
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
  const std::int32_t lastRow = shown.height / period;
  g.cellRows = lastRow >= 0 ? std::int64_t{lastRow} + 1 : 0;

  if (g.cellRows > 0) {
    const std::int32_t cellWidth = mul32(3, thickness);  // 0 only when T is 0
    if (cellWidth == 0) throw EDivByZero();
    const std::int32_t lastCell = shown.width / cellWidth;
    g.cellsPerRow = lastCell >= 0 ? std::int64_t{lastCell} + 1 : 0;
  }

  // T and P are below 2^31, so 3 x T x P fits in 64 bits.
  g.readsPerCell = 3 * static_cast<std::uint64_t>(timesRun(thickness)) *
                   static_cast<std::uint64_t>(timesRun(period));

  g.sourceColumns.resize(static_cast<std::size_t>(g.cellsPerRow));
  for (std::int64_t c = 0; c < g.cellsPerRow; ++c) {
    for (int s = 0; s < 3; ++s) {
      g.sourceColumns[c][s] = clipRun(stripeStart(c, s, thickness), timesRun(thickness), source.width);
    }
  }
  g.owners = finalOwners(g, std::min(shown.width, canvas.width));

  // Gap bands: band k covers rows k x P - hg .. k x P - hg + Gp - 1 across
  // the shown width. RGB lays one band more, straddling the bottom of the
  // last row of cells. Bands may overlap; marking rows keeps the work to
  // one pass over the rows however many bands there are.
  g.gapRows.assign(static_cast<std::size_t>(canvas.height), 0);
  const std::int32_t lastBand = mode == StripeMode::Rgb ? add32(lastRow, 1) : lastRow;
  const std::int64_t bandHeight = timesRun(settings.gap);
  if (lastBand >= 0 && bandHeight > 0 && std::min(shown.width, canvas.width) > 0) {
    const std::int32_t halfGap = halfRoundedToEven(settings.gap);
    std::vector<std::int32_t> marks(static_cast<std::size_t>(canvas.height) + 1, 0);
    for (std::int64_t k = 0; k <= lastBand; ++k) {
      const Span rows = clipRun(add32(mul32(k, period), -std::int64_t{halfGap}), bandHeight, canvas.height);
      if (rows.empty()) continue;
      ++marks[rows.begin];
      --marks[rows.end];
    }
    std::int32_t depth = 0;
    for (std::int64_t y = 0; y < canvas.height; ++y) {
      depth += marks[y];
      g.gapRows[y] = depth > 0 ? 1 : 0;
    }
  }

  if (g.readsPerCell > 0 && g.readsPerCell <= kMaxTableDivisor) g.averageTable = averageTable(g.readsPerCell);

  g.tiled = thickness > 0 && g.cellsPerRow * 3 * std::int64_t{thickness} <= INT32_MAX;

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
  const Geometry& g = *geometry_;
  return clipRun(mul32(k, g.settings.period), timesRun(g.settings.period), g.source.height);
}

Span StripeLayout::paintedRows(std::int64_t k) const {
  const Geometry& g = *geometry_;
  if (std::min(g.shown.width, g.canvas.width) <= 0) return {};
  const std::int32_t top = mul32(k, g.settings.period);
  return lineRows(top, add32(top, g.settings.period), g.canvas.height);
}

bool StripeLayout::isGapRow(std::int64_t y) const {
  return y >= 0 && y < geometry_->canvas.height && geometry_->gapRows[y] != 0;
}

// ---------------------------------------------------------------------------

struct CellRowPainter::Scratch {
  // The first source row is kept as given until a second one arrives: a
  // cell row of one pixel row is summed straight from its bytes.
  const std::uint8_t* firstRow = nullptr;
  int firstRowBytesPerPixel = 3;
  std::vector<std::uint16_t> columnSums;  // blue, green, red per reference column
  std::vector<std::uint64_t> wideSums;    // columnSums emptied into here every 257 rows
  std::vector<std::uint64_t> prefix;      // prefix[3x + ch]: sum of columns < x
  std::int64_t rowsAdded = 0;             // reference rows in the sums
  std::int64_t rowsInNarrowSums = 0;      // of which in columnSums
  std::vector<std::uint8_t> averages;     // per cell: blue, green, red
  std::vector<Colour> columns;            // per canvas column
};

namespace {

// A 16-bit column sum holds 257 rows of 255 (65535) without overflowing;
// 16-bit sums keep the vertical adds twice as wide as 32-bit ones would.
constexpr std::int64_t kMaxRowsInNarrowSums = 0xFFFF / 255;

Colour stripeColour(StripeMode mode, int stripe, const std::uint32_t average[3]) {
  // average[] is blue, green, red: the order of the pixel bytes.
  const Colour red = average[2];
  const Colour green = average[1];
  const Colour blue = average[0];
  if (mode == StripeMode::Rgb) {
    return stripe == 0 ? red : stripe == 1 ? green << 8 : blue << 16;
  }
  return stripe == 0 ? red + 0xFFFF00u : stripe == 1 ? (green << 8) + 0xFF00FFu : (blue << 16) + 0x00FFFFu;
}

// The vertical sums are the transform's hottest loop: built for AVX2 as
// well, chosen at run time where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void addRow(std::uint16_t* sums, const std::uint8_t* pixels, std::size_t width, int bytesPerPixel, bool first) {
  if (bytesPerPixel == 3) {
    const std::size_t count = 3 * width;
    if (first) {
      for (std::size_t i = 0; i < count; ++i) sums[i] = pixels[i];
    } else {
      for (std::size_t i = 0; i < count; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + pixels[i]);
    }
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t ch = 0; ch < 3; ++ch) {
      const std::uint16_t value = pixels[x * 4 + ch];
      sums[x * 3 + ch] = static_cast<std::uint16_t>(first ? value : sums[x * 3 + ch] + value);
    }
  }
}

// Sums of the columns [begin, end) of one row of pixel bytes or of column
// sums, per channel (blue, green, red).
template <typename Value>
void sumColumns(const Value* values, std::size_t step, std::int64_t begin, std::int64_t end,
                std::uint64_t sums[3]) {
  std::uint64_t blue = 0, green = 0, red = 0;
  for (const Value* v = values + begin * step; v != values + end * step; v += step) {
    blue += v[0];
    green += v[1];
    red += v[2];
  }
  sums[0] += blue;
  sums[1] += green;
  sums[2] += red;
}

// Keeps a cell's averages (blue, green, red) as bytes; each is 0..255.
void storeAverages(const std::uint32_t average[3], std::uint8_t* out) {
  for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<std::uint8_t>(average[ch]);
}

// The colour of stripe `stripe` of a cell with `averages` (blue, green, red).
Colour stripeColourOf(StripeMode mode, const std::uint8_t* averages, int stripe) {
  const std::uint32_t average[3] = {averages[0], averages[1], averages[2]};
  return stripeColour(mode, stripe, average);
}

// Averages `cells` whole cells of `cellWidth` columns through a table of
// rounded averages; `outsideSum` is 255 for every read outside the
// reference. A fixed width (kWidth > 0) lets the compiler unroll the sums.
template <int kWidth, typename Value>
void sweepCellsByTable(const Value* values, std::int64_t step, std::int64_t cellWidth, std::int64_t cells,
                       const std::uint8_t* table, std::uint64_t outsideSum, std::uint8_t* averages) {
  const std::int64_t width = kWidth > 0 ? kWidth : cellWidth;
  for (std::int64_t c = 0; c < cells; ++c, averages += 3) {
    const Value* v = values + c * width * step;
    std::uint64_t blue = outsideSum, green = outsideSum, red = outsideSum;
    for (std::int64_t x = 0; x < width; ++x, v += step) {
      blue += v[0];
      green += v[1];
      red += v[2];
    }
    averages[0] = table[blue];
    averages[1] = table[green];
    averages[2] = table[red];
  }
}

template <typename Value>
void sweepCellsByTable(const Value* values, std::int64_t step, std::int64_t cellWidth, std::int64_t cells,
                       const std::uint8_t* table, std::uint64_t outsideSum, std::uint8_t* averages) {
  if (cellWidth == 3) {
    sweepCellsByTable<3>(values, step, cellWidth, cells, table, outsideSum, averages);
  } else {
    sweepCellsByTable<0>(values, step, cellWidth, cells, table, outsideSum, averages);
  }
}

}  // namespace

CellRowPainter::CellRowPainter(const StripeLayout& layout)
    : layout_(layout), scratch_(std::make_unique<Scratch>()) {
  const StripeLayout::Geometry& g = layout.geometry();
  const std::size_t sourceWidth = static_cast<std::size_t>(g.source.width);
  scratch_->columnSums.resize(3 * sourceWidth);
  if (!g.tiled) scratch_->prefix.resize(3 * (sourceWidth + 1));
  scratch_->averages.resize(static_cast<std::size_t>(g.cellsPerRow) * 3);
}

CellRowPainter::~CellRowPainter() = default;

void CellRowPainter::begin(std::int64_t) {
  scratch_->firstRow = nullptr;
  scratch_->rowsAdded = 0;
  scratch_->rowsInNarrowSums = 0;
  scratch_->wideSums.clear();
}

void CellRowPainter::addSourceRow(const std::uint8_t* pixels, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const std::size_t width = static_cast<std::size_t>(layout_.geometry().source.width);
  if (s.rowsAdded == 0) {
    s.firstRow = pixels;
    s.firstRowBytesPerPixel = bytesPerPixel;
    s.rowsAdded = 1;
    return;
  }
  if (s.firstRow != nullptr) {
    addRow(s.columnSums.data(), s.firstRow, width, s.firstRowBytesPerPixel, true);
    s.firstRow = nullptr;
    s.rowsInNarrowSums = 1;
  }
  if (s.rowsInNarrowSums == kMaxRowsInNarrowSums) {
    s.wideSums.resize(s.columnSums.size(), 0);
    for (std::size_t i = 0; i < s.columnSums.size(); ++i) s.wideSums[i] += s.columnSums[i];
    s.rowsInNarrowSums = 0;
  }
  addRow(s.columnSums.data(), pixels, width, bytesPerPixel, s.rowsInNarrowSums == 0);
  ++s.rowsInNarrowSums;
  ++s.rowsAdded;
}

void CellRowPainter::finish() {
  Scratch& s = *scratch_;
  const StripeLayout::Geometry& g = layout_.geometry();
  const std::int64_t sourceWidth = g.source.width;
  const std::int64_t thickness = g.settings.thickness;
  const std::uint64_t reads = g.readsPerCell;
  const std::uint64_t rowsIn = static_cast<std::uint64_t>(s.rowsAdded);

  // The in-picture sums of the columns [begin, end), per channel.
  auto sumOf = [&](std::int64_t begin, std::int64_t end, std::uint64_t sums[3]) {
    if (s.rowsAdded == 0 || begin >= end) return;
    if (s.firstRow != nullptr) {
      sumColumns(s.firstRow, static_cast<std::size_t>(s.firstRowBytesPerPixel), begin, end, sums);
      return;
    }
    if (s.rowsInNarrowSums > 0) sumColumns(s.columnSums.data(), 3, begin, end, sums);
    if (!s.wideSums.empty()) sumColumns(s.wideSums.data(), 3, begin, end, sums);
  };

  // sum / reads rounded half to even, where sum adds 255 for each of the
  // `outside` reads that fall outside the reference.
  const std::uint8_t* table = g.averageTable ? g.averageTable->data() : nullptr;
  const bool fits64 = reads <= UINT64_MAX / 255;  // then 255 x reads fits in 64 bits
  auto average = [&](std::uint64_t inside, std::uint64_t outside) -> std::uint32_t {
    if (table) return table[inside + 255 * outside];
    if (fits64) return divideRoundedToEven<std::uint64_t>(inside + 255 * outside, reads);
    return divideRoundedToEven<Uint128>(Uint128{inside} + Uint128{255} * outside, reads);
  };
  auto paintCell = [&](std::int64_t c, const std::uint64_t inside[3], std::uint64_t outside) {
    // A cell that reads no pixel (a period or thickness below 1) averages 0.
    std::uint32_t averages[3] = {0, 0, 0};
    if (reads > 0) {
      for (int ch = 0; ch < 3; ++ch) averages[ch] = average(inside[ch], outside);
    }
    storeAverages(averages, &s.averages[3 * c]);
  };

  std::int64_t done = 0;  // cells worked out so far
  if (g.tiled && reads > 0 && s.rowsAdded > 0 && s.wideSums.empty()) {
    // Cells wholly inside the reference's columns, summed in one sweep.
    const std::int64_t cellWidth = 3 * thickness;
    const std::int64_t inner = std::min(g.cellsPerRow, sourceWidth / cellWidth);
    const std::uint64_t outside = reads - static_cast<std::uint64_t>(cellWidth) * rowsIn;
    auto sweep = [&](const auto* values, std::int64_t step) {
      if (table) {
        sweepCellsByTable(values, step, cellWidth, inner, table, 255 * outside,
                          s.averages.data());
        return;
      }
      for (std::int64_t c = 0; c < inner; ++c) {
        const auto* v = values + c * cellWidth * step;
        std::uint64_t inside[3] = {0, 0, 0};
        for (std::int64_t x = 0; x < cellWidth; ++x, v += step) {
          inside[0] += v[0];
          inside[1] += v[1];
          inside[2] += v[2];
        }
        paintCell(c, inside, outside);
      }
    };
    if (s.firstRow != nullptr) {
      sweep(s.firstRow, s.firstRowBytesPerPixel);
    } else {
      sweep(s.columnSums.data(), 3);
    }
    done = inner;
  } else if (!g.tiled) {
    // Stripes may overlap or wrap: running sums answer any span at once.
    std::uint64_t running[3] = {0, 0, 0};
    s.prefix[0] = s.prefix[1] = s.prefix[2] = 0;
    for (std::int64_t x = 0; x < sourceWidth; ++x) {
      sumOf(x, x + 1, running);
      for (int ch = 0; ch < 3; ++ch) s.prefix[3 * (x + 1) + ch] = running[ch];
    }
  }

  for (std::int64_t c = done; c < g.cellsPerRow; ++c) {
    std::uint64_t inside[3] = {0, 0, 0};
    std::uint64_t insideColumns = 0;
    if (g.tiled) {
      const std::int64_t begin = std::min(3 * thickness * c, sourceWidth);
      const std::int64_t end = std::min(begin + 3 * thickness, sourceWidth);
      sumOf(begin, end, inside);
      insideColumns = static_cast<std::uint64_t>(end - begin);
    } else {
      for (const Span& span : g.sourceColumns[c]) {
        if (span.empty()) continue;
        insideColumns += static_cast<std::uint64_t>(span.size());
        for (int ch = 0; ch < 3; ++ch) {
          inside[ch] += s.prefix[3 * span.end + ch] - s.prefix[3 * span.begin + ch];
        }
      }
    }
    // Pixels outside the reference count as 255 in every channel.
    paintCell(c, inside, reads - insideColumns * rowsIn);
  }
}

std::span<const Colour> CellRowPainter::columnColours() {
  Scratch& s = *scratch_;
  const StripeLayout::Geometry& g = layout_.geometry();
  s.columns.assign(static_cast<std::size_t>(g.canvas.width), kNoStripe);
  for (const OwnerRun& run : g.owners) {
    if (run.owner == kNoOwner) continue;
    std::fill(s.columns.begin() + run.begin, s.columns.begin() + run.end,
              stripeColourOf(g.mode, &s.averages[3 * (run.owner / 3)], static_cast<int>(run.owner % 3)));
  }
  return s.columns;
}

void CellRowPainter::writeBgr(std::uint8_t* out, int bytesPerPixel) const {
  const StripeLayout::Geometry& g = layout_.geometry();
  const std::uint8_t* averages = scratch_->averages.data();
  const std::int64_t width = g.canvas.width;
  if (g.tiled && g.shown.width == width) {
    // Stripes side by side from column 0 across the whole width. A stripe's
    // pixel is the mode's base (black or white) with its own channel set to
    // the cell's average: red in the left stripe, green in the middle one,
    // blue in the right one.
    const std::uint8_t base = g.mode == StripeMode::Rgb ? 0 : 255;
    const std::int64_t thickness = g.settings.thickness;
    std::int64_t x = 0;
    if (std::endian::native == std::endian::little && thickness == 1 && bytesPerPixel == 3) {
      // One cell is 9 bytes: base, base, red | base, green, base | blue,
      // base, base. The first 8 go out as one little-endian word.
      const std::uint64_t baseWord = base == 0 ? 0 : 0xFF00FF00FF00FFFFu;
      for (; x + 3 <= width; x += 3, out += 9, averages += 3) {
        const std::uint64_t word = baseWord | std::uint64_t{averages[2]} << 16 |
                                   std::uint64_t{averages[1]} << 32 | std::uint64_t{averages[0]} << 48;
        std::memcpy(out, &word, 8);
        out[8] = base;
      }
    }
    for (int stripe = static_cast<int>(x / thickness % 3); x < width; x += thickness) {
      const std::int64_t count = std::min(thickness, width - x);
      fillBgr(out, count, stripeColourOf(g.mode, averages, stripe), bytesPerPixel);
      out += count * bytesPerPixel;
      if (++stripe == 3) {
        stripe = 0;
        averages += 3;
      }
    }
    return;
  }
  std::int64_t done = 0;
  for (const OwnerRun& run : g.owners) {
    const Colour colour = run.owner == kNoOwner
                              ? g.background
                              : stripeColourOf(g.mode, averages + 3 * (run.owner / 3), static_cast<int>(run.owner % 3));
    fillBgr(out + run.begin * bytesPerPixel, run.end - run.begin, colour, bytesPerPixel);
    done = run.end;
  }
  fillBgr(out + done * bytesPerPixel, width - done, g.background, bytesPerPixel);
}

// ---------------------------------------------------------------------------

namespace {

// Reference rows as blue, green, red bytes: 24-bit and plain 32-bit rows
// are used as they are, other formats are converted into a buffer.
class SourceRows {
 public:
  explicit SourceRows(const Picture& picture) : picture_(picture) {
    if (picture.bitsPerPixel() == 24) {
      bytesPerPixel_ = 3;
      direct_ = true;
    } else if (picture.bitsPerPixel() == 32 && !picture.format().masks) {
      bytesPerPixel_ = 4;
      direct_ = true;
    } else {
      bytesPerPixel_ = 3;
      for (auto& buffer : buffers_) buffer.resize(3 * static_cast<std::size_t>(std::max(picture.width(), 0)));
    }
  }
  int bytesPerPixel() const { return bytesPerPixel_; }
  // Converted rows alternate between two buffers, so the row before stays
  // readable while the next one is added.
  const std::uint8_t* row(std::int64_t y) {
    const std::int32_t row = static_cast<std::int32_t>(y);
    if (direct_) return picture_.row(row);
    std::vector<std::uint8_t>& buffer = buffers_[next_];
    next_ ^= 1;
    picture_.readRowBgr(row, buffer.data());
    return buffer.data();
  }

 private:
  const Picture& picture_;
  int bytesPerPixel_ = 3;
  bool direct_ = false;
  std::vector<std::uint8_t> buffers_[2];
  int next_ = 0;
};

void addSourceRows(CellRowPainter& painter, SourceRows& source, Span rows) {
  for (std::int64_t y = rows.begin; y < rows.end; ++y) {
    painter.addSourceRow(source.row(y), source.bytesPerPixel());
  }
}

// Any layout, any canvas format: the steps in their literal order, with
// the drawing clipped and the reading counted rather than done.
void paintInOrder(const StripeLayout& layout, Picture& canvas, Size shown, const Picture& reference) {
  const Colour background = layout.background();
  canvas.fillRect(0, 0, shown.width, shown.height, background);
  CellRowPainter painter(layout);
  SourceRows source(reference);
  const std::int64_t width = std::min(shown.width, canvas.width());
  for (std::int64_t k = 0; k < layout.cellRowCount(); ++k) {
    const Span rows = layout.paintedRows(k);
    if (rows.empty()) continue;  // nothing of it would be seen
    painter.begin(k);
    addSourceRows(painter, source, layout.sourceRows(k));
    painter.finish();
    const std::span<const Colour> colours = painter.columnColours();
    for (std::int64_t y = rows.begin; y < rows.end; ++y) {
      for (std::int64_t x = 0; x < width;) {
        if (colours[x] == CellRowPainter::kNoStripe) {
          ++x;
          continue;
        }
        std::int64_t end = x + 1;
        while (end < width && colours[end] != CellRowPainter::kNoStripe) ++end;
        canvas.drawRun(static_cast<std::int32_t>(y), static_cast<std::int32_t>(x),
                       static_cast<std::int32_t>(end), colours.data() + x);
        x = end;
      }
    }
  }
  for (std::int64_t y = 0; y < canvas.height(); ++y) {
    if (layout.isGapRow(y)) canvas.fillRect(0, y, shown.width, y + 1, background);
  }
}

// Copies a finished row into the canvas. Rows of pictures far larger than
// the caches are streamed past them: stores that skip the cache write each
// byte once instead of reading the line in first.
class RowCopier {
 public:
  explicit RowCopier(bool stream) : stream_(stream) {}
  ~RowCopier() {
#if defined(__SSE2__)
    if (stream_) _mm_sfence();
#endif
  }
  void copy(std::uint8_t* to, const std::uint8_t* from, std::size_t size) const {
#if defined(__SSE2__)
    if (stream_) {
      const std::size_t head = std::min(size, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
      std::memcpy(to, from, head);
      std::size_t at = head;
      for (; at + 64 <= size; at += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at + 48), d);
      }
      std::memcpy(to + at, from + at, size - at);
      return;
    }
#endif
    std::memcpy(to, from, size);
  }

 private:
  bool stream_;
};

// Canvases above this many bytes are written with streaming stores.
constexpr std::size_t kStreamingBytes = std::size_t{32} << 20;

// A banded layout on a 24-bit or plain 32-bit canvas: each canvas row is
// written once, with its final bytes, and the cell rows are independent.
void paintBands(const StripeLayout& layout, std::span<std::uint8_t* const> rows, int bytesPerPixel,
                const Picture& reference, std::int64_t firstCellRow, std::int64_t endCellRow) {
  CellRowPainter painter(layout);
  SourceRows source(reference);
  const std::int64_t width = layout.canvas().width;
  const std::size_t rowBytes = static_cast<std::size_t>(width * bytesPerPixel);
  const RowCopier copier(rowBytes * rows.size() > kStreamingBytes);
  for (std::int64_t k = firstCellRow; k < endCellRow; ++k) {
    const Span painted = layout.paintedRows(k);
    const std::uint8_t* stripes = nullptr;
    for (std::int64_t y = painted.begin; y < painted.end; ++y) {
      if (layout.isGapRow(y)) {
        fillBgr(rows[y], width, layout.background(), bytesPerPixel);
      } else if (stripes != nullptr) {
        copier.copy(rows[y], stripes, rowBytes);
      } else {
        painter.begin(k);
        addSourceRows(painter, source, layout.sourceRows(k));
        painter.finish();
        painter.writeBgr(rows[y], bytesPerPixel);
        stripes = rows[y];
      }
    }
  }
}

// Pictures at least this large are painted by two threads.
constexpr std::int64_t kParallelPixels = 12'000'000;

void paintBanded(const StripeLayout& layout, Picture& canvas, const Picture& reference) {
  const int bytesPerPixel = canvas.bitsPerPixel() / 8;
  // Every row is written in full below: a shared store need not be copied.
  canvas.prepareToOverwrite();
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(canvas.height()));
  for (std::int32_t y = 0; y < canvas.height(); ++y) rows[y] = canvas.drawableRow(y);

  const std::int64_t cellRows = layout.cellRowCount();
  const std::int64_t pixels = std::int64_t{canvas.width()} * canvas.height();
  if (pixels < kParallelPixels || cellRows < 2 || std::thread::hardware_concurrency() < 2) {
    paintBands(layout, rows, bytesPerPixel, reference, 0, cellRows);
    return;
  }
  // Cell rows paint disjoint canvas rows, so two threads share the work.
  const std::int64_t middle = cellRows / 2;
  std::exception_ptr failure;
  std::thread helper([&] {
    try {
      paintBands(layout, rows, bytesPerPixel, reference, middle, cellRows);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  try {
    paintBands(layout, rows, bytesPerPixel, reference, 0, middle);
  } catch (...) {
    helper.join();
    throw;
  }
  helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void stripeTransform(StripeMode mode, Picture& displayed, std::int32_t width, std::int32_t height,
                     const Picture& reference, const FieldTexts& fields) {
  const std::int32_t red = StrToInt(fields.red);
  const std::int32_t green = StrToInt(fields.green);
  const std::int32_t blue = StrToInt(fields.blue);
  const Colour background = backgroundColour(red, green, blue);

  // Drawing on an empty picture first gives it the size it is shown at.
  if (displayed.empty() && width > 0 && height > 0) {
    PictureFormat format;
    format.width = width;
    format.height = height;
    displayed = Picture::blank(format);
  }
  const Size shown{width, height};
  const Size canvas{displayed.width(), displayed.height()};

  // The background fill comes before the other fields are converted, so a
  // failure from here on leaves the shown area entirely background.
  std::optional<StripeLayout> layout;
  try {
    StripeSettings settings;
    settings.period = StrToInt(fields.period);
    settings.gap = StrToInt(fields.gap);
    settings.thickness = StrToInt(fields.thickness);
    layout.emplace(mode, shown, canvas, Size{reference.width(), reference.height()}, settings, background);
  } catch (const Exception&) {
    displayed.fillRect(0, 0, width, height, background);
    throw;
  }

  const bool bgrCanvas = displayed.bitsPerPixel() == 24 ||
                         (displayed.bitsPerPixel() == 32 && !displayed.format().masks);
  if (layout->banded() && bgrCanvas) {
    paintBanded(*layout, displayed, reference);
  } else {
    paintInOrder(*layout, displayed, shown, reference);
  }
}

}  // namespace strivane

#include "render/stripes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>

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
  bool banded = false;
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
  std::vector<std::uint32_t> columnSums;  // blue, green, red per reference column
  std::vector<std::uint64_t> wideSums;    // overflow of columnSums for very tall cells
  std::vector<std::uint64_t> prefix;      // running sums: prefix[3x + ch] = sum of columns < x
  std::int64_t rowsAdded = 0;             // reference rows in the sums
  std::int64_t rowsInNarrowSums = 0;
  std::vector<Colour> stripeColours;      // per cell x 3 + stripe
  std::vector<Colour> columns;            // per canvas column
  std::vector<std::uint8_t> averageTable; // sum -> rounded average, for small divisors
};

namespace {

// A 32-bit column sum holds this many rows of 255 before it could overflow.
constexpr std::int64_t kMaxRowsInNarrowSums = 0xFFFFFFFFu / 255;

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

}  // namespace

CellRowPainter::CellRowPainter(const StripeLayout& layout)
    : layout_(layout), scratch_(std::make_unique<Scratch>()) {
  const StripeLayout::Geometry& g = layout.geometry();
  const std::size_t sourceWidth = static_cast<std::size_t>(g.source.width);
  scratch_->columnSums.resize(3 * sourceWidth);
  scratch_->prefix.resize(3 * (sourceWidth + 1));
  scratch_->stripeColours.resize(static_cast<std::size_t>(g.cellsPerRow) * 3);
  if (g.readsPerCell > 0 && g.readsPerCell <= kMaxTableDivisor) {
    const std::uint64_t divisor = g.readsPerCell;
    scratch_->averageTable.resize(255 * divisor + 1);
    for (std::uint64_t sum = 0; sum <= 255 * divisor; ++sum) {
      scratch_->averageTable[sum] = static_cast<std::uint8_t>(divideRoundedToEven(sum, divisor));
    }
  }
}

CellRowPainter::~CellRowPainter() = default;

void CellRowPainter::begin(std::int64_t) {
  scratch_->rowsAdded = 0;
  scratch_->rowsInNarrowSums = 0;
  scratch_->wideSums.clear();
}

void CellRowPainter::addSourceRow(const std::uint8_t* pixels, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const std::size_t width = static_cast<std::size_t>(layout_.geometry().source.width);
  std::uint32_t* sums = s.columnSums.data();
  if (s.rowsInNarrowSums == kMaxRowsInNarrowSums) {
    s.wideSums.resize(s.columnSums.size(), 0);
    for (std::size_t i = 0; i < s.columnSums.size(); ++i) s.wideSums[i] += sums[i];
    s.rowsInNarrowSums = 0;
  }
  const bool first = s.rowsInNarrowSums == 0;
  if (bytesPerPixel == 3) {
    const std::size_t count = 3 * width;
    if (first) {
      for (std::size_t i = 0; i < count; ++i) sums[i] = pixels[i];
    } else {
      for (std::size_t i = 0; i < count; ++i) sums[i] += pixels[i];
    }
  } else {
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const std::uint32_t value = pixels[x * 4 + ch];
        sums[x * 3 + ch] = first ? value : sums[x * 3 + ch] + value;
      }
    }
  }
  ++s.rowsInNarrowSums;
  ++s.rowsAdded;
}

void CellRowPainter::finish() {
  Scratch& s = *scratch_;
  const StripeLayout::Geometry& g = layout_.geometry();
  const std::size_t sourceWidth = static_cast<std::size_t>(g.source.width);

  // Running sums over the reference columns of this cell row.
  std::uint64_t running[3] = {0, 0, 0};
  s.prefix[0] = s.prefix[1] = s.prefix[2] = 0;
  const bool narrow = s.rowsInNarrowSums > 0;
  const bool wide = !s.wideSums.empty();
  for (std::size_t x = 0; x < sourceWidth; ++x) {
    for (std::size_t ch = 0; ch < 3; ++ch) {
      const std::size_t i = 3 * x + ch;
      running[ch] += (narrow ? s.columnSums[i] : 0) + (wide ? s.wideSums[i] : 0);
      s.prefix[i + 3] = running[ch];
    }
  }

  const std::uint64_t reads = g.readsPerCell;
  const std::uint64_t rowsIn = static_cast<std::uint64_t>(s.rowsAdded);
  const bool table = !s.averageTable.empty();
  // Sums of up to 255 x reads fit in 64 bits below this divisor.
  const bool fits64 = reads <= UINT64_MAX / 255;
  for (std::int64_t c = 0; c < g.cellsPerRow; ++c) {
    std::uint32_t average[3] = {0, 0, 0};
    // A cell that reads no pixel (a period or thickness below 1) averages 0.
    if (reads > 0) {
      std::uint64_t inside[3] = {0, 0, 0};
      std::uint64_t insideColumns = 0;
      for (const Span& span : g.sourceColumns[c]) {
        if (span.empty()) continue;
        insideColumns += static_cast<std::uint64_t>(span.size());
        for (int ch = 0; ch < 3; ++ch) {
          inside[ch] += s.prefix[3 * span.end + ch] - s.prefix[3 * span.begin + ch];
        }
      }
      // Pixels outside the reference count as 255 in every channel.
      const std::uint64_t outside = reads - insideColumns * rowsIn;
      for (int ch = 0; ch < 3; ++ch) {
        if (table) {
          average[ch] = s.averageTable[inside[ch] + 255 * outside];
        } else if (fits64) {
          average[ch] = divideRoundedToEven<std::uint64_t>(inside[ch] + 255 * outside, reads);
        } else {
          average[ch] = divideRoundedToEven<Uint128>(Uint128{inside[ch]} + Uint128{255} * outside, reads);
        }
      }
    }
    for (int stripe = 0; stripe < 3; ++stripe) {
      s.stripeColours[3 * c + stripe] = stripeColour(g.mode, stripe, average);
    }
  }
}

std::span<const Colour> CellRowPainter::columnColours() {
  Scratch& s = *scratch_;
  const StripeLayout::Geometry& g = layout_.geometry();
  s.columns.assign(static_cast<std::size_t>(g.canvas.width), kNoStripe);
  for (const OwnerRun& run : g.owners) {
    if (run.owner == kNoOwner) continue;
    std::fill(s.columns.begin() + run.begin, s.columns.begin() + run.end, s.stripeColours[run.owner]);
  }
  return s.columns;
}

void CellRowPainter::writeBgr(std::uint8_t* out, int bytesPerPixel) const {
  const StripeLayout::Geometry& g = layout_.geometry();
  std::int64_t done = 0;
  for (const OwnerRun& run : g.owners) {
    const Colour colour = run.owner == kNoOwner ? g.background : scratch_->stripeColours[run.owner];
    fillBgr(out + run.begin * bytesPerPixel, run.end - run.begin, colour, bytesPerPixel);
    done = run.end;
  }
  fillBgr(out + done * bytesPerPixel, g.canvas.width - done, g.background, bytesPerPixel);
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
      buffer_.resize(3 * static_cast<std::size_t>(std::max(picture.width(), 0)));
    }
  }
  int bytesPerPixel() const { return bytesPerPixel_; }
  const std::uint8_t* row(std::int64_t y) {
    const std::int32_t row = static_cast<std::int32_t>(y);
    if (direct_) return picture_.row(row);
    picture_.readRowBgr(row, buffer_.data());
    return buffer_.data();
  }

 private:
  const Picture& picture_;
  int bytesPerPixel_ = 3;
  bool direct_ = false;
  std::vector<std::uint8_t> buffer_;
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

// A banded layout on a 24-bit or plain 32-bit canvas: each canvas row is
// written once, with its final bytes, and the cell rows are independent.
void paintBands(const StripeLayout& layout, std::span<std::uint8_t* const> rows, int bytesPerPixel,
                const Picture& reference, std::int64_t firstCellRow, std::int64_t endCellRow) {
  CellRowPainter painter(layout);
  SourceRows source(reference);
  const std::int64_t width = layout.canvas().width;
  for (std::int64_t k = firstCellRow; k < endCellRow; ++k) {
    const Span painted = layout.paintedRows(k);
    const std::uint8_t* stripes = nullptr;
    for (std::int64_t y = painted.begin; y < painted.end; ++y) {
      if (layout.isGapRow(y)) {
        fillBgr(rows[y], width, layout.background(), bytesPerPixel);
      } else if (stripes != nullptr) {
        std::memcpy(rows[y], stripes, static_cast<std::size_t>(width * bytesPerPixel));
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

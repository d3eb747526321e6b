// Horizontal stripes a band of rows at a time.
//
// The transform of the transposed picture, transposed back, when its layout
// is banded and its cells tile: cell c of the transposed picture's rows is
// the band of rows [cNT, cNT + NT) here, and its cell row k the columns
// [kP, kP + P). A band's columns are summed over its rows as a vertical
// cell row's are (the layout EngineAccess::acrossLayout() gives), and each
// of its N stripes is T rows of one and the same row: the cells' colours,
// P columns each, with the gap bands as background columns.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "render/layout.h"

namespace strivane {

namespace detail {

// The columns of a row of horizontal stripes: runs of the columns of one
// cell (cell row k of the turned layout), or of a gap band.
struct ColumnRun {
  std::int64_t begin;
  std::int64_t end;
  std::int64_t cell;  // -1 in a gap band
};

struct AcrossGeometry {
  StripeLayout turned;  // of the transposed picture
  StripeLayout across;  // the bands as vertical cell rows, for the sums
  std::vector<ColumnRun> runs;
  Size canvas;          // as it lies
  bool banded = false;
};

namespace {

std::vector<ColumnRun> columnRunsOf(const StripeLayout& turned) {
  std::vector<ColumnRun> runs;
  for (std::int64_t k = 0; k < turned.cellRowCount(); ++k) {
    const Span columns = turned.paintedRows(k);
    for (std::int64_t x = columns.begin; x < columns.end;) {
      const bool gap = turned.isGapRow(x);
      std::int64_t end = x + 1;
      while (end < columns.end && turned.isGapRow(end) == gap) ++end;
      runs.push_back({x, end, gap ? -1 : k});
      x = end;
    }
  }
  return runs;
}

Size transposedSize(Size size) { return {size.height, size.width}; }

}  // namespace

AcrossLayout EngineAccess::across(StripeLayout turned, Size source) {
  AcrossLayout layout;
  const Size canvas = transposedSize(turned.canvas());
  // Only a banded, tiled layout falls in bands; no other is summed here.
  const bool banded = turned.banded() && geometryOf(turned).tiled;
  StripeLayout sums = banded ? acrossLayout(turned, source) : StripeLayout();
  std::vector<ColumnRun> runs = banded ? columnRunsOf(turned) : std::vector<ColumnRun>();
  layout.geometry_ = std::make_unique<AcrossGeometry>(
      AcrossGeometry{std::move(turned), std::move(sums), std::move(runs), canvas, banded});
  return layout;
}

}  // namespace detail

AcrossLayout::AcrossLayout(StripeMode mode, Size size, StripeSettings settings, Colour background,
                           const StripeStyle& style)
    : AcrossLayout(detail::EngineAccess::across(
          StripeLayout(mode, detail::transposedSize(size), detail::transposedSize(size),
                       detail::transposedSize(size), settings, background, style),
          size)) {}

AcrossLayout::AcrossLayout() = default;
AcrossLayout::~AcrossLayout() = default;
AcrossLayout::AcrossLayout(AcrossLayout&&) noexcept = default;
AcrossLayout& AcrossLayout::operator=(AcrossLayout&&) noexcept = default;

bool AcrossLayout::banded() const { return geometry_->banded; }
Size AcrossLayout::canvas() const { return geometry_->canvas; }
std::int64_t AcrossLayout::bandCount() const { return geometry_->banded ? geometry_->across.cellRowCount() : 0; }
int AcrossLayout::stripesPerCell() const { return detail::stripesPerCell(geometryOf(geometry_->turned)); }

Span AcrossLayout::sourceRows(std::int64_t c) const { return geometry_->across.sourceRows(c); }

Span AcrossLayout::stripeRows(std::int64_t c, int s) const {
  const std::int64_t thickness = geometryOf(geometry_->turned).settings.thickness;
  const std::int64_t top = (c * stripesPerCell() + s) * thickness;
  return {std::min<std::int64_t>(top, geometry_->canvas.height),
          std::min<std::int64_t>(top + thickness, geometry_->canvas.height)};
}

AcrossPainter::AcrossPainter(const AcrossLayout& layout)
    : layout_(layout),
      painter_(std::make_unique<CellRowPainter>(layout.geometry_->across)),
      // Room for the widest row and the 5 bytes the last short run's stores
      // may run past a 3-byte row.
      row_(static_cast<std::size_t>(std::max(layout.canvas().width, 0)) * 4 + 5) {}

AcrossPainter::~AcrossPainter() = default;

void AcrossPainter::begin(std::int64_t c) { painter_->begin(c); }
void AcrossPainter::addSourceRow(const std::uint8_t* pixels, int bytesPerPixel) {
  painter_->addSourceRow(pixels, bytesPerPixel);
}
void AcrossPainter::addSourceRows(std::span<const std::uint8_t* const> rows, int bytesPerPixel) {
  painter_->addSourceRows(rows, bytesPerPixel);
}
void AcrossPainter::finish() { painter_->finish(); }

const std::uint8_t* AcrossPainter::stripeRow(int s, int bytesPerPixel) {
  const detail::LayoutGeometry& g = geometryOf(layout_.geometry_->turned);
  const std::uint8_t* averages = detail::EngineAccess::averages(*painter_);
  for (const detail::ColumnRun& run : layout_.geometry_->runs) {
    std::uint8_t* out = row_.data() + run.begin * bytesPerPixel;
    const Colour colour =
        run.cell < 0 ? g.background : detail::stripeColour(g, averages + detail::kChannels * run.cell, s);
    if (bytesPerPixel == detail::kBgrPixelBytes && run.end - run.begin <= 16) {
      // The pixel repeated in an 8-byte word (blue, green, red, blue, green,
      // red, blue, green), stored every 6 bytes: the last store runs up to 5
      // bytes past the run, into the next one (written over next) or the
      // row's spare bytes.
      const std::uint64_t pixel = std::uint64_t{blueOf(colour)} | std::uint64_t{greenOf(colour)} << 8 |
                                  std::uint64_t{redOf(colour)} << 16;
      const std::uint64_t word = pixel | pixel << 24 | pixel << 48;
      for (std::int64_t x = run.begin; x < run.end; x += 2, out += 2 * detail::kBgrPixelBytes) {
        std::memcpy(out, &word, 8);
      }
    } else {
      fillBgr(out, run.end - run.begin, colour, bytesPerPixel);
    }
  }
  return row_.data();
}

}  // namespace strivane

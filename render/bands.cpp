// The band driver: every painting of cell rows or bands, whatever holds
// the rows, goes through these two loops.
#include "render/layout.h"

namespace strivane {
namespace {

// The indices of `range` in `order`: for (Walk walk(range, order); walk; walk.next()).
class Walk {
 public:
  Walk(Span range, PaintOrder order)
      : step_(order == PaintOrder::BottomUp ? -1 : 1),
        at_(order == PaintOrder::BottomUp ? range.end - 1 : range.begin),
        left_(range.size()) {}
  explicit operator bool() const { return left_ > 0; }
  std::int64_t operator*() const { return at_; }
  // True when another index follows this one.
  bool hasNext() const { return left_ > 1; }
  std::int64_t nextIndex() const { return at_ + step_; }
  void next() {
    at_ += step_;
    --left_;
  }

 private:
  std::int64_t step_;
  std::int64_t at_;
  std::int64_t left_;
};

}  // namespace

void paintCellRows(const StripeLayout& layout, CellRowPainter& painter, ReferenceRows& reference, CanvasRows& canvas,
                   Span cellRows, PaintOrder order) {
  for (Walk k(cellRows, order); k; k.next()) {
    const Span painted = layout.paintedRows(*k);
    if (painted.empty()) continue;  // below the canvas
    if (layout.hasStripeRow(painted)) {
      painter.begin(*k);
      reference.addTo(painter, layout.sourceRows(*k));
      if (k.hasNext()) reference.fetchAhead(layout.sourceRows(k.nextIndex()));
      painter.finish();
    } else {
      reference.skip(layout.sourceRows(*k));
    }
    canvas.write(painter, painted);
  }
}

void paintAcrossBands(const AcrossLayout& layout, AcrossPainter& painter, ReferenceRows& reference,
                      StripeRows& stripes, int bytesPerPixel, Span bands, PaintOrder order) {
  for (Walk c(bands, order); c; c.next()) {
    const Span rows = layout.sourceRows(*c);
    if (rows.empty()) continue;  // below the canvas, as each of its stripes is
    painter.begin(*c);
    reference.addTo(detail::EngineAccess::cells(painter), rows);
    if (c.hasNext()) reference.fetchAhead(layout.sourceRows(c.nextIndex()));
    painter.finish();
    for (Walk s(Span{0, layout.stripesPerCell()}, order); s; s.next()) {
      const Span painted = layout.stripeRows(*c, static_cast<int>(*s));
      if (!painted.empty()) stripes.write(painted, painter.stripeRow(static_cast<int>(*s), bytesPerPixel));
    }
  }
}

CellRowPainter& detail::EngineAccess::cells(AcrossPainter& painter) { return *painter.painter_; }

}  // namespace strivane

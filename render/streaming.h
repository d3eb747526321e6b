// The engine underneath the transform, for callers that hold only a few
// rows at a time (the command-line tool streams large files through it).
//
// A transform paints a layout's cell rows (vertical stripes) or bands
// (horizontal stripes) one after another. paintCellRows() and
// paintAcrossBands() drive every such painting: a ReferenceRows gives each
// cell row's reference rows to the painter, and a CanvasRows or StripeRows
// takes the painted rows, wherever both live (a picture in memory, a file
// read and written by position, rows decoded and encoded as they pass).
//
// All arithmetic on positions wraps at 32 bits as the transform's counted
// loops do, yet the work depends only on the pictures' sizes, never on the
// field values: pixels outside the reference are counted, not read, and
// lines outside the picture are skipped in closed form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "render/render.h"

namespace strivane {

namespace detail {
struct LayoutGeometry;  // defined inside the engine only
struct AcrossGeometry;
struct EngineAccess;
}

// The geometry of one transform run, fixed by the sizes and the settings.
class StripeLayout {
 public:
  // `shown`: the size the window shows the displayed picture at (W x H),
  // which places the cells and bands; `canvas`: the displayed picture's own
  // size, which clips the drawing; `source`: the reference picture's size.
  // Throws EDivByZero when the period is 0, or when the thickness is 0 and
  // there is at least one row of cells.
  // `style` chooses the stripes (its terms; the mode's when it has none),
  // linear light and the edge rule; the layout is always the vertical,
  // unscaled one (orientation and scale are the painters' to apply).
  StripeLayout(StripeMode mode, Size shown, Size canvas, Size source, StripeSettings settings,
               Colour background, const StripeStyle& style = {});
  ~StripeLayout();
  StripeLayout(StripeLayout&&) noexcept;
  StripeLayout& operator=(StripeLayout&&) noexcept;

  Size canvas() const;
  Size source() const;
  Colour background() const;

  // The rows of cells are k = 0 .. cellRowCount() - 1.
  std::int64_t cellRowCount() const;
  // The reference rows cell row k reads, clipped to the reference.
  Span sourceRows(std::int64_t k) const;
  // The canvas rows the stripe lines of cell row k paint, clipped.
  Span paintedRows(std::int64_t k) const;
  // True when canvas row y lies in a gap band (painted background last).
  bool isGapRow(std::int64_t y) const;
  // True when some row of `rows` is not in a gap band: only then does the
  // cell row painting them need its averages.
  bool hasStripeRow(Span rows) const;
  // True when the canvas is the shown size and cell row k paints exactly
  // the rows [kP, kP + P) with nothing wrapping: then every canvas row is
  // painted by one cell row at most, in order, and a row is final (gap or
  // stripes, background where no stripe falls) as soon as its cell row has
  // been worked out.
  bool banded() const;

 private:
  friend const detail::LayoutGeometry& geometryOf(const StripeLayout& layout);
  friend struct detail::EngineAccess;
  StripeLayout() = default;
  std::unique_ptr<detail::LayoutGeometry> geometry_;
};

// Works out the stripe colours of one cell row at a time from its reference
// rows. Keeps scratch buffers; use one per thread.
class CellRowPainter {
 public:
  explicit CellRowPainter(const StripeLayout& layout);
  ~CellRowPainter();

  // Starts cell row k; its source rows follow, in any order.
  void begin(std::int64_t k);
  // The cell row begun last.
  std::int64_t cellRow() const;
  // Adds one reference row of the current cell row: source().width pixels
  // of `bytesPerPixel` (3 or 4) bytes each, blue, green, red first. The
  // bytes must stay readable until the next addSourceRow() or finish()
  // has returned.
  void addSourceRow(const std::uint8_t* pixels, int bytesPerPixel);
  // Adds several reference rows of the current cell row at once, as
  // addSourceRow() on each in turn would, but summing each column over all
  // of them in registers. A single row must stay readable as addSourceRow()
  // asks; of two or more, none is read once the call has returned.
  void addSourceRows(std::span<const std::uint8_t* const> rows, int bytesPerPixel);
  // True when the sums of the cell row's first `rowCount` rows can be set
  // at once through columnSumsToSet(): no row taken yet, at most 257, and
  // not in linear light.
  bool takesColumnSums(std::size_t rowCount) const;
  // The column sums for the caller to set, as if `rowCount` rows had been
  // added: for each reference column its blue, green and red summed over
  // the rows, 16 bits each. A caller that reads rows in another format
  // sums them as it decodes them, without writing them out as bytes.
  std::span<std::uint16_t> columnSumsToSet(std::size_t rowCount);
  // Adds the rows `other`, a painter of the same layout begun on the same
  // cell row, has taken so far, as if they had been added here: threads can
  // each sum a part of one tall cell row. `other` is begun anew before it
  // takes rows again; a single row it holds must stay readable until
  // finish() here.
  void addSumsOf(const CellRowPainter& other);
  // Finishes the cell row: works out the averages and stripe colours.
  void finish();
  // After finish(): the colour the stripe lines give each canvas column,
  // kNoStripe where no line falls.
  std::span<const Colour> columnColours() const;
  // After finish(): the same as pixel bytes, canvas().width pixels of
  // `bytesPerPixel` (3, or 4 with a zero fourth byte), background where no
  // line falls.
  void writeBgr(std::uint8_t* out, int bytesPerPixel) const;
  // After finish(): the same row, held here until the next begin() or
  // finish(), for a row copied to many places.
  const std::uint8_t* bgrRow(int bytesPerPixel) const;

  static constexpr Colour kNoStripe = 0xFFFFFFFFu;

 private:
  friend struct detail::EngineAccess;
  struct Scratch;
  void addLinearSourceRows(std::span<const std::uint8_t* const> rows, int bytesPerPixel);
  const StripeLayout& layout_;
  std::unique_ptr<Scratch> scratch_;
};

// Where a banded painting puts canvas row y: its first byte. The row holds
// canvas().width pixels and stays writable while the band is painted.
using RowAddress = std::function<std::uint8_t*(std::int64_t y)>;

// Gives the canvas rows `rows` of cell row k of a banded layout their final
// bytes: background in a gap band, the cell row's stripes elsewhere. When
// layout.hasStripeRow(rows), `painter` must hold cell row k finished. The
// first stripe row is written by the painter and the others copied from it;
// with `streamingStores` the copies bypass the caches (for canvases far
// larger than them).
void writeCellRowLines(const StripeLayout& layout, const CellRowPainter& painter, Span rows,
                       const RowAddress& rowAt, int bytesPerPixel, bool streamingStores);

// Writes `count` pixels of `colour` as blue, green, red bytes (and a zero
// fourth byte when `bytesPerPixel` is 4).
void fillBgr(std::uint8_t* out, std::int64_t count, Colour colour, int bytesPerPixel);

// Horizontal stripes a band of rows at a time, for callers that hold only a
// few rows. With N stripes per cell, thickness T and period P, band c is the
// rows [cNT, cNT + NT): it reads only those rows of the reference and
// paints only those rows of the canvas, its cells P columns wide, stripe s
// the T rows from cNT + sT, each of them the same row.
class AcrossLayout {
 public:
  // The horizontal transform of a `size` picture shown at its own size
  // (style.orientation and style.scale are not read: a scaled transform is
  // this one on the enlarged rows).
  // Throws what StripeLayout throws for the transposed picture.
  AcrossLayout(StripeMode mode, Size size, StripeSettings settings, Colour background,
               const StripeStyle& style = {});
  ~AcrossLayout();
  AcrossLayout(AcrossLayout&&) noexcept;
  AcrossLayout& operator=(AcrossLayout&&) noexcept;

  // True when the bands tile the picture from the top, each read and
  // painted once, in order; only then may the bands be painted. Any other
  // layout (a wrapping or oversized cell, a period past the picture's
  // 32-bit range) takes the whole-picture transform.
  bool banded() const;
  Size canvas() const;
  // The bands are c = 0 .. bandCount() - 1 (none unless banded).
  std::int64_t bandCount() const;
  int stripesPerCell() const;
  // The reference rows band c reads, clipped to the reference.
  Span sourceRows(std::int64_t c) const;
  // The canvas rows stripe s of band c paints, clipped to the canvas.
  Span stripeRows(std::int64_t c, int s) const;

 private:
  friend class AcrossPainter;
  friend struct detail::EngineAccess;
  AcrossLayout();
  std::unique_ptr<detail::AcrossGeometry> geometry_;
};

// Works out the stripes of one band at a time from its reference rows, as
// CellRowPainter does for a cell row. Keeps scratch buffers; use one per
// thread.
class AcrossPainter {
 public:
  explicit AcrossPainter(const AcrossLayout& layout);
  ~AcrossPainter();

  // Starts band c; its source rows follow, in any order, each with the
  // lifetime CellRowPainter's addSourceRow() and addSourceRows() ask for.
  void begin(std::int64_t c);
  void addSourceRow(const std::uint8_t* pixels, int bytesPerPixel);
  void addSourceRows(std::span<const std::uint8_t* const> rows, int bytesPerPixel);
  void finish();
  // After finish(): every row of stripe s, canvas().width pixels of
  // `bytesPerPixel` (3, or 4 with a zero fourth byte). The bytes are the
  // painter's own, readable until the next call.
  const std::uint8_t* stripeRow(int s, int bytesPerPixel);

 private:
  friend struct detail::EngineAccess;
  const AcrossLayout& layout_;
  std::unique_ptr<CellRowPainter> painter_;
  std::vector<std::uint8_t> row_;
};


// ---------------------------------------------------------------------------
// The band driver.

// The order cell rows or bands are painted in: top row first, or bottom row
// first for files that store their rows so.
enum class PaintOrder : std::uint8_t { TopDown, BottomUp };

// Where the driver reads the reference rows of a cell row or band.
class ReferenceRows {
 public:
  virtual ~ReferenceRows() = default;
  // Adds the reference rows `rows` to `painter`, begun on the cell row
  // they belong to (the lifetimes CellRowPainter::addSourceRows() asks for
  // are the source's to keep).
  virtual void addTo(CellRowPainter& painter, Span rows) = 0;
  // The rows `rows` of a cell row that paints no stripe: nothing is added,
  // but a source read in order reads past them.
  virtual void skip(Span rows) { static_cast<void>(rows); }
  // The rows `rows` are added next: a source in memory fetches their
  // starts while the cell row before is finished.
  virtual void fetchAhead(Span rows) { static_cast<void>(rows); }
};

// Where the driver puts the canvas rows of a cell row.
class CanvasRows {
 public:
  virtual ~CanvasRows() = default;
  // Gives canvas rows `rows` their final bytes (see writeCellRowLines());
  // `painter` holds their cell row finished when layout.hasStripeRow(rows).
  virtual void write(const CellRowPainter& painter, Span rows) = 0;
};

// Where the driver puts the rows of a band's stripes.
class StripeRows {
 public:
  virtual ~StripeRows() = default;
  // Canvas rows `rows` all become `stripe` (canvas().width pixels).
  virtual void write(Span rows, const std::uint8_t* stripe) = 0;
};

// Paints the cell rows `cellRows` of `layout`, in `order`: each cell row
// with a stripe row is begun on `painter`, given its reference rows and
// finished, and its canvas rows are written. Cell rows that paint no row
// are passed over. Only a banded layout paints each canvas row once, so
// that the rows written are final; any other needs a canvas that draws
// over what cell rows before it drew.
void paintCellRows(const StripeLayout& layout, CellRowPainter& painter, ReferenceRows& reference, CanvasRows& canvas,
                   Span cellRows, PaintOrder order = PaintOrder::TopDown);

// Paints the bands `bands` of a banded horizontal layout, in `order`, the
// stripes of each band in the same order, as `bytesPerPixel` pixels.
void paintAcrossBands(const AcrossLayout& layout, AcrossPainter& painter, ReferenceRows& reference,
                      StripeRows& stripes, int bytesPerPixel, Span bands, PaintOrder order = PaintOrder::TopDown);

}  // namespace strivane

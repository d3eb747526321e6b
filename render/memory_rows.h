// Inside the engine only: the band driver's sources and canvases for rows
// in memory (pictures, and the pixels of bindings).
#pragma once

#include <cstdint>
#include <vector>

#include "render/layout.h"
#include "render/row_copier.h"

namespace strivane::detail {

class RowDecoder;

// The reference rows of a picture: 24-bit and plain 32-bit rows where they
// lie (the next cell row's starts fetched ahead); rows of other formats
// summed as they are decoded where `decoder` sums them, else decoded to
// blue, green, red a pass of rows at a time (by `decoder` when given, by
// the picture otherwise).
class PictureRows final : public ReferenceRows {
 public:
  // `decoder`, when given, decodes `picture`'s rows and outlives this.
  explicit PictureRows(const Picture& picture, const RowDecoder* decoder = nullptr);
  void addTo(CellRowPainter& painter, Span rows) override;
  void fetchAhead(Span rows) override;

 private:
  void decodeRow(std::int64_t y, std::uint8_t* out) const;

  const Picture& picture_;
  const RowDecoder* decoder_;
  bool direct_ = false;
  int bytesPerPixel_ = kBgrPixelBytes;
  std::size_t rowBytes_ = 0;
  std::size_t rowsPerPass_ = 0;          // rows decoded for one pass
  std::vector<std::uint8_t> converted_;  // those rows
  std::vector<const std::uint8_t*> pointers_;
};

// Canvas rows in memory: row y at rowAt(y), canvas().width pixels of
// `bytesPerPixel` (3 or 4; with `opaque` the fourth byte is 255, else 0).
// Rows of canvases far larger than the caches are streamed past them.
class CellRowsInMemory final : public CanvasRows {
 public:
  CellRowsInMemory(const StripeLayout& layout, RowAddress rowAt, int bytesPerPixel, bool streamingStores,
                   bool opaque = false);
  void write(const CellRowPainter& painter, Span rows) override;

 private:
  const StripeLayout& layout_;
  const RowAddress rowAt_;
  const int bytesPerPixel_;
  const bool streamingStores_;
  const bool opaque_;
};

// The same for the stripes of bands.
class StripesInMemory final : public StripeRows {
 public:
  StripesInMemory(RowAddress rowAt, std::int32_t width, int bytesPerPixel, bool streamingStores, bool opaque = false);
  void write(Span rows, const std::uint8_t* stripe) override;

 private:
  const RowAddress rowAt_;
  const std::int32_t width_;
  const std::size_t rowBytes_;
  const RowCopier copier_;
  std::vector<std::uint8_t> opaque_;  // the stripe made opaque, when asked for
};

// The rows of a 24- or 32-bit `canvas`, about to be written whole: a
// shared store is not copied first.
std::vector<std::uint8_t*> rowsToOverwrite(Picture& canvas);

// True when the pixels of `picture` are blue, green, red bytes: 24 bits,
// or 32 bits without bit fields.
bool holdsBgr(const Picture& picture);

}  // namespace strivane::detail

// Inside the engine only: the rows of a reference enlarged K times, made a
// row at a time for the painters, never as a whole picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "render/layout.h"

namespace strivane::detail {

// Reads reference row y as blue, green, red bytes: returns the row where it
// lies, or writes it to `scratch` (room for the row) and returns that.
using BgrRowReader = std::function<const std::uint8_t*(std::int64_t y, std::uint8_t* scratch)>;

// The rows of a reference `width` pixels wide with each pixel repeated
// `scale` x `scale` times, as blue, green, red bytes. Each reference row is
// read and widened once, into a ring of buffers; a row stays readable until
// kRing - 1 other rows have been made. With a scale of 1 a row the reader
// gives where it lies is used there.
class WidenedRows {
 public:
  static constexpr std::size_t kRing = 16;

  WidenedRows(BgrRowReader read, std::int32_t width, std::int32_t scale);

  // Reference row y, widened.
  const std::uint8_t* row(std::int64_t y);

  // Adds the rows `enlarged` of the enlarged picture to `painter` (a
  // CellRowPainter or an AcrossPainter, begun on the cell row or band they
  // belong to).
  template <typename Painter>
  void addTo(Painter& painter, Span enlarged) {
    // Enlarged rows [begin, end) are reference rows begin / K ..
    // (end - 1) / K, each standing for the enlarged rows it covers. They are
    // added a ring's worth at a time (a ring less one, so that a single row
    // kept by the painter outlives the next batch's making).
    pointers_.clear();
    std::size_t made = 0;
    for (std::int64_t y = enlarged.begin / scale_; y * scale_ < enlarged.end; ++y) {
      if (made == kRing - 1) {
        painter.addSourceRows(pointers_, kBgrPixelBytes);
        pointers_.clear();
        made = 0;
      }
      const std::int64_t times = std::min(enlarged.end, (y + 1) * scale_) - std::max(enlarged.begin, y * scale_);
      pointers_.insert(pointers_.end(), static_cast<std::size_t>(times), row(y));
      ++made;
    }
    painter.addSourceRows(pointers_, kBgrPixelBytes);
  }

 private:
  const BgrRowReader read_;
  const std::int32_t width_;
  const std::int32_t scale_;
  std::vector<std::uint8_t> original_;  // a row the reader writes, before widening
  std::vector<std::uint8_t> ring_[kRing];
  std::size_t next_ = 0;
  std::int64_t made_ = -1;
  const std::uint8_t* last_ = nullptr;  // row made_
  std::vector<const std::uint8_t*> pointers_;  // of the rows a batch adds
};

}  // namespace strivane::detail

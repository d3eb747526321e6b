// Inside the engine only: the rows of a reference enlarged K times, made a
// row at a time for the painters, never as a whole picture.
#pragma once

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
class WidenedRows final : public ReferenceRows {
 public:
  static constexpr std::size_t kRing = 16;

  WidenedRows(BgrRowReader read, std::int32_t width, std::int32_t scale);

  // Reference row y, widened.
  const std::uint8_t* row(std::int64_t y);

  // Adds the rows `enlarged` of the enlarged picture to `painter`, begun
  // on the cell row or band they belong to.
  void addTo(CellRowPainter& painter, Span enlarged) override;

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

// Inside the engine only: the fast decoder of reference rows whose pixels
// are not blue, green, red bytes, for the banded painter of such canvases
// (paint_encoded.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "picture/picture.h"
#include "render/kernels.h"

namespace strivane::detail {

// Rows of 1-, 4- and 8-bit indices and of 16-bit values decoded into
// blue, green, red bytes, as Picture::readRowBgr() decodes them (an index
// past the colour table reads as black), several pixels per store: a whole
// byte of 1-bit pixels is three words from a table, and eight 4-, 8- or
// 16-bit pixels go out as three words. Made once per transform (the 16-bit
// table has a pixel for each of the 65536 values) and shared by both
// threads.
class RowDecoder {
 public:
  // `picture`: one that decodes() takes.
  explicit RowDecoder(const Picture& picture);

  // True when rows of `picture` can be decoded here.
  static bool decodes(const Picture& picture);

  // True when summing rows as they are decoded (sum()) beats decoding them
  // and adding their bytes: 16-bit values whose arithmetic runs in
  // registers, and 8-bit indices whose colours are looked up in registers.
  bool sums() const;

  // For 8- and 16-bit pixels: sets `sums` (blue, green, red per column) to
  // the sums of `count` rows (at most 257) of `width` pixels, as adding
  // their decoded bytes would.
  void sum(const std::uint8_t* const* rows, std::size_t count, std::int64_t width, std::uint16_t* sums) const;

  // A row of `width` pixels as blue, green, red bytes into `out`.
  void decode(const std::uint8_t* in, std::int64_t width, std::uint8_t* out) const;

 private:
  Values16 values16() const { return {wide_.data(), arithmetic_ ? arithmetic_->data() : nullptr}; }

  int bits_;
  std::optional<std::array<ChannelArithmetic, 3>> arithmetic_;  // 16 bits: the pixels worked out in registers
  std::array<std::uint64_t, 256> single_{};               // each index's pixel
  std::array<std::uint64_t, 256> pixels_{};               // 8 bits: one pixel; 4 bits: the byte's two
  std::array<std::array<std::uint64_t, 3>, 256> words_{};  // 1 bit: the byte's eight pixels
  std::vector<std::uint32_t> wide_;                        // 16 bits: each value's pixel
};

}  // namespace strivane::detail

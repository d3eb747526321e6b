// Enlarging and transposing pictures in their own formats, pixel values
// copied as they are stored (palette indices stay indices).
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "render/painters.h"

namespace strivane::detail {
namespace {

// The stored value of pixel x of a row at `bits` bits per pixel; sub-byte
// pixels are packed from the high bits of each byte down.
std::uint32_t valueAt(const std::uint8_t* row, std::int64_t x, int bits) {
  switch (bits) {
    case 1:
      // Pixel 0 is the top bit of its byte: x = 10 gives byte 1 and a shift of 7 - 2 = 5.
      return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4:
      return (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 0xFu;
    default: {
      // Zeroed first because the copy fills only bits / 8 bytes: at 24 bits the fourth byte must
      // read as 0.
      std::uint32_t value = 0;
      std::memcpy(&value, row + x * (bits / 8), static_cast<std::size_t>(bits / 8));
      return value;
    }
  }
}

// The inverse of valueAt(). Below 8 bits it rewrites only the pixel's own bits, so neighbours
// already written in the same byte survive. At 1 bit a nonzero value sets the bit; at 4 bits the
// low four bits of the value count.
void setValueAt(std::uint8_t* row, std::int64_t x, int bits, std::uint32_t value) {
  switch (bits) {
    case 1: {
      const auto mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
      row[x >> 3] = static_cast<std::uint8_t>(value != 0 ? row[x >> 3] | mask : row[x >> 3] & ~mask);
      return;
    }
    case 4: {
      const int shift = (x & 1) != 0 ? 0 : 4;
      row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & ~(0xFu << shift)) | (value & 0xFu) << shift);
      return;
    }
    default:
      std::memcpy(row + x * (bits / 8), &value, static_cast<std::size_t>(bits / 8));
  }
}

}  // namespace

// The picture's format with only its sides replaced. The sides arrive as 64-bit numbers so that a
// product too large for 32 bits is refused here with EOutOfMemory.
PictureFormat formatOfSize(const Picture& picture, std::int64_t width, std::int64_t height) {
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  const auto tooLarge = [&] {
    return withReason(EOutOfMemory(), "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                          " pixels passes the pixel limit");
  };
  // Must come before the casts below, which would otherwise turn a side such as 3000000000 into a
  // wrong 32-bit number.
  if (width > kMaxSide || height > kMaxSide) throw tooLarge();
  PictureFormat format = picture.format();
  format.width = static_cast<std::int32_t>(width);
  format.height = static_cast<std::int32_t>(height);
  const std::optional<std::uint64_t> stride = rowStrideFor(format.width, format.bitsPerPixel);
  // Dividing the limit avoids a product of stride and height that might overflow; the test for a
  // positive height keeps the divisor from being 0.
  if (!stride || (height > 0 && *stride > kMaxPixelBytes / static_cast<std::uint64_t>(height))) {
    throw tooLarge();
  }
  return format;
}

namespace {

Picture blankLike(const Picture& picture, std::int64_t width, std::int64_t height) {
  return Picture::blank(formatOfSize(picture, width, height));
}

}  // namespace

// Widens each source row once, into the first of its k output rows, then copies that row to the
// other k - 1. The scale must be 1 or more.
Picture enlarged(const Picture& picture, std::int32_t scale) {
  // Widened so that the sides multiply in 64 bits: 100000 x 50000 reaches formatOfSize() as
  // 5000000000 and is refused there.
  const std::int64_t k = scale;
  Picture out = blankLike(picture, picture.width() * k, picture.height() * k);
  const int bits = picture.bitsPerPixel();
  const std::size_t rowBytes = out.rowStride();
  out.prepareToOverwrite();
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    const std::uint8_t* in = picture.row(y);
    std::uint8_t* first = out.drawableRow(static_cast<std::int32_t>(y * k));
    if (bits >= 8) {
      // Whole bytes per pixel: each pixel's bytes copied k times.
      const std::size_t size = static_cast<std::size_t>(bits / 8);
      std::uint8_t* to = first;
      for (std::int32_t x = 0; x < picture.width(); ++x) {
        for (std::int64_t copy = 0; copy < k; ++copy, to += size) std::memcpy(to, in + x * size, size);
      }
    } else {
      // Pixels narrower than a byte go one at a time, each output x reading source x / k: with k =
      // 3, outputs 3 to 5 all read pixel 1.
      for (std::int64_t x = 0; x < out.width(); ++x) setValueAt(first, x, bits, valueAt(in, x / k, bits));
    }
    for (std::int64_t copy = 1; copy < k; ++copy) {
      std::memcpy(out.drawableRow(static_cast<std::int32_t>(y * k + copy)), first, rowBytes);
    }
  }
  return out;
}

// Transposes pixels of `size` bytes in tiles of kTile x kTile, so that the
// rows read and the rows written both stay in the cache.
template <std::size_t kSize>
void transposeBytes(const Picture& picture, Picture& out) {
  constexpr std::int32_t kTile = 64;
  // Row pointers fetched once, since the inner loop moves to another output row at every pixel.
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(out.height()));
  for (std::int32_t y = 0; y < out.height(); ++y) rows[y] = out.drawableRow(y);
  for (std::int32_t top = 0; top < picture.height(); top += kTile) {
    const std::int32_t bottom = std::min(top + kTile, picture.height());
    for (std::int32_t left = 0; left < picture.width(); left += kTile) {
      const std::int32_t right = std::min(left + kTile, picture.width());
      for (std::int32_t y = top; y < bottom; ++y) {
        const std::uint8_t* in = picture.row(y) + static_cast<std::size_t>(left) * kSize;
        for (std::int32_t x = left; x < right; ++x, in += kSize) {
          // Source column x becomes the output row and source row y its column; x stays inside the
          // table because the output is as high as the source is wide.
          std::memcpy(rows[x] + static_cast<std::size_t>(y) * kSize, in, kSize);
        }
      }
    }
  }
}

Picture transposed(const Picture& picture) {
  Picture out = blankLike(picture, picture.height(), picture.width());
  out.prepareToOverwrite();
  switch (picture.bitsPerPixel()) {
    case 8:
      transposeBytes<1>(picture, out);
      return out;
    case 16:
      transposeBytes<2>(picture, out);
      return out;
    case 24:
      transposeBytes<3>(picture, out);
      return out;
    case 32:
      transposeBytes<4>(picture, out);
      return out;
    default:
      break;
  }
  const int bits = picture.bitsPerPixel();
  for (std::int32_t y = 0; y < out.height(); ++y) {
    std::uint8_t* row = out.drawableRow(y);
    // The same exchange seen from the output: pixel x of row y comes from pixel y of source row x.
    for (std::int32_t x = 0; x < out.width(); ++x) setValueAt(row, x, bits, valueAt(picture.row(x), y, bits));
  }
  return out;
}

}  // namespace strivane::detail

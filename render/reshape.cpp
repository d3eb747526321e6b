// Enlarging and transposing pictures in their own formats, pixel values
// copied as they are stored (palette indices stay indices).
#include <cstring>
#include <limits>

#include "errors/errors.h"
#include "render/painters.h"

namespace strivane::detail {
namespace {

// The stored value of pixel x of a row at `bits` bits per pixel; sub-byte
// pixels are packed from the high bits of each byte down.
std::uint32_t valueAt(const std::uint8_t* row, std::int64_t x, int bits) {
  switch (bits) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4:
      return (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 0xFu;
    default: {
      std::uint32_t value = 0;
      std::memcpy(&value, row + x * (bits / 8), static_cast<std::size_t>(bits / 8));
      return value;
    }
  }
}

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

PictureFormat formatOfSize(const Picture& picture, std::int64_t width, std::int64_t height) {
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (width > kMaxSide || height > kMaxSide) throw EOutOfMemory();
  PictureFormat format = picture.format();
  format.width = static_cast<std::int32_t>(width);
  format.height = static_cast<std::int32_t>(height);
  const std::optional<std::uint64_t> stride = rowStrideFor(format.width, format.bitsPerPixel);
  if (!stride || (height > 0 && *stride > kMaxPixelBytes / static_cast<std::uint64_t>(height))) {
    throw EOutOfMemory();
  }
  return format;
}

namespace {

Picture blankLike(const Picture& picture, std::int64_t width, std::int64_t height) {
  return Picture::blank(formatOfSize(picture, width, height));
}

}  // namespace

Picture enlarged(const Picture& picture, std::int32_t scale) {
  const std::int64_t k = scale;
  Picture out = blankLike(picture, picture.width() * k, picture.height() * k);
  const int bits = picture.bitsPerPixel();
  const std::size_t rowBytes = out.rowStride();
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    const std::uint8_t* in = picture.row(y);
    std::uint8_t* first = out.drawableRow(static_cast<std::int32_t>(y * k));
    for (std::int64_t x = 0; x < out.width(); ++x) setValueAt(first, x, bits, valueAt(in, x / k, bits));
    for (std::int64_t copy = 1; copy < k; ++copy) {
      std::memcpy(out.drawableRow(static_cast<std::int32_t>(y * k + copy)), first, rowBytes);
    }
  }
  return out;
}

Picture transposed(const Picture& picture) {
  Picture out = blankLike(picture, picture.height(), picture.width());
  const int bits = picture.bitsPerPixel();
  for (std::int32_t y = 0; y < out.height(); ++y) {
    std::uint8_t* row = out.drawableRow(y);
    for (std::int32_t x = 0; x < out.width(); ++x) setValueAt(row, x, bits, valueAt(picture.row(x), y, bits));
  }
  return out;
}

}  // namespace strivane::detail

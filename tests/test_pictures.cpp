/*
 * Builds pictures from a filled-in format, either by painting one colour or by filling the stored
 * bytes from a seeded generator, and reads pictures back pixel by pixel into rows of colours.
 */
#include "tests/test_pictures.h"

#include <random>
#include <utility>

namespace strivane::test {

PictureFormat formatOf(std::int32_t width, std::int32_t height, int bitsPerPixel, std::vector<Colour> table,
                       std::optional<ChannelMasks> masks) {
  PictureFormat format;
  format.width = width;
  format.height = height;
  format.bitsPerPixel = bitsPerPixel;
  format.colourTable = std::move(table);
  format.masks = masks;
  return format;
}

Picture solid(std::int32_t width, std::int32_t height, Colour colour) {
  Picture picture = Picture::blank(formatOf(width, height));
  picture.fillRect(0, 0, width, height, colour);
  return picture;
}

Rows rowsOf(const Picture& picture) {
  Rows rows(static_cast<std::size_t>(picture.height()));
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    for (std::int32_t x = 0; x < picture.width(); ++x) rows[y].push_back(picture.pixel(x, y));
  }
  return rows;
}

Picture randomPicture(int width, int height, std::uint32_t seed) {
  std::mt19937 random(seed);
  PictureFormat format = formatOf(width, height);
  format.rowOrder = RowOrder::TopDown;
  Picture picture = Picture::blank(format);
  // Keeps the low 8 bits of each 32-bit draw; the C++ standard fixes this generator's sequence, so
  // one seed gives the same draws on every platform.
  for (std::uint8_t& byte : picture.mutablePixelRows()) byte = static_cast<std::uint8_t>(random());
  return picture;
}

}  // namespace strivane::test

// The transform on pixels in memory against the transform of a picture.
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "render/render.h"

namespace strivane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes of one pixel of `colour` in `order`, with `alpha` where it has one.
Bytes pixelBytes(Colour colour, PixelOrder order, std::uint8_t alpha = 255) {
  switch (order) {
    case PixelOrder::Bgr:
      return {blueOf(colour), greenOf(colour), redOf(colour)};
    case PixelOrder::Rgb:
      return {redOf(colour), greenOf(colour), blueOf(colour)};
    case PixelOrder::Bgra:
      return {blueOf(colour), greenOf(colour), redOf(colour), alpha};
    case PixelOrder::Rgba:
      return {redOf(colour), greenOf(colour), blueOf(colour), alpha};
  }
  return {};
}

// What the transform of a 24-bit picture of `colours` gives, in `order`.
Bytes expectedBytes(const std::vector<Colour>& colours, std::int32_t width, std::int32_t height, StripeMode mode,
                    const FieldTexts& fields, PixelOrder order) {
  PictureFormat format;
  format.width = width;
  format.height = height;
  Picture picture = Picture::blank(format);
  for (std::int32_t y = 0; y < height; ++y) picture.drawRun(y, 0, width, colours.data() + y * width);
  Picture displayed = picture;
  stripeTransform(mode, displayed, width, height, picture, fields);
  Bytes bytes;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const Bytes pixel = pixelBytes(displayed.pixel(x, y), order);
      bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    }
  }
  return bytes;
}

TEST(StripePixels, EveryOrderAndStrideMatchesThePictureTransform) {
  std::mt19937 random(99);
  const PixelOrder orders[] = {PixelOrder::Bgr, PixelOrder::Rgb, PixelOrder::Bgra, PixelOrder::Rgba};
  for (int round = 0; round < 200; ++round) {
    const std::int32_t width = 1 + static_cast<std::int32_t>(random() % 23);
    const std::int32_t height = 1 + static_cast<std::int32_t>(random() % 17);
    std::vector<Colour> colours(static_cast<std::size_t>(width * height));
    for (Colour& colour : colours) colour = random() & 0xFFFFFF;
    FieldTexts fields;
    fields.period = std::to_string(static_cast<int>(random() % 13) - 3);  // negative: not banded
    fields.gap = std::to_string(random() % 5);
    fields.thickness = std::to_string(1 + random() % 4);
    fields.red = std::to_string(random() % 256);
    const StripeMode mode = round % 2 == 0 ? StripeMode::Rgb : StripeMode::Cmy;
    const PixelOrder in = orders[random() % 4];
    const PixelOrder out = orders[random() % 4];
    const bool bottomUp = random() % 2 == 0;
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << width << "x" << height << " P=" << fields.period
                                    << " in " << static_cast<int>(in) << " out " << static_cast<int>(out)
                                    << (bottomUp ? " bottom up" : ""));
    if (fields.period == "0") continue;

    // Source rows padded by 5 bytes, stored bottom up half the time.
    const std::ptrdiff_t stride = width * bytesPerPixel(in) + 5;
    Bytes source(static_cast<std::size_t>(stride * height), 0xEE);
    for (std::int32_t y = 0; y < height; ++y) {
      std::uint8_t* row = source.data() + (bottomUp ? height - 1 - y : y) * stride;
      for (std::int32_t x = 0; x < width; ++x) {
        const Bytes pixel = pixelBytes(colours[y * width + x], in);
        std::copy(pixel.begin(), pixel.end(), row + x * bytesPerPixel(in));
      }
    }
    PixelRows<const std::uint8_t> view{source.data(), width, height, stride, in};
    if (bottomUp) {
      view.data = source.data() + (height - 1) * stride;
      view.rowStride = -stride;
    }
    Bytes target(static_cast<std::size_t>(width * height * bytesPerPixel(out)), 0x11);
    stripePixels(mode, convertFields(fields), view,
                 PixelRows<std::uint8_t>{target.data(), width, height, width * bytesPerPixel(out), out});
    ASSERT_EQ(target, expectedBytes(colours, width, height, mode, fields, out));
  }
}

// Large enough for two threads to share the cell rows, red first in and out.
TEST(StripePixels, LargePicturesMatchThePictureTransform) {
  const std::int32_t width = 4000;
  const std::int32_t height = 3001;
  std::vector<Colour> colours(static_cast<std::size_t>(width) * height);
  std::uint32_t state = 7;
  for (Colour& colour : colours) {
    state = state * 1664525u + 1013904223u;
    colour = state >> 8;
  }
  Bytes source;
  source.reserve(colours.size() * 3);
  for (const Colour colour : colours) source.insert(source.end(), {redOf(colour), greenOf(colour), blueOf(colour)});
  FieldTexts fields;
  fields.period = "7";
  fields.gap = "2";
  fields.thickness = "3";
  Bytes target(source.size());
  stripePixels(StripeMode::Cmy, convertFields(fields), {source.data(), width, height, 3 * width, PixelOrder::Rgb},
               {target.data(), width, height, 3 * width, PixelOrder::Rgb});
  EXPECT_TRUE(target == expectedBytes(colours, width, height, StripeMode::Cmy, fields, PixelOrder::Rgb));
}

TEST(StripePixels, AlphaIsCompositedOverTheBackground) {
  // One cell of three 1-pixel stripes, 1 row: each average is the pixel.
  const struct {
    Colour colour;
    std::uint8_t alpha;
    Colour background;
    Colour composited;
  } cases[] = {
      {0x0000FF, 0, 0x00FF00, 0x00FF00},      // transparent reads as background
      {0x0000FF, 255, 0x00FF00, 0x0000FF},    // opaque reads as itself
      {0x000000, 128, 0xFFFFFF, 0x7F7F7F},    // 127.0 x 255 / 255 = 127
      {0xFFFFFF, 1, 0x000000, 0x010101},      // 255 / 255 = 1
      {0x0A0A0A, 100, 0x646464, 0x414141},    // (1000 + 15500) / 255 = 64.7, rounded up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    Bytes source;
    for (int x = 0; x < 3; ++x) {
      const Bytes pixel = pixelBytes(c.colour, PixelOrder::Rgba, c.alpha);
      source.insert(source.end(), pixel.begin(), pixel.end());
    }
    ConvertedFields fields;
    fields.background = c.background;
    fields.settings = {1, 0, 1};
    Bytes target(9);
    stripePixels(StripeMode::Rgb, fields, PixelRows<const std::uint8_t>{source.data(), 3, 1, 12, PixelOrder::Rgba},
                 PixelRows<std::uint8_t>{target.data(), 3, 1, 9, PixelOrder::Rgb});
    EXPECT_EQ(target, (Bytes{redOf(c.composited), 0, 0, 0, greenOf(c.composited), 0, 0, 0, blueOf(c.composited)}));
  }
}

TEST(StripePixels, Refusals) {
  Bytes pixels(3 * 4 * 4);
  const PixelRows<const std::uint8_t> source{pixels.data(), 4, 4, 12, PixelOrder::Rgb};
  Bytes out(pixels.size());
  const PixelRows<std::uint8_t> target{out.data(), 4, 4, 12, PixelOrder::Rgb};
  ConvertedFields fields;
  EXPECT_THROW(stripePixels(StripeMode::Rgb, fields, source, PixelRows<std::uint8_t>{out.data(), 4, 3, 12, PixelOrder::Rgb}),
               std::invalid_argument);
  EXPECT_THROW(stripePixels(StripeMode::Rgb, fields, PixelRows<const std::uint8_t>{pixels.data(), 4, 4, 11, PixelOrder::Rgb},
                            target),
               std::invalid_argument);
  EXPECT_THROW(stripePixels(StripeMode::Rgb, fields, PixelRows<const std::uint8_t>{nullptr, 4, 4, 12, PixelOrder::Rgb},
                            target),
               std::invalid_argument);
  fields.settings.period = 0;
  EXPECT_THROW(stripePixels(StripeMode::Rgb, fields, source, target), EDivByZero);
}

}  // namespace
}  // namespace strivane

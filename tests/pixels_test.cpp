// The transform on pixels in memory against the transform of a picture.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "render/render.h"

namespace strivane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes of one pixel of `colour` in `order`, with `alpha` where it has one.
Bytes pixelBytes(Colour colour, PixelOrder order, std::uint8_t alpha = 255) {
  // The switch has no default; each of the four orders returns from its own case, and the byte
  // order in the vector is the order in memory.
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
  // Reached only by a value outside the four enumerators; the caller then gets no bytes for the
  // pixel.
  return {};
}

// What the transform of a 24-bit picture of `colours` gives, in `order`
// (`style.scale` times the size in each direction).
Bytes expectedBytes(const std::vector<Colour>& colours, std::int32_t width, std::int32_t height, StripeMode mode,
                    const FieldTexts& fields, PixelOrder order, const StripeStyle& style = {}) {
  PictureFormat format;
  format.width = width;
  format.height = height;
  Picture picture = Picture::blank(format);
  // Row y starts at index y * width, so `colours` must hold width * height entries, top row first.
  for (std::int32_t y = 0; y < height; ++y) picture.drawRun(y, 0, width, colours.data() + y * width);
  // The transform takes a destination picture as well as the source, so it starts from a copy and
  // `picture` stays available as the input.
  Picture displayed = picture;
  stripeTransform(mode, displayed, width, height, picture, fields, style);
  Bytes bytes;
  // The bounds come from the result, not from the parameters, because a scale above 1 makes it
  // larger. Rows are appended top first with no padding, so callers must compare against tightly
  // packed rows.
  for (std::int32_t y = 0; y < displayed.height(); ++y) {
    for (std::int32_t x = 0; x < displayed.width(); ++x) {
      const Bytes pixel = pixelBytes(displayed.pixel(x, y), order);
      bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    }
  }
  return bytes;
}

// Runs random small pictures through stripePixels() and compares the raw target bytes with what
// expectedBytes() gets for the same colours and fields. Settings, pixel orders and source row
// direction are drawn afresh each round, so a failure is identified by the trace text.
TEST(StripePixels, EveryOrderAndStrideMatchesThePictureTransform) {
  // The fixed seed gives the same rounds on every run, so a failing round can be repeated.
  std::mt19937 random(99);
  const PixelOrder orders[] = {PixelOrder::Bgr, PixelOrder::Rgb, PixelOrder::Bgra, PixelOrder::Rgba};
  for (int round = 0; round < 200; ++round) {
    const std::int32_t width = 1 + static_cast<std::int32_t>(random() % 23);
    const std::int32_t height = 1 + static_cast<std::int32_t>(random() % 17);
    std::vector<Colour> colours(static_cast<std::size_t>(width * height));
    for (Colour& colour : colours) colour = random() & 0xFFFFFF;
    FieldTexts fields;
    // The remainder is unsigned, 0 to 12, and is cast to int before the subtraction so that 0
    // gives -3 and not a huge wrapped value. The range is -3 to 9.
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
    // A period of zero makes stripePixels() throw EDivByZero, which the Refusals test covers, so
    // there is no picture to compare.
    if (fields.period == "0") continue;

    // Source rows padded by 5 bytes, stored bottom up half the time.
    const std::ptrdiff_t stride = width * bytesPerPixel(in) + 5;
    // The 0xEE fill stays in the five padding bytes of each row, so a reader that ignores the
    // stride takes in bytes that belong to no pixel.
    Bytes source(static_cast<std::size_t>(stride * height), 0xEE);
    for (std::int32_t y = 0; y < height; ++y) {
      // Bottom up, picture row y goes to stored row height - 1 - y: with height 3, row 0 lands in
      // stored row 2.
      std::uint8_t* row = source.data() + (bottomUp ? height - 1 - y : y) * stride;
      for (std::int32_t x = 0; x < width; ++x) {
        // Alpha is left at 255 here, so `colours` can be handed unchanged to expectedBytes().
        const Bytes pixel = pixelBytes(colours[y * width + x], in);
        std::copy(pixel.begin(), pixel.end(), row + x * bytesPerPixel(in));
      }
    }
    PixelRows<const std::uint8_t> view{source.data(), width, height, stride, in};
    if (bottomUp) {
      // The view's first row must be the picture's top row, which is the last one stored; the
      // negative stride then walks back through the buffer. The pointer and the stride have to
      // change together, or rows would be read outside `source`.
      view.data = source.data() + (height - 1) * stride;
      view.rowStride = -stride;
    }
    // Filled with 0x11 so that bytes the transform leaves unwritten tend to show as differences.
    Bytes target(static_cast<std::size_t>(width * height * bytesPerPixel(out)), 0x11);
    stripePixels(mode, convertFields(fields), view,
                 PixelRows<std::uint8_t>{target.data(), width, height, width * bytesPerPixel(out), out});
    // A failed ASSERT_EQ leaves the test at once, so only the first differing round is reported.
    ASSERT_EQ(target, expectedBytes(colours, width, height, mode, fields, out));
  }
}

// The window's stripes on pixels stored red first, in and out, reach the
// writers of one-pixel and narrow stripes blue first: each against the
// picture transform, in rows long enough for every vector body.
TEST(StripePixels, RedFirstThinAndNarrowStripesMatchThePictureTransform) {
  std::mt19937 random(5);
  // With three stripes to a cell, thickness 1 gives 100 cells and 1 pixel over, thickness 3 gives
  // 33 cells and 4 over, and thickness 8 gives 12 cells and 13 over.
  const std::int32_t width = 301;  // whole cells and a partial one
  const std::int32_t height = 7;
  std::vector<Colour> colours(static_cast<std::size_t>(width * height));
  for (Colour& colour : colours) colour = random() & 0xFFFFFF;
  Bytes source;
  // `colours` is already in row order, so appending pixel by pixel gives rows without padding,
  // hence the stride of 3 * width below.
  for (const Colour colour : colours) source.insert(source.end(), {redOf(colour), greenOf(colour), blueOf(colour)});
  // The values stay text because they go through convertFields(), as those in FieldTexts do. The
  // gap is not listed and keeps its default.
  struct Case {
    const char* period;
    const char* thickness;
  };
  for (const Case c : {Case{"1", "1"}, Case{"2", "1"}, Case{"1", "3"}, Case{"3", "8"}}) {
    for (const StripeMode mode : {StripeMode::Rgb, StripeMode::Cmy}) {
      // The four-byte order is also checked for its alpha: expectedBytes() puts 255 there for each
      // pixel.
      for (const PixelOrder out : {PixelOrder::Rgb, PixelOrder::Rgba}) {
        SCOPED_TRACE(testing::Message() << "P=" << c.period << " T=" << c.thickness << " mode " << static_cast<int>(mode)
                                        << " out " << static_cast<int>(out));
        FieldTexts fields;
        fields.period = c.period;
        fields.thickness = c.thickness;
        const std::int32_t rowBytes = width * bytesPerPixel(out);
        Bytes target(static_cast<std::size_t>(rowBytes * height), 0x11);
        stripePixels(mode, convertFields(fields), {source.data(), width, height, 3 * width, PixelOrder::Rgb},
                     {target.data(), width, height, rowBytes, out});
        ASSERT_EQ(target, expectedBytes(colours, width, height, mode, fields, out));
      }
    }
  }
}

// Large enough for two threads to share the cell rows, red first in and out.
TEST(StripePixels, LargePicturesMatchThePictureTransform) {
  const std::int32_t width = 4000;
  const std::int32_t height = 3001;
  // The cast makes the multiplication run in std::size_t rather than in 32-bit signed arithmetic.
  std::vector<Colour> colours(static_cast<std::size_t>(width) * height);
  std::uint32_t state = 7;
  for (Colour& colour : colours) {
    // Unsigned arithmetic wraps modulo 2^32, so this recurrence is well defined and repeats
    // exactly from the fixed start value.
    state = state * 1664525u + 1013904223u;
    // The shift leaves a 24-bit colour and drops the low bits, which repeat with short periods in
    // such a generator. The first state is 1025555898, which gives colour 4006077.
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
  // Compared as a plain condition, so a failure says only that the two differ and prints nothing
  // of the 36,012,000 bytes on either side.
  EXPECT_TRUE(target == expectedBytes(colours, width, height, StripeMode::Cmy, fields, PixelOrder::Rgb));
}

// stripePixels() on `colours` against the picture transform, the source
// rows in `in` padded and stored bottom up, the target rows in `out` padded;
// pixels in `transparent` have alpha 0 where `in` has alpha (and read as
// the background), the others 255.
void expectMatchesThePictureTransform(const std::vector<Colour>& colours, const std::vector<bool>& transparent,
                                      std::int32_t width, std::int32_t height, StripeMode mode,
                                      const FieldTexts& fields, const StripeStyle& style, PixelOrder in,
                                      PixelOrder out) {
  // Converted before the source is built, because transparent pixels need the background colour
  // from it.
  const ConvertedFields converted = convertFields(fields);
  // The colours as the transform should read them; entries are replaced below where the source
  // pixel is transparent.
  std::vector<Colour> seen = colours;
  const std::ptrdiff_t sourceStride = width * bytesPerPixel(in) + 5;
  Bytes source(static_cast<std::size_t>(sourceStride * height), 0xEE);
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = source.data() + (height - 1 - y) * sourceStride;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      // The flag counts only for four-byte orders; in a three-byte order there is nowhere to store
      // alpha and the pixel keeps its own colour.
      const bool clear = transparent[i] && bytesPerPixel(in) == 4;
      if (clear) seen[i] = converted.background;
      // A clear pixel still carries its own colour under alpha 0, so code that ignored alpha would
      // give that colour instead of the background.
      const Bytes pixel = pixelBytes(colours[i], in, clear ? 0 : 255);
      std::copy(pixel.begin(), pixel.end(), row + x * bytesPerPixel(in));
    }
  }
  // Starts at the last stored row, which holds the picture's top row, and steps backwards.
  const PixelRows<const std::uint8_t> view{source.data() + (height - 1) * sourceStride, width, height, -sourceStride,
                                           in};

  // The target view has to be `scale` times the source in both directions, matching the size
  // expectedBytes() reads from the transformed picture.
  const std::int32_t outWidth = width * style.scale;
  const std::int32_t outHeight = height * style.scale;
  const std::size_t rowBytes = static_cast<std::size_t>(outWidth * bytesPerPixel(out));
  const std::ptrdiff_t targetStride = static_cast<std::ptrdiff_t>(rowBytes) + 3;
  Bytes target(static_cast<std::size_t>(targetStride * outHeight), 0x11);
  stripePixels(mode, converted, view, PixelRows<std::uint8_t>{target.data(), outWidth, outHeight, targetStride, out},
               style);
  // The rows are gathered without their three padding bytes, since the expected bytes are tightly
  // packed.
  Bytes painted;
  for (std::int32_t y = 0; y < outHeight; ++y) {
    const auto row = target.begin() + y * targetStride;
    painted.insert(painted.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
  }
  // Takes `seen`, not `colours`: the picture has no alpha, so the background must already stand in
  // for transparent pixels.
  const Bytes expected = expectedBytes(seen, width, height, mode, fields, out, style);
  // std::mismatch below is given no end for the expected bytes, so the sizes must agree before it
  // runs. A failure here leaves only this helper; the calling loop goes on.
  ASSERT_EQ(painted.size(), expected.size());
  // The offset counts packed output bytes. For a 13-pixel row at scale 2 in Rgb, a row is 78
  // bytes, so byte 100 is row 1, pixel 7, second channel.
  const auto differs = std::mismatch(painted.begin(), painted.end(), expected.begin()).first;
  EXPECT_TRUE(differs == painted.end()) << "first difference at byte " << differs - painted.begin() << " of "
                                        << painted.size();
}

// Scaled and horizontal styles stream from the source rows into the target
// rows; they must give the very bytes of the picture transform, for every
// pair of pixel orders. The sizes are odd, so cells, stripes and bands are
// cut at the edges.
TEST(StripePixels, ScaledAndHorizontalMatchThePictureTransform) {
  const PixelOrder orders[] = {PixelOrder::Bgr, PixelOrder::Rgb, PixelOrder::Bgra, PixelOrder::Rgba};
  // The last three members have defaults, so a row spells them out only where it departs from
  // them. Each row is run for all 16 pairs of pixel orders.
  const struct {
    const char* what;
    std::int32_t width;
    std::int32_t height;
    const char* period;
    const char* gap;
    const char* thickness;
    Orientation orientation;
    std::int32_t scale;
    const char* stripes = "";  // the mode's when empty
    bool linear = false;
    Edge edge = Edge::White;
  } cases[] = {
      {"scale 2", 13, 7, "10", "0", "5", Orientation::Vertical, 2},
      {"scale 3, gap bands, cells cut at both edges", 17, 11, "7", "2", "3", Orientation::Vertical, 3},
      {"scale 3, rows widened five pixels a step and a tail", 43, 5, "4", "1", "2", Orientation::Vertical, 3, "bgr"},
      {"scale 5, widened a pixel at a time", 8, 4, "6", "1", "1", Orientation::Vertical, 5, "", true, Edge::Inside},
      {"scale 2, cell rows of more source rows than one batch", 9, 45, "41", "3", "1", Orientation::Vertical, 2},
      {"horizontal", 19, 23, "6", "1", "2", Orientation::Horizontal, 1},
      {"horizontal, scale 2", 11, 13, "5", "2", "1", Orientation::Horizontal, 2},
      {"horizontal, scale 3, four stripes, linear, inside", 7, 9, "4", "0", "1", Orientation::Horizontal, 3,
       "r:000000-ff0000,g:102030-a0b0c0,b:000000-0000ff,g:ffffff-000000", true, Edge::Inside},
      {"horizontal, bands of more source rows than one batch", 12, 61, "3", "1", "7", Orientation::Horizontal, 1},
      {"scale 2, not banded (negative period)", 10, 9, "-3", "0", "2", Orientation::Vertical, 2},
      {"horizontal, no cell to tile (negative thickness)", 10, 9, "4", "0", "-1", Orientation::Horizontal, 2},
  };
  // One generator serves all the cases in turn, so adding or resizing a case changes the pixels of
  // those after it.
  std::mt19937 random(5);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::vector<Colour> colours(static_cast<std::size_t>(c.width * c.height));
    std::vector<bool> transparent(colours.size());
    for (std::size_t p = 0; p < colours.size(); ++p) {
      colours[p] = random() & 0xFFFFFF;
      // About a quarter of the pixels are marked; the same marks and colours serve every pair of
      // orders of the case.
      transparent[p] = random() % 4 == 0;
    }
    FieldTexts fields;
    fields.period = c.period;
    fields.gap = c.gap;
    fields.thickness = c.thickness;
    fields.red = "200";  // red and blue apart, so that a swapped background shows
    fields.green = "30";
    fields.blue = "90";
    StripeStyle style;
    // An empty text leaves `terms` at its default, which stands for the stripes of the mode.
    if (*c.stripes != '\0') style.terms = parseStripeSpec(c.stripes);
    style.orientation = c.orientation;
    style.scale = c.scale;
    style.linear = c.linear;
    style.edge = c.edge;
    // The mode follows the position in the table, so inserting a row swaps the mode of those below
    // it.
    const StripeMode mode = i % 2 == 0 ? StripeMode::Rgb : StripeMode::Cmy;
    for (const PixelOrder in : orders) {
      for (const PixelOrder out : orders) {
        SCOPED_TRACE(testing::Message() << c.what << ": in " << static_cast<int>(in) << " out "
                                        << static_cast<int>(out));
        expectMatchesThePictureTransform(colours, transparent, c.width, c.height, mode, fields, style, in, out);
      }
    }
  }
}

// Large enough for two threads to share the cell rows or the bands.
TEST(StripePixels, LargeScaledAndHorizontalMatchThePictureTransform) {
  const std::int32_t width = 701;
  const std::int32_t height = 401;
  std::vector<Colour> colours(static_cast<std::size_t>(width) * height);
  std::uint32_t state = 11;
  for (Colour& colour : colours) {
    state = state * 1664525u + 1013904223u;
    colour = state >> 8;
  }
  // Nothing is transparent, but the helper reads one flag per pixel, so the vector must still have
  // the full size.
  const std::vector<bool> transparent(colours.size(), false);
  FieldTexts fields;
  fields.period = "7";
  fields.gap = "2";
  fields.thickness = "3";
  // The scaled entries give a 1402 by 802 target, the unscaled one keeps 701 by 401.
  for (const auto& [orientation, scale] : {std::pair{Orientation::Vertical, 2}, std::pair{Orientation::Horizontal, 1},
                                           std::pair{Orientation::Horizontal, 2}}) {
    SCOPED_TRACE(testing::Message() << (orientation == Orientation::Horizontal ? "horizontal" : "vertical")
                                    << ", scale " << scale);
    StripeStyle style;
    style.orientation = orientation;
    style.scale = scale;
    expectMatchesThePictureTransform(colours, transparent, width, height, StripeMode::Cmy, fields, style,
                                     PixelOrder::Rgb, PixelOrder::Rgba);
  }
}

// Checks how a source pixel with alpha is mixed before the stripes are made: each channel is
// (colour * alpha + background * (255 - alpha)) / 255, rounded to nearest.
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
    // Three equal pixels fill the cell, so each stripe shows one channel of the same mixed colour.
    // At four bytes each they make the 12-byte source row.
    for (int x = 0; x < 3; ++x) {
      const Bytes pixel = pixelBytes(c.colour, PixelOrder::Rgba, c.alpha);
      source.insert(source.end(), pixel.begin(), pixel.end());
    }
    // The converted values are set directly, without going through convertFields(), so the
    // background is exactly the one in the table.
    ConvertedFields fields;
    fields.background = c.background;
    fields.settings = {1, 0, 1};
    Bytes target(9);
    stripePixels(StripeMode::Rgb, fields, PixelRows<const std::uint8_t>{source.data(), 3, 1, 12, PixelOrder::Rgba},
                 PixelRows<std::uint8_t>{target.data(), 3, 1, 9, PixelOrder::Rgb});
    // The first pixel keeps only red, the second only green, the third only blue. For 0x414141 the
    // bytes are 41 00 00, 00 41 00, 00 00 41 in hexadecimal.
    EXPECT_EQ(target, (Bytes{redOf(c.composited), 0, 0, 0, greenOf(c.composited), 0, 0, 0, blueOf(c.composited)}));
  }
}

// Each call departs from a valid 4 by 4 pair of views in one respect, so the exception can be put
// down to that one.
TEST(StripePixels, Refusals) {
  Bytes pixels(3 * 4 * 4);
  const PixelRows<const std::uint8_t> source{pixels.data(), 4, 4, 12, PixelOrder::Rgb};
  Bytes out(pixels.size());
  const PixelRows<std::uint8_t> target{out.data(), 4, 4, 12, PixelOrder::Rgb};
  ConvertedFields fields;
  // The target is one row short of the source at a scale of 1.
  EXPECT_THROW(stripePixels(StripeMode::Rgb, fields, source, PixelRows<std::uint8_t>{out.data(), 4, 3, 12, PixelOrder::Rgb}),
               std::invalid_argument);
  // Four pixels of three bytes need 12 bytes, so with a stride of 11 the rows would overlap.
  EXPECT_THROW(stripePixels(StripeMode::Rgb, fields, PixelRows<const std::uint8_t>{pixels.data(), 4, 4, 11, PixelOrder::Rgb},
                            target),
               std::invalid_argument);
  EXPECT_THROW(stripePixels(StripeMode::Rgb, fields, PixelRows<const std::uint8_t>{nullptr, 4, 4, 12, PixelOrder::Rgb},
                            target),
               std::invalid_argument);
  // Set last because `fields` is shared with the calls above, which must fail on their views. Here
  // both views are valid and the period alone is at fault.
  fields.settings.period = 0;
  EXPECT_THROW(stripePixels(StripeMode::Rgb, fields, source, target), EDivByZero);
}

}  // namespace
}  // namespace strivane

// A scale and horizontal stripes on pictures large enough for the painters
// that never make the enlarged or transposed picture (two threads, sums in
// registers, more rows to a cell than 16-bit sums hold), against the
// definitions: the vertical transform of the enlarged, transposed picture,
// made here pixel by pixel, transposed back.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/render.h"

namespace strivane {
namespace {

// Compares two routes to the same striped picture. One hands a noise reference to stripeTransform
// with the orientation and scale under test. The other enlarges and turns the reference itself,
// runs the vertical transform at scale 1 on that, and turns the result back, so the plain vertical
// transform is the yardstick and is taken as given here. A second test needs no such yardstick: it
// paints the same reference on a 32-bit and a 24-bit canvas and compares the two results.
Picture blank(std::int32_t width, std::int32_t height, int bitsPerPixel = 24) {
  PictureFormat format;
  format.width = width;
  format.height = height;
  format.bitsPerPixel = bitsPerPixel;
  if (bitsPerPixel == 8) {
    for (int i = 0; i < 256; ++i) {
      format.colourTable.push_back(makeColour(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7),
                                              static_cast<std::uint8_t>(255 - i)));
    }
  }
  return Picture::blank(format);
}

// The fixed seed makes equal arguments give equal pictures, so a failure repeats. The whole stride
// is filled, including any bytes after the last pixel, and at 8 bits every byte is a valid index
// into the 256 colours of blank.
Picture noise(std::int32_t width, std::int32_t height, int bitsPerPixel = 24) {
  Picture picture = blank(width, height, bitsPerPixel);
  std::uint32_t state = 77;
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = picture.drawableRow(y);
    for (std::size_t i = 0; i < picture.rowStride(); ++i) {
      state = state * 1664525u + 1013904223u;
      // Takes the top byte because the low bits of a generator modulo 2^32 repeat quickly; the
      // lowest one merely alternates.
      row[i] = static_cast<std::uint8_t>(state >> 24);
    }
  }
  return picture;
}

// Each pixel k x k times, rows and columns swapped when `across`, as a
// 24-bit picture.
Picture reshaped(const Picture& picture, std::int32_t k, bool across) {
  const std::int32_t width = picture.width() * k;
  const std::int32_t height = picture.height() * k;
  Picture out = across ? blank(height, width) : blank(width, height);
  std::vector<Colour> row(static_cast<std::size_t>(out.width()));
  for (std::int32_t y = 0; y < out.height(); ++y) {
    for (std::int32_t x = 0; x < out.width(); ++x) {
      // Integer division maps k neighbouring positions to one source pixel. With k = 3 and
      // `across`, output column 4 of row 7 reads source column 7 / 3 = 2, row 4 / 3 = 1.
      row[x] = across ? picture.pixel(y / k, x / k) : picture.pixel(x / k, y / k);
    }
    out.drawRun(y, 0, out.width(), row.data());
  }
  return out;
}

FieldTexts fields(std::int32_t period, std::int32_t gap, std::int32_t thickness) {
  FieldTexts texts;
  texts.period = std::to_string(period);
  texts.gap = std::to_string(gap);
  texts.thickness = std::to_string(thickness);
  texts.red = "12";
  texts.green = "200";
  texts.blue = "7";
  return texts;
}

TEST(ReshapingStyles, LargePicturesAsTheirDefinitions) {
  const struct {
    const char* name;
    std::int32_t period, gap, thickness;
    // An empty string leaves style.terms untouched rather than being parsed.
    const char* stripes;  // empty for the mode's
    Orientation orientation;
    bool linear;
    Edge edge;
    std::int32_t scale;
    // Only the reference changes depth; the displayed picture is 24-bit in each case, which the
    // byte comparison of rows below relies on.
    int referenceBits;
  } cases[] = {
      {"horizontal, default fields", 10, 0, 5, "", Orientation::Horizontal, false, Edge::White, 1, 24},
      {"horizontal, gap bands and four terms", 7, 3, 2,
       "r:000000-ff0000,g:000000-00ff00,b:102030-0000ff,g:ffffff-000000", Orientation::Horizontal, false,
       Edge::White, 1, 24},
      {"horizontal, one-pixel cells", 1, 0, 1, "", Orientation::Horizontal, false, Edge::White, 1, 24},
      {"horizontal, bands of 300 rows", 4, 1, 100, "cmy", Orientation::Horizontal, false, Edge::White, 1, 24},
      {"horizontal, inside edge", 9, 0, 4, "", Orientation::Horizontal, false, Edge::Inside, 1, 24},
      {"horizontal, linear light", 6, 2, 3, "bgr", Orientation::Horizontal, true, Edge::White, 1, 24},
      {"horizontal, an 8-bit reference", 10, 0, 5, "", Orientation::Horizontal, false, Edge::White, 1, 8},
      {"horizontal, a 32-bit reference", 5, 0, 2, "", Orientation::Horizontal, false, Edge::Inside, 1, 32},
      {"scale 3, default fields", 10, 0, 5, "", Orientation::Vertical, false, Edge::White, 3, 24},
      {"scale 2, one-pixel cells", 1, 0, 1, "", Orientation::Vertical, false, Edge::White, 2, 24},
      {"scale 5, cells of 400 rows", 400, 3, 7, "ymc", Orientation::Vertical, false, Edge::Inside, 5, 24},
      {"scale 3, linear light", 10, 1, 5, "", Orientation::Vertical, true, Edge::White, 3, 24},
      {"scale 4, an 8-bit reference", 7, 0, 3, "", Orientation::Vertical, false, Edge::White, 4, 8},
      {"scale 2, horizontal", 10, 2, 5, "", Orientation::Horizontal, false, Edge::White, 2, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Above the size that shares the work between two threads once scaled,
    // with partial cells at the right and the bottom.
    const std::int32_t width = c.scale == 1 ? 1201 : 1201 / c.scale;
    // Division rounds down, so scale 3 starts from 400 x 302 and ends at 1200 x 906, close to the
    // unscaled size.
    const std::int32_t height = c.scale == 1 ? 907 : 907 / c.scale;
    StripeStyle style;
    if (*c.stripes != '\0') style.terms = parseStripeSpec(c.stripes);
    style.orientation = c.orientation;
    style.linear = c.linear;
    style.edge = c.edge;
    style.scale = c.scale;
    const FieldTexts texts = fields(c.period, c.gap, c.thickness);
    const Picture reference = noise(width, height, c.referenceBits);
    // Starts at the unscaled size; the transform itself has to bring it to the enlarged one, which
    // the size checks below confirm.
    Picture displayed = blank(width, height);
    stripeTransform(StripeMode::Rgb, displayed, width, height, reference, texts, style);

    const bool across = c.orientation == Orientation::Horizontal;
    const Picture definedReference = reshaped(reference, c.scale, across);
    Picture defined = definedReference;
    // Terms, edge and linear light carry over. Orientation and scale are reset because
    // definedReference is already turned and enlarged, and would otherwise be reshaped twice.
    StripeStyle vertical = style;
    vertical.orientation = Orientation::Vertical;
    vertical.scale = 1;
    stripeTransform(StripeMode::Rgb, defined, defined.width(), defined.height(), definedReference, texts, vertical);
    // At k = 1 this is a pure transposition, which undoes the first one, or a plain copy when the
    // stripes are vertical.
    const Picture expected = reshaped(defined, 1, across);

    // Sizes are asserted first because the loop below reads rows of the expected size from the
    // displayed picture.
    ASSERT_EQ(displayed.width(), expected.width());
    ASSERT_EQ(displayed.height(), expected.height());
    std::int32_t firstWrongRow = -1;
    for (std::int32_t y = 0; y < expected.height() && firstWrongRow < 0; ++y) {
      // Three bytes a pixel, so bytes after the last pixel of a row are not compared.
      if (std::memcmp(displayed.row(y), expected.row(y), 3 * static_cast<std::size_t>(expected.width())) != 0) {
        firstWrongRow = y;
      }
    }
    EXPECT_EQ(firstWrongRow, -1);
  }
}

TEST(ReshapingStyles, AThirtyTwoBitCanvasGetsTheSameColours) {
  const Picture reference = noise(1201, 907);
  for (const Orientation orientation : {Orientation::Horizontal, Orientation::Vertical}) {
    StripeStyle style;
    style.orientation = orientation;
    // The vertical run is enlarged so that it, too, is a reshaping style; its canvases grow from
    // 1201 to 2402 columns.
    style.scale = orientation == Orientation::Vertical ? 2 : 1;
    Picture deep = blank(1201, 907, 32);
    Picture plain = blank(1201, 907);
    stripeTransform(StripeMode::Cmy, deep, 1201, 907, reference, fields(7, 2, 3), style);
    stripeTransform(StripeMode::Cmy, plain, 1201, 907, reference, fields(7, 2, 3), style);
    ASSERT_EQ(deep.bitsPerPixel(), 32);
    ASSERT_EQ(deep.width(), plain.width());
    for (std::int32_t y = 0; y < plain.height(); y += 5) {
      for (std::int32_t x = 0; x < plain.width(); ++x) {
        // The fourth byte of a 32-bit pixel has to stay 0; the colour comparison alone might not
        // notice it.
        ASSERT_EQ(deep.row(y)[4 * x + 3], 0) << x << ", " << y;
        ASSERT_EQ(deep.pixel(x, y), plain.pixel(x, y)) << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace strivane

#include "render/render.h"
#include "render/streaming.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "tests/test_pictures.h"

namespace strivane {
namespace {

using test::rgb;
using test::Rows;
using test::rowsOf;
using test::solid;

Picture blank(std::int32_t width, std::int32_t height, int bitsPerPixel = 24) {
  PictureFormat format;
  format.width = width;
  format.height = height;
  format.bitsPerPixel = bitsPerPixel;
  return Picture::blank(format);
}

Picture fromRows(const Rows& rows, int bitsPerPixel = 24) {
  Picture picture = blank(static_cast<std::int32_t>(rows[0].size()), static_cast<std::int32_t>(rows.size()),
                          bitsPerPixel);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      picture.fillRect(x, y, x + 1, y + 1, rows[y][x]);
    }
  }
  return picture;
}

FieldTexts fields(std::int32_t period, std::int32_t gap, std::int32_t thickness, Colour background = 0xFFFFFF) {
  FieldTexts texts;
  texts.red = std::to_string(redOf(background));
  texts.green = std::to_string(greenOf(background));
  texts.blue = std::to_string(blueOf(background));
  texts.period = std::to_string(period);
  texts.gap = std::to_string(gap);
  texts.thickness = std::to_string(thickness);
  return texts;
}

// Runs a transform the way the window does: the displayed picture starts as
// a copy of the reference and is shown at its own size.
Picture transformed(StripeMode mode, const Picture& reference, const FieldTexts& texts) {
  Picture displayed = reference;
  stripeTransform(mode, displayed, reference.width(), reference.height(), reference, texts);
  return displayed;
}

// ---------------------------------------------------------------------------
// The transform's loops written out literally, one pixel read and one line
// at a time, in 32-bit wrapping arithmetic. Usable only with small fields;
// the real transform must give exactly the same pictures.

std::int32_t w32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

void literalTransform(StripeMode mode, Picture& displayed, std::int32_t W, std::int32_t H,
                      const Picture& reference, std::int32_t R, std::int32_t G, std::int32_t B,
                      std::int32_t P, std::int32_t Gp, std::int32_t T) {
  const Colour bg = backgroundColour(R, G, B);
  displayed.fillRect(0, 0, W, H, bg);
  const std::int32_t hg = static_cast<std::int32_t>(std::nearbyint(Gp / 2.0L));
  if (P == 0) throw EDivByZero();
  const std::int32_t n = H / P;
  for (std::int64_t k = 0; k <= n; ++k) {
    const std::int32_t cellWidth = w32(std::int64_t{3} * T);
    if (cellWidth == 0) throw EDivByZero();
    const std::int32_t m = W / cellWidth;
    for (std::int64_t c = 0; c <= m; ++c) {
      long double sum[3] = {0, 0, 0};
      for (int s = 0; s < 3; ++s) {
        for (std::int64_t dx = 0; dx < T; ++dx) {
          for (std::int64_t dy = 0; dy < P; ++dy) {
            const Colour v = reference.pixel(w32(c * cellWidth + s * T + dx), w32(k * P + dy));
            sum[0] += v & 0xFF;
            sum[1] += (v & 0xFF00) >> 8;
            sum[2] += (v & 0xFF0000) >> 16;
          }
        }
      }
      Colour a[3];
      for (int ch = 0; ch < 3; ++ch) {
        a[ch] = static_cast<Colour>(static_cast<std::int64_t>(std::nearbyint(sum[ch] / P / 3 / T)));
      }
      const Colour colours[2][3] = {{a[0], a[1] << 8, a[2] << 16},
                                    {a[0] + 0xFFFF00, (a[1] << 8) + 0xFF00FF, (a[2] << 16) + 0x00FFFF}};
      for (int s = 0; s < 3; ++s) {
        for (std::int64_t dx = 0; dx < T; ++dx) {
          const std::int32_t x = w32(c * cellWidth + s * T + dx);
          displayed.drawLine(x, w32(k * P), x, w32(k * P + P), colours[mode == StripeMode::Cmy][s]);
        }
      }
    }
  }
  const std::int32_t lastBand = mode == StripeMode::Rgb ? w32(std::int64_t{n} + 1) : n;
  for (std::int64_t k = 0; k <= lastBand; ++k) {
    for (std::int64_t j = 0; j < Gp; ++j) {
      const std::int32_t y = w32(k * P - hg + j);
      displayed.drawLine(0, y, W, y, bg);
    }
  }
}

// ---------------------------------------------------------------------------

TEST(StripeTransform, SevenByFiveExampleInBothModes) {
  const Picture reference = solid(7, 5, rgb(200, 100, 50));
  const Colour top[7] = {rgb(200, 0, 0), rgb(0, 100, 0), rgb(0, 0, 50),  rgb(200, 0, 0),
                         rgb(0, 100, 0), rgb(0, 0, 50),  rgb(237, 0, 0)};
  const Colour bottom[7] = {rgb(228, 0, 0), rgb(0, 178, 0), rgb(0, 0, 152), rgb(228, 0, 0),
                            rgb(0, 178, 0), rgb(0, 0, 152), rgb(246, 0, 0)};
  Rows rgbExpected;
  for (int y = 0; y < 4; ++y) rgbExpected.emplace_back(top, top + 7);
  rgbExpected.emplace_back(bottom, bottom + 7);
  EXPECT_EQ(rowsOf(transformed(StripeMode::Rgb, reference, fields(2, 0, 1))), rgbExpected);

  // CMY: the same averages against white, each in its own channel.
  Rows cmyExpected = rgbExpected;
  for (auto& row : cmyExpected) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      const Colour white[3] = {0xFFFF00, 0xFF00FF, 0x00FFFF};
      row[x] |= white[x % 3];
    }
  }
  EXPECT_EQ(cmyExpected[0][0], rgb(200, 255, 255));
  EXPECT_EQ(cmyExpected[0][1], rgb(255, 100, 255));
  EXPECT_EQ(cmyExpected[0][2], rgb(255, 255, 50));
  EXPECT_EQ(rowsOf(transformed(StripeMode::Cmy, reference, fields(2, 0, 1))), cmyExpected);
}

TEST(StripeTransform, HalvesRoundToTheEvenNeighbour) {
  const Picture reference = fromRows({
      {rgb(127, 128, 0), rgb(128, 129, 1), rgb(127, 128, 0)},
      {rgb(128, 129, 1), rgb(127, 128, 0), rgb(128, 129, 1)},
  });
  const Rows rgbRows(2, {rgb(128, 0, 0), rgb(0, 128, 0), rgb(0, 0, 0)});
  const Rows cmyRows(2, {rgb(128, 255, 255), rgb(255, 128, 255), rgb(255, 255, 0)});
  EXPECT_EQ(rowsOf(transformed(StripeMode::Rgb, reference, fields(2, 0, 1))), rgbRows);
  EXPECT_EQ(rowsOf(transformed(StripeMode::Cmy, reference, fields(2, 0, 1))), cmyRows);
}

TEST(StripeTransform, DefaultFieldsOnTheBuiltInSize) {
  // 510 x 637 with P = 10, T = 5: the last row of cells has 7 rows inside
  // the picture and 3 below it that read as white.
  const Picture reference = solid(510, 637, rgb(200, 100, 50));
  const Picture result = transformed(StripeMode::Rgb, reference, FieldTexts{});
  EXPECT_EQ(result.pixel(0, 636), rgb(216, 0, 0));
  EXPECT_EQ(result.pixel(5, 636), rgb(0, 146, 0));
  EXPECT_EQ(result.pixel(10, 636), rgb(0, 0, 112));
  EXPECT_EQ(result.pixel(509, 630), rgb(0, 0, 112));
  EXPECT_EQ(result.pixel(0, 0), rgb(200, 0, 0));
  EXPECT_EQ(result.pixel(509, 0), rgb(0, 0, 50));
}

TEST(StripeTransform, GapBandsStraddleTheTopOfEachRowOfCells) {
  struct Case {
    std::int32_t gap;
    std::vector<int> bandRowsNear20;  // background rows among 15..24
  } cases[] = {
      {1, {20}}, {2, {19, 20}}, {3, {18, 19, 20}}, {4, {18, 19, 20, 21}}, {0, {}}, {-3, {}},
  };
  const Picture reference = solid(6, 40, rgb(10, 20, 30));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    const Picture result = transformed(StripeMode::Cmy, reference, fields(10, c.gap, 2, rgb(1, 2, 3)));
    std::vector<int> bandRows;
    for (int y = 15; y < 25; ++y) {
      if (result.pixel(0, y) == rgb(1, 2, 3)) bandRows.push_back(y);
    }
    EXPECT_EQ(bandRows, c.bandRowsNear20);
  }
}

TEST(StripeTransform, AGapOfAtLeastThePeriodCoversEverything) {
  const Picture reference = solid(7, 5, rgb(200, 100, 50));
  for (StripeMode mode : {StripeMode::Rgb, StripeMode::Cmy}) {
    EXPECT_EQ(rowsOf(transformed(mode, reference, fields(2, 3, 1, rgb(9, 8, 7)))),
              rowsOf(solid(7, 5, rgb(9, 8, 7))));
  }
}

TEST(StripeTransform, RgbLaysOneMoreBandBelowTheLastRowOfCells) {
  const Picture reference = solid(7, 7, rgb(200, 100, 50));
  const Colour bg = rgb(255, 255, 255);
  const Picture inRgb = transformed(StripeMode::Rgb, reference, fields(4, 3, 1));
  const Picture inCmy = transformed(StripeMode::Cmy, reference, fields(4, 3, 1));
  EXPECT_EQ(inRgb.pixel(0, 6), bg);
  EXPECT_NE(inCmy.pixel(1, 6), bg);

  const Picture tall = solid(30, 637, rgb(200, 100, 50));
  EXPECT_EQ(transformed(StripeMode::Rgb, tall, fields(10, 8, 5)).pixel(3, 636), bg);
  EXPECT_NE(transformed(StripeMode::Cmy, tall, fields(10, 8, 5)).pixel(3, 636), bg);
}

TEST(StripeTransform, ANegativePeriodPaintsOnlyTheTopRow) {
  const Picture reference = solid(6, 5, rgb(200, 100, 50));
  for (std::int32_t period : {-6, -100, INT32_MIN}) {
    SCOPED_TRACE(period);
    const Picture inRgb = transformed(StripeMode::Rgb, reference, fields(period, 0, 1, rgb(1, 1, 1)));
    EXPECT_EQ(inRgb.pixel(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(inRgb.pixel(1, 0), rgb(0, 0, 0));
    EXPECT_EQ(inRgb.pixel(0, 1), rgb(1, 1, 1));
    const Picture inCmy = transformed(StripeMode::Cmy, reference, fields(period, 0, 1, rgb(1, 1, 1)));
    EXPECT_EQ(inCmy.pixel(0, 0), rgb(0, 255, 255));
    EXPECT_EQ(inCmy.pixel(1, 0), rgb(255, 0, 255));
    EXPECT_EQ(inCmy.pixel(2, 0), rgb(255, 255, 0));
    EXPECT_EQ(inCmy.pixel(2, 4), rgb(1, 1, 1));
  }
}

TEST(StripeTransform, RunsAgainAndInTheOtherModeWithoutATrace) {
  const Picture reference = fromRows({
      {rgb(1, 2, 3), rgb(40, 50, 60), rgb(70, 80, 90), rgb(200, 10, 0)},
      {rgb(9, 9, 9), rgb(250, 0, 3), rgb(7, 7, 7), rgb(100, 100, 100)},
      {rgb(3, 2, 1), rgb(0, 0, 0), rgb(255, 255, 255), rgb(1, 0, 1)},
  });
  const FieldTexts texts = fields(2, 1, 1);
  Picture displayed = reference;
  stripeTransform(StripeMode::Rgb, displayed, 4, 3, reference, texts);
  const Rows once = rowsOf(displayed);
  stripeTransform(StripeMode::Rgb, displayed, 4, 3, reference, texts);
  EXPECT_EQ(rowsOf(displayed), once);
  stripeTransform(StripeMode::Cmy, displayed, 4, 3, reference, texts);
  EXPECT_EQ(rowsOf(displayed), rowsOf(transformed(StripeMode::Cmy, reference, texts)));
}

TEST(StripeTransform, NeverChangesTheReference) {
  const Picture reference = solid(7, 5, rgb(200, 100, 50));
  const Rows before = rowsOf(reference);
  transformed(StripeMode::Rgb, reference, fields(2, 1, 1));
  EXPECT_EQ(rowsOf(reference), before);
}

TEST(StripeTransform, FailuresLeaveWhatTheFailingStepLeaves) {
  const Picture reference = solid(7, 5, rgb(200, 100, 50));
  const Rows unchanged = rowsOf(reference);
  const Rows background = rowsOf(solid(7, 5, rgb(255, 255, 255)));
  struct Case {
    const char* name;
    FieldTexts texts;
    bool convertError;  // otherwise division by zero
    const Rows& after;
  };
  auto with = [](auto change) {
    FieldTexts texts;
    change(texts);
    return texts;
  };
  const Case cases[] = {
      {"red", with([](FieldTexts& t) { t.red = "abc"; }), true, unchanged},
      {"green", with([](FieldTexts& t) { t.green = ""; }), true, unchanged},
      {"blue", with([](FieldTexts& t) { t.blue = "1.5"; }), true, unchanged},
      {"period", with([](FieldTexts& t) { t.period = "abc"; }), true, background},
      {"gap", with([](FieldTexts& t) { t.gap = "x"; }), true, background},
      {"thickness", with([](FieldTexts& t) { t.thickness = "abc"; }), true, background},
      {"zero period", with([](FieldTexts& t) { t.period = "0"; }), false, background},
      {"zero thickness", with([](FieldTexts& t) { t.thickness = "0"; }), false, background},
      // The thickness is converted before anything is divided.
      {"zero period, bad thickness", with([](FieldTexts& t) {
         t.period = "0";
         t.thickness = "?";
       }),
       true, background},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (StripeMode mode : {StripeMode::Rgb, StripeMode::Cmy}) {
      Picture displayed = reference;
      if (c.convertError) {
        EXPECT_THROW(stripeTransform(mode, displayed, 7, 5, reference, c.texts), EConvertError);
      } else {
        EXPECT_THROW(stripeTransform(mode, displayed, 7, 5, reference, c.texts), EDivByZero);
      }
      EXPECT_EQ(rowsOf(displayed), c.after);
    }
  }
}

TEST(StripeTransform, AZeroThicknessIsNeverDividedByWithoutARowOfCells) {
  // P = -2 with H = 5 gives n = -2: no row of cells, so T = 0 is never used.
  const Picture reference = solid(7, 5, rgb(200, 100, 50));
  Picture displayed = reference;
  stripeTransform(StripeMode::Cmy, displayed, 7, 5, reference, fields(-2, 0, 0, rgb(4, 5, 6)));
  EXPECT_EQ(rowsOf(displayed), rowsOf(solid(7, 5, rgb(4, 5, 6))));
}

TEST(StripeTransform, BackgroundChannelsSpillIntoTheirNeighbours) {
  const Picture reference = solid(3, 3, rgb(0, 0, 0));
  FieldTexts texts = fields(1, 5, 1);  // every row a gap row
  texts.red = "256";
  texts.green = "0";
  texts.blue = "0";
  EXPECT_EQ(transformed(StripeMode::Rgb, reference, texts).pixel(1, 1), rgb(0, 1, 0));
  texts.red = "-1";  // wraps to 0xFFFFFFFF: the low 24 bits are drawn
  EXPECT_EQ(transformed(StripeMode::Rgb, reference, texts).pixel(1, 1), rgb(255, 255, 255));
  EXPECT_EQ(backgroundColour(256, 0, 0), 256u);
  EXPECT_EQ(backgroundColour(INT32_MAX, INT32_MAX, INT32_MAX), 0x7FFFFFFFu * 65793u);
}

// Values that would make the literal loops run for hours: the answers were
// worked out by hand, and the transform must reach them at once.
TEST(StripeTransform, HugeFieldValuesGiveTheLiteralResultQuickly) {
  const Picture reference = solid(7, 5, rgb(200, 100, 50));
  struct Case {
    const char* name;
    FieldTexts texts;
    StripeMode mode;
    Colour everywhere;
  } cases[] = {
      // 3T wraps to 1705032704: one cell. Stripe 0 covers columns
      // [0, 2e9); stripe 2 starts at 4e9 wrapped to -294967296 and covers
      // the picture again, last. Nearly every read is outside: 255.
      {"thickness 2e9, RGB", fields(2, 0, 2000000000, rgb(1, 2, 3)), StripeMode::Rgb, rgb(0, 0, 255)},
      {"thickness 2e9, CMY", fields(2, 0, 2000000000, rgb(1, 2, 3)), StripeMode::Cmy, rgb(255, 255, 255)},
      // 3T wraps to -2147483648 and T is negative: no columns at all.
      {"thickness -2^31", fields(2, 0, INT32_MIN, rgb(1, 2, 3)), StripeMode::Rgb, rgb(1, 2, 3)},
      // One cell of 9 million reads, nearly all outside: the sums pass 2^32
      // and must stay exact, giving 255 rather than a wrapped value.
      {"cell of 9e6 pixels", fields(1000, 0, 3000, rgb(1, 2, 3)), StripeMode::Rgb, rgb(255, 0, 0)},
      {"period 2e9", fields(2000000000, 0, 7, rgb(1, 2, 3)), StripeMode::Rgb, rgb(255, 0, 0)},
      {"gap 2e9", fields(1, 2000000000, 1, rgb(1, 2, 3)), StripeMode::Rgb, rgb(1, 2, 3)},
      {"gap max", fields(3, INT32_MAX, 1, rgb(1, 2, 3)), StripeMode::Cmy, rgb(1, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowsOf(transformed(c.mode, reference, c.texts)), rowsOf(solid(7, 5, c.everywhere)));
  }
}

TEST(StripeTransform, AThicknessWhoseTripleWrapsSmallStillMatchesTheLiteralLoops) {
  // 3 x 1431655766 wraps to 2: W / 2 cells whose stripes are each about
  // 1.4 billion columns wide and overlap one another.
  const Picture reference = fromRows({
      {rgb(1, 2, 3), rgb(40, 50, 60), rgb(70, 80, 90), rgb(200, 10, 0), rgb(5, 5, 5)},
      {rgb(9, 9, 9), rgb(250, 0, 3), rgb(7, 7, 7), rgb(100, 100, 100), rgb(6, 6, 6)},
  });
  const Picture result = transformed(StripeMode::Rgb, reference, fields(2, 0, 1431655766));
  // Cells 0, 1, 2 start at 0, 2, 4. Stripe 0 of cell c covers [2c, 5);
  // stripe 1 lies past +2147483647 and wraps to negative columns; stripe 2
  // starts at 2c + 2T, wrapped to 2c - 1431655764, and so covers [0, 2c + 2).
  // Nearly every read is outside, so every average is 255, and stripe 2 of
  // the last cell covers the whole width last: the picture is blue.
  EXPECT_EQ(rowsOf(result), rowsOf(solid(5, 2, rgb(0, 0, 255))));
}

// The transform against the literal loops over many small field values,
// including negative ones and references of another size.
TEST(StripeTransform, MatchesTheLiteralLoopsOnSmallFields) {
  std::mt19937 random(20150427);
  auto randomPicture = [&](std::int32_t width, std::int32_t height) {
    Rows rows(static_cast<std::size_t>(height));
    for (auto& row : rows) {
      for (std::int32_t x = 0; x < width; ++x) row.push_back(random() & 0xFFFFFF);
    }
    return fromRows(rows);
  };
  int runs = 0;
  for (int round = 0; round < 400; ++round) {
    const std::int32_t width = 1 + static_cast<std::int32_t>(random() % 9);
    const std::int32_t height = 1 + static_cast<std::int32_t>(random() % 9);
    const Picture reference =
        round % 4 == 0 ? randomPicture(1 + static_cast<std::int32_t>(random() % 9),
                                       1 + static_cast<std::int32_t>(random() % 9))
                       : randomPicture(width, height);
    const Picture start = randomPicture(width, height);
    const std::int32_t period = static_cast<std::int32_t>(random() % 19) - 9;
    const std::int32_t gap = static_cast<std::int32_t>(random() % 15) - 4;
    const std::int32_t thickness = static_cast<std::int32_t>(random() % 11) - 5;
    const StripeMode mode = round % 2 == 0 ? StripeMode::Rgb : StripeMode::Cmy;
    const Colour bg = random() & 0xFFFFFF;
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << width << "x" << height << " P=" << period
                                    << " Gp=" << gap << " T=" << thickness);

    Picture expected = start;
    bool expectedThrows = false;
    try {
      literalTransform(mode, expected, width, height, reference, redOf(bg), greenOf(bg), blueOf(bg), period,
                       gap, thickness);
    } catch (const EDivByZero&) {
      expectedThrows = true;
    }
    Picture actual = start;
    bool actualThrows = false;
    try {
      stripeTransform(mode, actual, width, height, reference, fields(period, gap, thickness, bg));
    } catch (const EDivByZero&) {
      actualThrows = true;
    }
    ASSERT_EQ(actualThrows, expectedThrows);
    ASSERT_EQ(rowsOf(actual), rowsOf(expected));
    ++runs;
  }
  EXPECT_EQ(runs, 400);
}

// Column sums are kept 16 bits wide for 257 rows of 255 at most, then
// emptied into wide sums: cells taller than that, of bright pixels that
// would wrap a 16-bit sum, still average exactly.
TEST(StripeTransform, CellsOfMoreThan257RowsAverageExactly) {
  std::mt19937 random(7);
  const struct {
    std::int32_t width, height, period, thickness;
    int bitsPerPixel;
  } cases[] = {
      {7, 300, 258, 1, 24}, {7, 600, 300, 1, 32}, {10, 700, 700, 2, 24}, {5, 520, 514, 3, 24}, {9, 1030, 1029, 1, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " P=" << c.period << " T=" << c.thickness
                                    << " at " << c.bitsPerPixel << " bits");
    Picture reference = blank(c.width, c.height, c.bitsPerPixel);
    for (std::int32_t y = 0; y < c.height; ++y) {
      std::vector<Colour> row(static_cast<std::size_t>(c.width));
      for (Colour& colour : row) {
        colour = rgb(static_cast<int>(253 + random() % 3), static_cast<int>(254 + random() % 2),
                     static_cast<int>(random() % 256));
      }
      reference.drawRun(y, 0, c.width, row.data());
    }
    for (const StripeMode mode : {StripeMode::Rgb, StripeMode::Cmy}) {
      Picture expected = reference;
      literalTransform(mode, expected, c.width, c.height, reference, 255, 255, 255, c.period, 0, c.thickness);
      EXPECT_EQ(rowsOf(transformed(mode, reference, fields(c.period, 0, c.thickness))), rowsOf(expected));
    }
  }
}

TEST(StripeTransform, PaintsPicturesOfEveryDepth) {
  // The same fields on a 32-bit and an 8-bit canvas: the 32-bit one holds
  // the exact colours, the 8-bit one the nearest entries of its table.
  const Picture reference = solid(7, 5, rgb(200, 100, 50));
  Picture deep = blank(7, 5, 32);
  stripeTransform(StripeMode::Rgb, deep, 7, 5, reference, fields(2, 0, 1));
  EXPECT_EQ(rowsOf(deep), rowsOf(transformed(StripeMode::Rgb, reference, fields(2, 0, 1))));

  PictureFormat palette;
  palette.width = 7;
  palette.height = 5;
  palette.bitsPerPixel = 8;
  palette.colourTable = {rgb(0, 0, 0), rgb(255, 255, 255), rgb(220, 0, 0), rgb(0, 0, 60)};
  Picture indexed = Picture::blank(palette);
  stripeTransform(StripeMode::Rgb, indexed, 7, 5, reference, fields(2, 0, 1));
  EXPECT_EQ(indexed.bitsPerPixel(), 8);
  EXPECT_EQ(indexed.pixel(0, 0), rgb(220, 0, 0));
  EXPECT_EQ(indexed.pixel(1, 0), rgb(0, 0, 0));
  EXPECT_EQ(indexed.pixel(2, 0), rgb(0, 0, 60));
}

TEST(StripeTransform, AnEmptyDisplayedPictureTakesTheShownSize) {
  const Picture reference;  // empty: reads as white
  Picture displayed;
  stripeTransform(StripeMode::Rgb, displayed, 6, 4, reference, fields(2, 0, 1));
  ASSERT_EQ(displayed.width(), 6);
  ASSERT_EQ(displayed.height(), 4);
  EXPECT_EQ(displayed.pixel(0, 0), rgb(255, 0, 0));
  EXPECT_EQ(displayed.pixel(4, 3), rgb(0, 255, 0));
}

TEST(StripeTransform, LargePicturesPaintedInParallelMatchTheOrderedSteps) {
  // Above the size that uses two threads, against the literal loops.
  const std::int32_t width = 4000;
  const std::int32_t height = 3001;
  Picture reference = blank(width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = reference.drawableRow(y);
    for (std::int32_t i = 0; i < 3 * width; ++i) row[i] = static_cast<std::uint8_t>(i * 7 + y * 3);
  }
  const FieldTexts texts = fields(7, 2, 3);
  const Picture fast = transformed(StripeMode::Rgb, reference, texts);
  Picture ordered = reference;
  literalTransform(StripeMode::Rgb, ordered, width, height, reference, 255, 255, 255, 7, 2, 3);
  ASSERT_EQ(fast.width(), width);
  for (std::int32_t y = 0; y < height; y += 37) {
    SCOPED_TRACE(y);
    for (std::int32_t x = 0; x < width; x += 13) ASSERT_EQ(fast.pixel(x, y), ordered.pixel(x, y));
  }
  EXPECT_EQ(fast.pixel(width - 1, height - 1), ordered.pixel(width - 1, height - 1));
}

// Every field set of a small table on the built-in size and on a large
// size with odd edges, in both modes and on pictures of every depth,
// against the literal loops: the fast painters (sums in registers,
// one-pixel stripes written from vectors, rows made in the canvas's own
// format, two threads) must give the literal pictures byte for byte. The
// displayed picture is a copy of the reference, as in the window; every
// third run (the first too) gives it a store of its own first, whose bits
// after the last pixel (random, as the reference's) the transform must keep.
TEST(StripeTransform, FieldTableMatchesTheLiteralLoopsOnLargePictures) {
  const struct {
    std::int32_t period, gap, thickness;
  } fieldSets[] = {
      {10, 0, 5}, {1, 0, 1}, {2, 0, 1}, {7, 2, 3}, {3, 1, 1}, {258, 0, 2}, {4, 0, 200}, {-3, 0, 1}, {10, 3, -2},
      {1001, 5, 4},  // three tall cell rows, gap rows in each: both threads work on each cell row
      {40, 1, 3},    // cell rows of more rows than are read side by side in one pass
  };
  const struct {
    std::int32_t width, height;
    // The large size takes the first three field sets and the tall cells
    // at 24 bits and, at the other depths, the defaults and cells of 258
    // rows (too many for the rows of one cell row to be decoded at once):
    // the literal loops are slow.
    bool everyFieldSet;
  } sizes[] = {{510, 637, true}, {4001, 3003, false}};
  const struct {
    int bitsPerPixel;
    std::size_t colours;  // colour table entries: fewer than the indices, so that some read as black
    std::optional<ChannelMasks> masks;
  } depths[] = {
      {24, 0, std::nullopt},
      {1, 2, std::nullopt},
      {4, 16, std::nullopt},
      {8, 200, std::nullopt},
      {16, 0, std::nullopt},  // 5-5-5
      {16, 0, ChannelMasks{0xF800, 0x07E0, 0x001F}},
      {16, 0, ChannelMasks{0x0F00, 0x00F0, 0x000F}},
      {32, 0, std::nullopt},
      {32, 0, ChannelMasks{0x3FF00000, 0x000FFC00, 0x000003FF}},
  };
  for (const auto& size : sizes) {
    for (const auto& depth : depths) {
      PictureFormat format;
      format.width = size.width;
      format.height = size.height;
      format.bitsPerPixel = depth.bitsPerPixel;
      format.masks = depth.masks;
      std::uint32_t state = 2024;
      const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(state >> 24);
      };
      for (std::size_t i = 0; i < depth.colours; ++i) format.colourTable.push_back(rgb(next(), next(), next()));
      Picture reference = Picture::blank(format);
      for (std::int32_t y = 0; y < size.height; ++y) {
        std::uint8_t* row = reference.drawableRow(y);
        for (std::size_t i = 0; i < reference.rowStride(); ++i) row[i] = next();
      }
      int index = 0;
      for (const auto& f : fieldSets) {
        const bool taken = size.everyFieldSet ||
                           (depth.bitsPerPixel == 24 ? index < 3 || index == 5 || index == 9 : index == 0 || index == 5);
        if (!taken) {
          ++index;
          continue;
        }
        const StripeMode mode = index % 2 == 0 ? StripeMode::Rgb : StripeMode::Cmy;
        const bool ownStore = index++ % 3 == 0;
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << "x" << depth.bitsPerPixel
                                        << (depth.masks ? " masks" : "") << " P=" << f.period << " Gp=" << f.gap
                                        << " T=" << f.thickness << (mode == StripeMode::Rgb ? " RGB" : " CMY")
                                        << (ownStore ? " own store" : ""));
        Picture expected = reference;
        if (ownStore) expected.mutablePixelRows();
        literalTransform(mode, expected, size.width, size.height, reference, 12, 34, 56, f.period, f.gap,
                         f.thickness);
        Picture actual = reference;
        if (ownStore) actual.mutablePixelRows();
        stripeTransform(mode, actual, size.width, size.height, reference,
                        fields(f.period, f.gap, f.thickness, rgb(12, 34, 56)));
        ASSERT_EQ(actual.format(), expected.format());
        ASSERT_EQ(actual.pixelRows().size(), expected.pixelRows().size());
        ASSERT_TRUE(std::equal(actual.pixelRows().begin(), actual.pixelRows().end(), expected.pixelRows().begin()));
      }
    }
  }
}

// Two painters each summing a part of a cell row's rows, merged, against
// one painter taking them all: every split (none, one row, half, all but
// one, all), rows of 3 and 4 bytes, plain and linear light, and cells tall
// enough for the 16-bit sums to be emptied into the wide ones.
TEST(CellRowPainter, SumsOfPartsAddUpToTheWholeCellRow) {
  constexpr std::int32_t kWidth = 37;
  std::mt19937 random(7);
  for (const std::int32_t rowCount : {1, 2, 3, 300, 600}) {
    for (const int bytesPerPixel : {3, 4}) {
      for (const bool linear : {false, true}) {
        std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(rowCount));
        std::vector<const std::uint8_t*> pointers;
        for (auto& row : rows) {
          row.resize(static_cast<std::size_t>(kWidth) * bytesPerPixel);
          for (auto& byte : row) byte = static_cast<std::uint8_t>(random());
          pointers.push_back(row.data());
        }
        StripeStyle style;
        style.linear = linear;
        const Size size{kWidth, rowCount};
        const StripeLayout layout(StripeMode::Rgb, size, size, size, StripeSettings{rowCount, 0, 2},
                                  rgb(1, 2, 3), style);
        std::vector<std::uint8_t> whole(static_cast<std::size_t>(kWidth) * 3);
        CellRowPainter one(layout);
        one.begin(0);
        one.addSourceRows(pointers, bytesPerPixel);
        one.finish();
        one.writeBgr(whole.data(), 3);
        for (const std::int32_t split : {0, 1, rowCount / 2, rowCount - 1, rowCount}) {
          SCOPED_TRACE(testing::Message() << rowCount << " rows of " << bytesPerPixel << " bytes a pixel"
                                          << (linear ? ", linear" : "") << ", split at " << split);
          const std::span<const std::uint8_t* const> all(pointers);
          CellRowPainter first(layout);
          CellRowPainter second(layout);
          first.begin(0);
          second.begin(0);
          first.addSourceRows(all.first(static_cast<std::size_t>(split)), bytesPerPixel);
          second.addSourceRows(all.subspan(static_cast<std::size_t>(split)), bytesPerPixel);
          first.addSumsOf(second);
          first.finish();
          std::vector<std::uint8_t> merged(whole.size());
          first.writeBgr(merged.data(), 3);
          EXPECT_EQ(merged, whole);
        }
      }
    }
  }
}

}  // namespace
}  // namespace strivane

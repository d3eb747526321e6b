// Stripe styles: the SPEC reader and the modes' terms.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "render/render.h"
#include "tests/test_pictures.h"

namespace strivane {
namespace {

using test::rgb;
using test::Rows;
using test::rowsOf;

// Pins the reader down case by case: a preset word gives three terms in the order of its letters,
// upper or lower case alike, while a long spec gives the listed terms in their written order and
// may name a channel twice.
TEST(StripeSpec, PresetsAndTerms) {
  // A Colour keeps red in its low byte, while the spec text writes red first. So "ff0000" in a
  // spec is 0x0000FF here, and "102030" in the last case is 0x302010.
  const StripeTerm red{Channel::Red, 0x000000, 0x0000FF};
  const StripeTerm green{Channel::Green, 0x000000, 0x00FF00};
  const StripeTerm blue{Channel::Blue, 0x000000, 0xFF0000};
  // The cmy terms still read red, green and blue, but run up to white: cyan reads red and goes
  // from 0xFFFF00, where red is 0, to 0xFFFFFF. A pixel without red thus gives full cyan, and full
  // red gives white.
  const StripeTerm cyan{Channel::Red, 0xFFFF00, 0xFFFFFF};
  const StripeTerm magenta{Channel::Green, 0xFF00FF, 0xFFFFFF};
  const StripeTerm yellow{Channel::Blue, 0x00FFFF, 0xFFFFFF};
  const struct {
    std::string spec;
    std::vector<StripeTerm> terms;
  } cases[] = {
      {"rgb", {red, green, blue}},
      {"BGR", {blue, green, red}},
      {"gbr", {green, blue, red}},
      {"cmy", {cyan, magenta, yellow}},
      {"yMc", {yellow, magenta, cyan}},
      {"r:000000-ff0000,g:000000-00ff00,b:000000-0000ff", {red, green, blue}},
      {"R:00FFFF-FFFFFF,G:ff00ff-ffffff", {cyan, magenta}},
      {"g:102030-a0b0c0,r:000000-ffffff,b:ffffff-000000,g:000000-00ff00",
       {{Channel::Green, 0x302010, 0xC0B0A0}, {Channel::Red, 0x000000, 0xFFFFFF},
        {Channel::Blue, 0xFFFFFF, 0x000000}, green}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(parseStripeSpec(c.spec), c.terms);
  }
  // Ties the modes' built-in terms to the presets, so that a mode with no terms of its own and the
  // matching spec word cannot drift apart.
  EXPECT_EQ(termsOf(StripeMode::Rgb), parseStripeSpec("rgb"));
  EXPECT_EQ(termsOf(StripeMode::Cmy), parseStripeSpec("cmy"));
}

TEST(StripeSpec, Refusals) {
  // Together with the accepted cases these mark the limits of the grammar: one term is too few and
  // five are too many, blanks and a trailing comma are refused, and each colour needs six hex
  // digits. The loop variable is a std::string because the list itself holds plain character
  // pointers.
  for (const std::string spec : {"", "rg", "rgbb", "cmk", "rgb,", "r:000000-ff0000", "r:000000-ff0000,",
                                 "r:000000-ff0000, g:000000-00ff00", "x:000000-ff0000,g:000000-00ff00",
                                 "r:00000-ff0000,g:000000-00ff00", "r:000000_ff0000,g:000000-00ff00",
                                 "r=000000-ff0000,g:000000-00ff00", "r:00000g-ff0000,g:000000-00ff00",
                                 "r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,r:000000-ff0000,g:000000-00ff00"}) {
    SCOPED_TRACE(spec);
    EXPECT_THROW(parseStripeSpec(spec), std::invalid_argument);
  }
}

// ---------------------------------------------------------------------------
// Each style option written out from its definition, one pixel read and one
// line at a time in 32-bit wrapping arithmetic, knowing nothing of the
// engine: the scale enlarges the picture, the horizontal orientation
// transposes it, and the cells read, average and paint as defined.

std::int32_t w32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// The width comes from the first row alone, so all rows must be equally long: drawRun is handed
// that many pixels from each. No rows at all gives a 0 x 0 picture.
Picture pictureOf(const Rows& rows) {
  PictureFormat format;
  format.width = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
  format.height = static_cast<std::int32_t>(rows.size());
  Picture picture = Picture::blank(format);
  for (std::int32_t y = 0; y < format.height; ++y) picture.drawRun(y, 0, format.width, rows[y].data());
  return picture;
}

// Repeats each pixel k times along its row and then the whole row k times, so one pixel becomes a
// k x k block: a 2 x 1 picture at k = 3 becomes 6 x 3.
Rows enlargedRows(const Rows& rows, int k) {
  Rows out;
  for (const auto& row : rows) {
    std::vector<Colour> wide;
    for (const Colour c : row) wide.insert(wide.end(), static_cast<std::size_t>(k), c);
    out.insert(out.end(), static_cast<std::size_t>(k), wide);
  }
  return out;
}

Rows transposedRows(const Rows& rows) {
  // Without this the next line would read rows[0] of an empty picture.
  if (rows.empty()) return rows;
  Rows out(rows[0].size(), std::vector<Colour>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) out[x][y] = rows[y][x];
  }
  return out;
}

// L(v), and its nearest inverse with the smaller v on a tie.
std::int64_t toLinear(int v) {
  // The sRGB curve scaled to 0..65535: a straight piece near black, a power of 2.4 above it. It
  // gives toLinear(0) = 0 and toLinear(255) = 65535.
  const long double x = v / 255.0L;
  return std::llround(65535.0L * (x <= 0.04045L ? x / 12.92L : std::pow((x + 0.055L) / 1.055L, 2.4L)));
}
int fromLinear(std::int64_t mean) {
  int best = 0;
  for (int v = 1; v < 256; ++v) {
    // The strict comparison keeps the earlier v when two are equally near, which is the tie rule
    // stated above.
    if (std::llabs(toLinear(v) - mean) < std::llabs(toLinear(best) - mean)) best = v;
  }
  return best;
}

// a / b rounded to nearest, halves to even (b > 0).
std::int64_t roundedHalfEven(std::int64_t a, std::int64_t b) {
  // nearbyint follows the current rounding mode, which by default is to nearest with halves to
  // even: 265 / 2 = 132.5 gives 132, and 275 / 2 = 137.5 gives 138.
  return static_cast<std::int64_t>(std::nearbyint(static_cast<long double>(a) / static_cast<long double>(b)));
}

// The fields as numbers, before textsOf turns them into the text the engine takes. Period, gap and
// thickness may be zero or negative, and the random rounds use such values.
struct Fields {
  std::int32_t period, gap, thickness;
  Colour background;
};

// Paints in three layers whose order matters: the background, the stripes of each cell, then the
// gap bands over the stripes. Pixels are read from reference, never from displayed, because
// displayed is already overwritten when the averages are taken.
void literalCells(Picture& displayed, const Picture& reference, const Fields& f,
                  const std::vector<StripeTerm>& terms, bool linear, Edge edge) {
  const std::int32_t W = displayed.width();
  const std::int32_t H = displayed.height();
  const std::int32_t P = f.period;
  const std::int32_t T = f.thickness;
  const std::int64_t N = static_cast<std::int64_t>(terms.size());
  displayed.fillRect(0, 0, W, H, f.background);
  if (P == 0) throw EDivByZero();
  // Division truncates towards zero and the loop includes n, so a partly visible last row of cells
  // is painted: H = 5, P = 2 gives n = 2 and rows 0, 1 and 2. With H = 5, P = -2, n is -2 and
  // there are no cells.
  const std::int32_t n = H / P;
  for (std::int64_t k = 0; k <= n; ++k) {
    const std::int32_t cellWidth = w32(N * T);
    // The check sits inside the row loop on purpose: when n is negative the loop never runs, so a
    // zero thickness then raises nothing. The width can also be zero through wrapping, as with 4
    // terms of thickness 2^30.
    if (cellWidth == 0) throw EDivByZero();
    // The same inclusive count as for rows: W = 4 with cells 3 wide gives m = 1, and the second
    // cell covers x = 3 to 5, mostly past the edge.
    const std::int32_t m = W / cellWidth;
    for (std::int64_t c = 0; c <= m; ++c) {
      std::int64_t sums[3] = {0, 0, 0};  // red, green, blue
      std::int64_t reads = 0;
      std::int64_t inside = 0;
      for (std::int64_t s = 0; s < N; ++s) {
        for (std::int64_t dx = 0; dx < T; ++dx) {
          for (std::int64_t dy = 0; dy < P; ++dy) {
            const std::int32_t x = w32(c * cellWidth + s * T + dx);
            const std::int32_t y = w32(k * P + dy);
            const bool in = x >= 0 && y >= 0 && x < reference.width() && y < reference.height();
            // Counts every position of the cell, inside or not. It is the divisor for the white
            // rule, and zero only when the thickness or the period is not positive.
            ++reads;
            if (!in && edge == Edge::Inside) continue;
            inside += in ? 1 : 0;
            // With the white edge, a position outside the reference counts as a white pixel and
            // pulls the average up.
            const Colour v = in ? reference.pixel(x, y) : 0xFFFFFF;
            const int channels[3] = {redOf(v), greenOf(v), blueOf(v)};
            for (int ch = 0; ch < 3; ++ch) sums[ch] += linear ? toLinear(channels[ch]) : channels[ch];
          }
        }
      }
      int averages[3] = {0, 0, 0};
      const std::int64_t count = edge == Edge::Inside ? inside : reads;
      for (int ch = 0; ch < 3; ++ch) {
        // A cell with no positions has nothing to divide by. Its averages stay 0, so each term is
        // painted in its low colour.
        if (reads == 0) continue;
        if (count == 0) {
          averages[ch] = 255;  // no read inside: what the white rule gives
        } else {
          // For linear light the sums hold toLinear values, so the mean is rounded on the 0..65535
          // scale first and only then turned back into a channel value.
          const std::int64_t mean = roundedHalfEven(sums[ch], count);
          averages[ch] = static_cast<int>(linear ? fromLinear(mean) : mean);
        }
      }
      for (std::int64_t s = 0; s < N; ++s) {
        const StripeTerm& term = terms[s];
        const int a = averages[term.channel == Channel::Red ? 0 : term.channel == Channel::Green ? 1 : 2];
        const auto mix = [a](int low, int high) {
          // Going through int lets high - low be negative, so a term may darken: from 255 to 0
          // with a = 51 this is 255 - 51 = 204.
          return static_cast<std::uint8_t>(low + roundedHalfEven((high - low) * a, 255));
        };
        const Colour colour = makeColour(mix(redOf(term.low), redOf(term.high)),
                                         mix(greenOf(term.low), greenOf(term.high)),
                                         mix(blueOf(term.low), blueOf(term.high)));
        for (std::int64_t dx = 0; dx < T; ++dx) {
          const std::int32_t x = w32(c * cellWidth + s * T + dx);
          displayed.drawLine(x, w32(k * P), x, w32(k * P + P), colour);
        }
      }
    }
  }
  // One term whose high colour is not white is enough for the extra band. The rgb terms therefore
  // have it and the cmy terms do not.
  const bool extraBand =
      !std::all_of(terms.begin(), terms.end(), [](const StripeTerm& t) { return t.high == 0xFFFFFF; });
  // Half the gap, halves to even, is how far a band starts above its cell boundary. A gap of 3
  // gives 1.5, so 2: with P = 4 the band at k = 1 covers rows 2, 3 and 4.
  const std::int32_t hg = static_cast<std::int32_t>(std::nearbyint(f.gap / 2.0L));
  // The extra band can reach into the picture: with H = 7, P = 4 and a gap of 3, n is 1, and the
  // band at k = 2 starts at 8 - 2 = 6, the last row.
  const std::int32_t lastBand = extraBand ? w32(std::int64_t{n} + 1) : n;
  for (std::int64_t k = 0; k <= lastBand; ++k) {
    for (std::int64_t j = 0; j < f.gap; ++j) {
      const std::int32_t y = w32(k * P - hg + j);
      displayed.drawLine(0, y, W, y, f.background);
    }
  }
}

// Gives the expected picture. Scale and orientation are handled outside the cells: the rows are
// enlarged, then transposed for the horizontal case, painted as if vertical, and transposed back.
// Period, gap and thickness thus count enlarged pixels, not source pixels.
Rows literalStyled(const Rows& picture, const Fields& fields, const std::vector<StripeTerm>& terms,
                   Orientation orientation, bool linear, Edge edge, int scale) {
  Rows rows = enlargedRows(picture, scale);
  if (orientation == Orientation::Horizontal) rows = transposedRows(rows);
  const Picture reference = pictureOf(rows);
  Picture displayed = reference;
  literalCells(displayed, reference, fields, terms, linear, edge);
  rows = rowsOf(displayed);
  return orientation == Orientation::Horizontal ? transposedRows(rows) : rows;
}

FieldTexts textsOf(const Fields& f) {
  FieldTexts texts;
  texts.period = std::to_string(f.period);
  texts.gap = std::to_string(f.gap);
  texts.thickness = std::to_string(f.thickness);
  texts.red = std::to_string(redOf(f.background));
  texts.green = std::to_string(greenOf(f.background));
  texts.blue = std::to_string(blueOf(f.background));
  return texts;
}

// The engine through both of its entries: the picture transform and the
// transform of pixels in memory.
Rows engineStyled(const Rows& picture, const Fields& fields, StripeMode mode, const StripeStyle& style) {
  const Picture reference = pictureOf(picture);
  // It starts at the size of the source, yet must come back scale times as wide and as high for
  // the callers' comparison with the expected rows to hold.
  Picture displayed = reference;
  stripeTransform(mode, displayed, reference.width(), reference.height(), reference, textsOf(fields), style);
  const Rows rows = rowsOf(displayed);

  // Both buffers are packed, three bytes a pixel in red, green, blue order with no padding between
  // rows, so the strides are 3 * width and 3 * width * k.
  std::vector<std::uint8_t> in;
  for (const auto& row : picture) {
    for (const Colour c : row) in.insert(in.end(), {redOf(c), greenOf(c), blueOf(c)});
  }
  const std::int32_t width = static_cast<std::int32_t>(picture[0].size());
  const std::int32_t height = static_cast<std::int32_t>(picture.size());
  const std::int32_t k = style.scale;
  // The scale counts twice, once for each direction.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(3 * width * k * height * k));
  stripePixels(mode, convertFields(textsOf(fields)), {in.data(), width, height, 3 * width, PixelOrder::Rgb},
               {out.data(), width * k, height * k, 3 * width * k, PixelOrder::Rgb}, style);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      const std::uint8_t* p = out.data() + 3 * (y * rows[y].size() + x);
      EXPECT_EQ(makeColour(p[0], p[1], p[2]), rows[y][x]) << "pixels in memory at " << x << ", " << y;
    }
  }
  return rows;
}

// Compares the engine with the literal version over 300 random small pictures. The fixed seed
// makes each run draw the same cases, so the round number in a failure trace is enough to find it
// again.
TEST(StripeStyles, MatchTheirDefinitions) {
  std::mt19937 random(12);
  const auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    const int width = 1 + pick(8);
    const int height = 1 + pick(8);
    Rows picture(static_cast<std::size_t>(height));
    for (auto& row : picture) {
      for (int x = 0; x < width; ++x) row.push_back(random() & 0xFFFFFF);
    }
    // Period runs from -5 to 9, gap from -2 to 5 and thickness from -3 to 5, so zero and negative
    // values turn up. Braces evaluate their items left to right, which keeps the sequence of draws
    // fixed.
    const Fields fields{pick(15) - 5, pick(8) - 2, pick(9) - 3, static_cast<Colour>(random() & 0xFFFFFF)};
    const StripeMode mode = pick(2) == 0 ? StripeMode::Rgb : StripeMode::Cmy;
    StripeStyle style;
    // About one round in three leaves the terms empty and so tests the mode's own. The others get
    // two to four terms.
    if (pick(3) != 0) {
      const int count = 2 + pick(3);
      for (int i = 0; i < count; ++i) {
        // A white high colour is forced about one time in three. Purely random colours would
        // almost never be white, and the case without the extra gap band would go untested for
        // custom terms.
        style.terms.push_back({static_cast<Channel>(pick(3)), static_cast<Colour>(random() & 0xFFFFFF),
                               pick(3) == 0 ? 0xFFFFFFu : static_cast<Colour>(random() & 0xFFFFFF)});
      }
    }
    style.orientation = pick(2) == 0 ? Orientation::Vertical : Orientation::Horizontal;
    style.linear = pick(2) == 0;
    style.edge = pick(2) == 0 ? Edge::White : Edge::Inside;
    style.scale = 1 + pick(3);
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << width << "x" << height << " P=" << fields.period
                                    << " Gp=" << fields.gap << " T=" << fields.thickness << " terms "
                                    << style.terms.size() << (style.linear ? " linear" : "")
                                    << (style.edge == Edge::Inside ? " inside" : "")
                                    << (style.orientation == Orientation::Horizontal ? " across" : "") << " K="
                                    << style.scale);
    // The literal version takes its terms explicitly, so the rule that an empty list means the
    // mode's terms is applied here.
    const std::vector<StripeTerm> terms = style.terms.empty() ? termsOf(mode) : style.terms;
    Rows expected;
    bool expectedThrows = false;
    try {
      expected = literalStyled(picture, fields, terms, style.orientation, style.linear, style.edge, style.scale);
    } catch (const EDivByZero&) {
      expectedThrows = true;
    }
    // A division by zero is part of the definition, so the engine has to raise it in the same
    // rounds. These rounds do not count as compared.
    if (expectedThrows) {
      EXPECT_THROW(engineStyled(picture, fields, mode, style), EDivByZero);
      continue;
    }
    // Stops the test at the first differing picture, so one error does not print hundreds of them.
    ASSERT_EQ(engineStyled(picture, fields, mode, style), expected);
    ++compared;
  }
  EXPECT_GT(compared, 150) << "too few cases got past the division by zero to mean anything";
}

StripeStyle styleOf(std::vector<StripeTerm> terms, Orientation orientation = Orientation::Vertical,
                    bool linear = false, Edge edge = Edge::White, std::int32_t scale = 1) {
  StripeStyle style;
  style.terms = std::move(terms);
  style.orientation = orientation;
  style.linear = linear;
  style.edge = edge;
  style.scale = scale;
  return style;
}

// Results worked out by hand, independent of the literal version, so a mistake shared by it and
// the engine would still show.
TEST(StripeStyles, WorkedExamples) {
  // Period 1, no gap and thickness 1: each cell is one row high and as many pixels wide as there
  // are terms.
  const Fields thin{1, 0, 1, 0xFFFFFF};
  const struct {
    const char* name;
    Rows picture;
    Fields fields;
    StripeStyle style;
    // In the 7 x 5 case, for instance, the last column has one of its two reads inside: (10 + 255)
    // / 2 = 132.5 gives 132. The lower cells have two rows of three inside: (10 + 10 + 255) / 3
    // gives 92. In the corner two reads of six are inside: (2 * 10 + 4 * 255) / 6 gives 173.
    Rows expected;
  } cases[] = {
      {"two terms: red, then blue, over a cell two pixels wide",
       {{rgb(200, 0, 100), rgb(100, 0, 50)}},
       thin,
       styleOf(parseStripeSpec("r:000000-ff0000,b:000000-0000ff")),
       {{rgb(150, 0, 0), rgb(0, 0, 75)}}},
      {"four terms, green twice",
       {{rgb(10, 20, 30), rgb(30, 40, 50), rgb(50, 60, 70), rgb(70, 80, 90)}},
       thin,
       styleOf(parseStripeSpec("r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,g:000000-00ff00")),
       {{rgb(40, 0, 0), rgb(0, 50, 0), rgb(0, 0, 60), rgb(0, 50, 0)}}},
      {"a darkening term runs from its low colour down",
       {{rgb(51, 0, 0), rgb(51, 0, 0)}},
       thin,
       styleOf(parseStripeSpec("r:ffffff-000000,r:ff8000-ff8000")),
       {{rgb(204, 204, 204), rgb(255, 128, 0)}}},
      {"horizontal 7 x 5: cells 2 wide and 3 tall, the last ones past the edges",
       Rows(5, std::vector<Colour>(7, rgb(10, 20, 30))),
       {2, 0, 1, 0xFFFFFF},
       styleOf({}, Orientation::Horizontal),
       {{rgb(10, 0, 0), rgb(10, 0, 0), rgb(10, 0, 0), rgb(10, 0, 0), rgb(10, 0, 0), rgb(10, 0, 0), rgb(132, 0, 0)},
        {rgb(0, 20, 0), rgb(0, 20, 0), rgb(0, 20, 0), rgb(0, 20, 0), rgb(0, 20, 0), rgb(0, 20, 0), rgb(0, 138, 0)},
        {rgb(0, 0, 30), rgb(0, 0, 30), rgb(0, 0, 30), rgb(0, 0, 30), rgb(0, 0, 30), rgb(0, 0, 30), rgb(0, 0, 142)},
        {rgb(92, 0, 0), rgb(92, 0, 0), rgb(92, 0, 0), rgb(92, 0, 0), rgb(92, 0, 0), rgb(92, 0, 0), rgb(173, 0, 0)},
        {rgb(0, 98, 0), rgb(0, 98, 0), rgb(0, 98, 0), rgb(0, 98, 0), rgb(0, 98, 0), rgb(0, 98, 0), rgb(0, 177, 0)}}},
      {"linear light: black and two whites average 213, not 170",
       {{rgb(0, 0, 0), rgb(255, 255, 255), rgb(255, 255, 255)}},
       thin,
       styleOf({}, Orientation::Vertical, true),
       {{rgb(213, 0, 0), rgb(0, 213, 0), rgb(0, 0, 213)}}},
      {"inside edge: the second cell averages its one pixel inside",
       {{rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(30, 60, 90)}},
       thin,
       styleOf({}, Orientation::Vertical, false, Edge::Inside),
       {{rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(30, 0, 0)}}},
      {"two terms of thickness 2^31 - 1: 2T wraps to -2, m = 5 / -2 < 0, so no cell at all",
       Rows(3, std::vector<Colour>(5, rgb(1, 2, 3))),
       {1, 0, 2147483647, rgb(9, 8, 7)},
       styleOf(parseStripeSpec("r:000000-ff0000,g:000000-00ff00")),
       Rows(3, std::vector<Colour>(5, rgb(9, 8, 7)))},
      {"scale 3 with period 3 and thickness 1: each pixel one 3 x 3 triad",
       {{rgb(10, 20, 30), rgb(40, 50, 60)}},
       {3, 0, 1, 0xFFFFFF},
       styleOf({}, Orientation::Vertical, false, Edge::White, 3),
       Rows(3, {rgb(10, 0, 0), rgb(0, 20, 0), rgb(0, 0, 30), rgb(40, 0, 0), rgb(0, 50, 0), rgb(0, 0, 60)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode matters only where a case leaves its terms empty, and then the rgb terms apply.
    EXPECT_EQ(engineStyled(c.picture, c.fields, StripeMode::Rgb, c.style), c.expected);
  }
}

TEST(StripeStyles, RefusedBeforeAnyPixel) {
  const Picture reference = pictureOf({{rgb(1, 2, 3)}});
  Picture displayed = reference;
  StripeStyle fourTerms{parseStripeSpec("rgb")};
  // Makes a fourth term by repeating the first. push_back is required to work with an element of
  // the same vector, even when it has to reallocate.
  fourTerms.terms.push_back(fourTerms.terms[0]);
  FieldTexts texts;
  texts.thickness = "1073741824";  // 4 x 2^30 wraps to 0
  EXPECT_THROW(stripeTransform(StripeMode::Rgb, displayed, 1, 1, reference, texts, fourTerms), EDivByZero);
  // The terms stay empty here and in the next style, so the scale is the only thing out of the
  // ordinary.
  StripeStyle huge;
  huge.scale = 100000;  // 10^10 pixels: past the pixel limit
  // Starts again from the source picture, so nothing the previous call may have done to it carries
  // over.
  displayed = reference;
  EXPECT_THROW(stripeTransform(StripeMode::Rgb, displayed, 1, 1, reference, FieldTexts{}, huge), EOutOfMemory);
  StripeStyle none;
  // A scale below 1 is a bad argument, reported differently from one that is merely too large.
  none.scale = 0;
  EXPECT_THROW(stripeTransform(StripeMode::Rgb, displayed, 1, 1, reference, FieldTexts{}, none),
               std::invalid_argument);
}

}  // namespace
}  // namespace strivane

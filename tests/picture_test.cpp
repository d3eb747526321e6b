/*
 * Checks how a Picture stores, reads and changes its pixels, from the row stride and the refused
 * formats to sharing between copies, clipping, colour reduction and the reuse of freed stores.
 * Small helpers build a format, fill its stored rows with given bytes and turn a result into maps
 * of stars and dots. Drawing is largely judged by reading back through pixel(), whose own results
 * are tied to raw bytes in separate tests. The random drawing test goes below that and compares
 * stored values with a model built from encode().
 */
#include "picture/picture.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "tests/test_pictures.h"

namespace strivane {
namespace {

using test::formatOf;
using test::rgb;

// Coordinates are 64 bits wide, so these extremes show whether clipping comes before arithmetic
// that could overflow.
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

// One row of `width` pixels with a colour table.
PictureFormat palettedFormat(std::int32_t width, int bitsPerPixel, std::vector<Colour> table) {
  PictureFormat format = formatOf(width, 1, bitsPerPixel);
  format.colourTable = std::move(table);
  return format;
}

// One row of `width` pixels with bit fields.
PictureFormat maskedFormat(std::int32_t width, int bitsPerPixel, ChannelMasks masks) {
  PictureFormat format = formatOf(width, 1, bitsPerPixel);
  format.masks = masks;
  return format;
}

// A picture whose stored rows (in stored order) hold `bytes`, padded with
// zeros to the stride.
Picture withStoredRows(PictureFormat format, const std::vector<std::vector<std::uint8_t>>& rows) {
  Picture picture = Picture::blank(std::move(format));
  std::span<std::uint8_t> store = picture.mutablePixelRows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // A stored row begins at a multiple of the stride, and bytes not copied keep the zeros of the
    // blank picture. A row in `rows` must not be longer than the stride, or it would run into the
    // next one.
    std::copy(rows[r].begin(), rows[r].end(), store.begin() + r * picture.rowStride());
  }
  return picture;
}

// A black picture on which white can be drawn (a black and white table at
// 8 bits or fewer).
Picture blackPicture(std::int32_t width, std::int32_t height, int bitsPerPixel) {
  PictureFormat format = formatOf(width, height, bitsPerPixel);
  // Blank pixels hold index 0, so black has to be the first entry, and white at index 1 still fits
  // a 1-bit pixel. Without a table, white would be reduced to index 0 and read as black.
  if (bitsPerPixel <= 8) format.colourTable = {0, 0xFFFFFF};
  return Picture::blank(format);
}

// "*" for each pixel equal to `colour`, "." for the others, one string per row.
std::vector<std::string> mapOf(const Picture& picture, Colour colour) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    std::string row;
    for (std::int32_t x = 0; x < picture.width(); ++x) row += picture.pixel(x, y) == colour ? '*' : '.';
    rows.push_back(row);
  }
  return rows;
}

// A row's bits are rounded up to whole 4-byte units: 510 x 24 = 12240 bits are 382.5 units, so 383
// x 4 = 1532 bytes. The largest width times 32 does not fit 64 bits and gives nullopt, while 2^40
// pixels of 32 bits give 2^42 bytes.
TEST(RowStride, FollowsTheFormula) {
  struct Case {
    std::int64_t width;
    int bits;
    std::optional<std::uint64_t> stride;
  } cases[] = {
      {0, 24, 0},        {1, 1, 4},           {32, 1, 4},         {33, 1, 8},
      {7, 4, 4},         {9, 4, 8},           {5, 8, 8},          {3, 16, 8},
      {510, 24, 1532},   {1, 24, 4},          {1, 32, 4},         {-1, 24, std::nullopt},
      {1, 0, std::nullopt}, {kMax64, 32, std::nullopt}, {std::int64_t{1} << 40, 32, std::uint64_t{1} << 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.bits));
    EXPECT_EQ(rowStrideFor(c.width, c.bits), c.stride);
  }
}

TEST(Blank, RefusesFormatsNoPictureCanHave) {
  PictureFormat masksAt24 = formatOf(2, 2, 24);
  masksAt24.masks = ChannelMasks{0xFF, 0xFF00, 0xFF0000};
  // A table may have up to 256 entries, even more than the depth can index: everyReduction() below
  // uses 256 entries at 1 bit. One more is refused.
  PictureFormat bigTable = formatOf(2, 2, 8);
  bigTable.colourTable.resize(257);
  struct Case {
    const char* name;
    PictureFormat format;
    // EINVAL is for a format that is wrong in itself, ENOMEM for a sound one whose pixels would
    // take too many bytes. The last case is 2^22 bytes a row times 2049 rows, 4 MiB over 8 GiB.
    int errorCode;
  } cases[] = {
      {"negative width", formatOf(-1, 2), EINVAL},
      {"negative height", formatOf(2, -1), EINVAL},
      {"2 bits per pixel", formatOf(2, 2, 2), EINVAL},
      {"masks at 24 bits", masksAt24, EINVAL},
      {"257 colours", bigTable, EINVAL},
      {"past the size limit", formatOf(std::numeric_limits<std::int32_t>::max(), 1 << 20, 32), ENOMEM},
      {"just past the limit", formatOf(1 << 20, (1 << 11) + 1, 32), ENOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // isValidFormat() leaves size aside, so the two oversized formats count as valid although
    // blank() throws for them.
    EXPECT_EQ(isValidFormat(c.format), c.errorCode != EINVAL);
    try {
      Picture::blank(c.format);
      ADD_FAILURE() << "no error";
    } catch (const EOSError& error) {
      EXPECT_EQ(error.errorCode(), c.errorCode);
    }
  }
}

TEST(Blank, IsZeroWithTheFormatKept) {
  PictureFormat format = formatOf(5, 3, 8);
  format.colourTable = {rgb(1, 2, 3), rgb(4, 5, 6)};
  format.rowOrder = RowOrder::TopDown;
  format.xPelsPerMeter = -7;
  format.yPelsPerMeter = 2834;
  format.coloursImportant = 2;
  const Picture picture = Picture::blank(format);
  EXPECT_EQ(picture.format(), format);
  EXPECT_EQ(picture.rowStride(), 8u);
  ASSERT_EQ(picture.pixelRows().size(), 24u);
  for (std::uint8_t byte : picture.pixelRows()) EXPECT_EQ(byte, 0);
  // Zero bytes mean index 0, which reads as the first table entry and not as black.
  EXPECT_EQ(picture.pixel(4, 2), rgb(1, 2, 3));

  const Picture none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.bitsPerPixel(), 24);
  EXPECT_TRUE(none.pixelRows().empty());
  // Rows of no bytes can be asked for and drawn on.
  Picture noWidth = Picture::blank(formatOf(0, 9));
  EXPECT_TRUE(noWidth.empty());
  // With no bytes there is no address to give, so row() returns null, and readRowBgr() takes a
  // null destination because it has no pixels to write.
  EXPECT_EQ(noWidth.row(3), nullptr);
  noWidth.readRowBgr(3, nullptr);
  noWidth.fillRect(0, 0, 9, 9, 0xFFFFFF);
  noWidth.drawLine(0, 0, 0, 9, 0xFFFFFF);
  EXPECT_EQ(noWidth.pixel(0, 0), kOutsideColour);
}

TEST(CopyOnWrite, CopiesShareUntilOneIsDrawnOn) {
  PictureFormat format = formatOf(4, 3);
  format.coloursImportant = 9;
  Picture original = Picture::blank(format);
  original.mutablePixelRows()[0] = 1;  // filling from a file is not drawing
  EXPECT_EQ(original.format().coloursImportant, 9u);

  Picture copy = original;
  EXPECT_TRUE(copy.sharesPixelsWith(original));
  EXPECT_EQ(copy.pixelRows().data(), original.pixelRows().data());
  EXPECT_EQ(copy.pixel(0, 2), original.pixel(0, 2));
  EXPECT_TRUE(copy.sharesPixelsWith(original)) << "reading must not copy";

  copy.fillRect(1, 1, 2, 2, rgb(10, 20, 30));
  EXPECT_FALSE(copy.sharesPixelsWith(original));
  EXPECT_EQ(copy.pixel(1, 1), rgb(10, 20, 30));
  EXPECT_EQ(original.pixel(1, 1), 0u);
  EXPECT_EQ(copy.pixel(0, 2), original.pixel(0, 2)) << "the private copy keeps the pixels";
  // Drawing sets coloursImportant to 0 in the picture drawn on and not in the one it was copied
  // from.
  EXPECT_EQ(copy.format().coloursImportant, 0u);
  EXPECT_EQ(original.format().coloursImportant, 9u);

  // Drawing on the source leaves the copy as it was.
  Picture second = original;
  // Taking `second` gives the store two owners again, so here it is the source that has to detach.
  original.drawLine(0, 0, 4, 0, rgb(1, 1, 1));
  EXPECT_EQ(mapOf(second, rgb(1, 1, 1)), (std::vector<std::string>{"....", "....", "...."}));
  EXPECT_EQ(mapOf(original, rgb(1, 1, 1)), (std::vector<std::string>{"****", "....", "...."}));
}

TEST(CopyOnWrite, EveryDrawingEntryDetaches) {
  using Draw = void (*)(Picture&);
  struct Case {
    const char* name;
    Draw draw;
  } cases[] = {
      {"fillRect", [](Picture& p) { p.fillRect(0, 0, 1, 1, 0xFFFFFF); }},
      {"whole fillRect", [](Picture& p) { p.fillRect(-5, -5, 50, 50, 0xFFFFFF); }},
      {"drawLine", [](Picture& p) { p.drawLine(0, 0, 0, 1, 0xFFFFFF); }},
      {"drawableRow", [](Picture& p) { p.drawableRow(0)[0] = 0xFF; }},
      {"drawRun", [](Picture& p) {
         const Colour white = 0xFFFFFF;
         p.drawRun(0, 0, 1, &white);
       }},
      {"prepareToOverwrite", [](Picture& p) { p.prepareToOverwrite(); }},
      {"mutablePixelRows", [](Picture& p) { p.mutablePixelRows()[0] = 0xFF; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PictureFormat format = formatOf(3, 2);
    format.coloursImportant = 5;
    Picture original = Picture::blank(format);
    original.mutablePixelRows()[4] = 0x42;
    Picture copy = original;
    c.draw(copy);
    EXPECT_FALSE(copy.sharesPixelsWith(original));
    EXPECT_EQ(original.pixelRows()[0], 0);
    EXPECT_EQ(original.pixelRows()[4], 0x42);
    EXPECT_EQ(original.format().coloursImportant, 5u);
    // mutablePixelRows() detaches like the others but serves for filling from a file, so it alone
    // keeps the count.
    EXPECT_EQ(copy.format().coloursImportant, std::string(c.name) == "mutablePixelRows" ? 5u : 0u);
  }
}

TEST(CopyOnWrite, OverwritingNeedsNoCopy) {
  Picture original = Picture::blank(formatOf(3, 2));
  original.fillRect(0, 0, 3, 2, rgb(9, 9, 9));
  Picture copy = original;
  // The copy is about to lose its pixels, so it gets a store of its own without the old ones being
  // copied in. The zeros seen here are not a promise: a large reused store can still hold old
  // pixels, so a caller has to paint the whole picture.
  copy.prepareToOverwrite();
  for (std::uint8_t byte : copy.pixelRows()) EXPECT_EQ(byte, 0);
  EXPECT_EQ(original.pixel(2, 1), rgb(9, 9, 9));

  // A fill of the whole picture leaves the filler bytes of each row zero.
  Picture filled = original;
  filled.fillRect(0, 0, 3, 2, rgb(1, 2, 3));
  // 9 bytes of pixels in a 12-byte row leave 3 filler bytes, and the colour is stored blue first:
  // rgb(1, 2, 3) becomes 3, 2, 1.
  EXPECT_EQ(std::vector<std::uint8_t>(filled.pixelRows().begin(), filled.pixelRows().end()),
            (std::vector<std::uint8_t>{3, 2, 1, 3, 2, 1, 3, 2, 1, 0, 0, 0,
                                       3, 2, 1, 3, 2, 1, 3, 2, 1, 0, 0, 0}));
}

// All ones differs from white, which reads as 0xFFFFFF, so a caller can tell a point outside from
// a white pixel.
TEST(Pixel, OutsideThePictureReadsAllOnes) {
  Picture picture = Picture::blank(formatOf(3, 2));
  const std::pair<std::int64_t, std::int64_t> outside[] = {
      {-1, 0}, {0, -1}, {3, 0}, {0, 2}, {3, 2}, {kMin64, 0}, {0, kMax64}, {kMax64, kMin64},
  };
  for (const auto& [x, y] : outside) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    EXPECT_EQ(picture.pixel(x, y), kOutsideColour);
  }
  EXPECT_EQ(picture.pixel(2, 1), 0u);
  EXPECT_EQ(Picture().pixel(0, 0), kOutsideColour);
}

TEST(Pixel, ReadsEveryFormat) {
  const std::vector<Colour> table = {rgb(10, 20, 30), rgb(40, 50, 60), rgb(70, 80, 90)};
  auto paletted = [&](int bits) { return palettedFormat(4, bits, table); };
  auto masked = [](int bits, ChannelMasks masks) { return maskedFormat(2, bits, masks); };
  // Pixels wider than a byte are little-endian: 0x1F, 0x7C is 0x7C1F, whose 5-bit fields 31, 0, 31
  // read as 255, 0, 255. A 4-bit 8 reads as 8 x 255 / 15 = 136. A channel whose mask is zero reads
  // as 0.
  struct Case {
    const char* name;
    PictureFormat format;
    std::vector<std::uint8_t> bytes;  // the one stored row
    std::vector<Colour> pixels;
  } cases[] = {
      // The leftmost pixel is in the most significant bits; indices past the
      // table read as black.
      {"1 bit", paletted(1), {0b0100'0000}, {rgb(10, 20, 30), rgb(40, 50, 60), rgb(10, 20, 30), rgb(10, 20, 30)}},
      {"4 bits", paletted(4), {0x12, 0x03}, {rgb(40, 50, 60), rgb(70, 80, 90), rgb(10, 20, 30), 0}},
      {"8 bits", paletted(8), {2, 1, 0, 255}, {rgb(70, 80, 90), rgb(40, 50, 60), rgb(10, 20, 30), 0}},
      // 5-5-5 unless masks say otherwise; 31 reads as 255, 16 as 132.
      {"16 bits, 5-5-5", formatOf(2, 1, 16), {0x1F, 0x7C, 0x10, 0x02}, {rgb(255, 0, 255), rgb(0, 132, 132)}},
      {"16 bits, 5-6-5", masked(16, {0xF800, 0x07E0, 0x001F}), {0xE0, 0x07, 0x00, 0xF8}, {rgb(0, 255, 0), rgb(255, 0, 0)}},
      {"16 bits, 4-4-4", masked(16, {0x0F00, 0x00F0, 0x000F}), {0x8F, 0x0F}, {rgb(255, 136, 255), 0}},
      {"24 bits", formatOf(2, 1, 24), {1, 2, 3, 4, 5, 6}, {rgb(3, 2, 1), rgb(6, 5, 4)}},
      {"32 bits, B G R X", formatOf(2, 1, 32), {1, 2, 3, 99, 4, 5, 6, 99}, {rgb(3, 2, 1), rgb(6, 5, 4)}},
      {"32 bits, R G B A masks", masked(32, {0xFF, 0xFF00, 0xFF0000}), {1, 2, 3, 99, 4, 5, 6, 99}, {rgb(1, 2, 3), rgb(4, 5, 6)}},
      {"32 bits, 10-10-10", masked(32, {0x3FF00000, 0x000FFC00, 0x000003FF}), {0xFF, 0x03, 0xF0, 0x3F, 0x00, 0x00, 0x00, 0x00},
       {rgb(255, 0, 255), 0}},
      {"16 bits, no masks at all", masked(16, {0, 0, 0}), {0xFF, 0xFF, 0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture = withStoredRows(c.format, {c.bytes});
    for (std::size_t x = 0; x < c.pixels.size(); ++x) {
      SCOPED_TRACE(x);
      EXPECT_EQ(picture.pixel(static_cast<std::int64_t>(x), 0), c.pixels[x]);
    }
    std::vector<std::uint8_t> bgr(3 * c.pixels.size());
    picture.readRowBgr(0, bgr.data());
    for (std::size_t x = 0; x < c.pixels.size(); ++x) {
      EXPECT_EQ(bgr[3 * x], blueOf(c.pixels[x]));
      EXPECT_EQ(bgr[3 * x + 1], greenOf(c.pixels[x]));
      EXPECT_EQ(bgr[3 * x + 2], redOf(c.pixels[x]));
    }
  }
}

TEST(Pixel, RowOrderDecidesWhichStoredRowIsTheTop) {
  PictureFormat bottomUp = formatOf(1, 2);
  PictureFormat topDown = bottomUp;
  topDown.rowOrder = RowOrder::TopDown;
  const std::vector<std::vector<std::uint8_t>> rows = {{1, 1, 1}, {2, 2, 2}};
  EXPECT_EQ(withStoredRows(bottomUp, rows).pixel(0, 0), rgb(2, 2, 2));
  EXPECT_EQ(withStoredRows(bottomUp, rows).pixel(0, 1), rgb(1, 1, 1));
  EXPECT_EQ(withStoredRows(topDown, rows).pixel(0, 0), rgb(1, 1, 1));
  EXPECT_EQ(withStoredRows(topDown, rows).pixel(0, 1), rgb(2, 2, 2));
  Picture drawn = Picture::blank(bottomUp);
  drawn.fillRect(0, 0, 1, 1, rgb(7, 8, 9));
  // The stride is 4, so byte 4 starts the second stored row, and its first byte is the blue 9.
  EXPECT_EQ(drawn.pixelRows()[4], 9) << "the top row is stored last";
}

TEST(FillRect, IsHalfOpenAndClipped) {
  struct Case {
    // `right` and `bottom` are the first column and row not filled: {1, 1, 3, 2} covers columns 1
    // and 2 of row 1.
    std::int64_t left, top, right, bottom;
    std::vector<std::string> map;
  } cases[] = {
      {1, 1, 3, 2, {".....", ".**..", "....."}},
      {0, 0, 5, 3, {"*****", "*****", "*****"}},
      {-9, -9, 1, 1, {"*....", ".....", "....."}},
      {4, 2, kMax64, kMax64, {".....", ".....", "....*"}},
      {kMin64, kMin64, kMax64, kMax64, {"*****", "*****", "*****"}},
      {3, 1, 1, 2, {".....", ".....", "....."}},  // reversed: nothing
      {2, 0, 2, 3, {".....", ".....", "....."}},  // no width
      {5, 0, 9, 3, {".....", ".....", "....."}},
  };
  // At 1 bit the five pixels of a row share one byte, so a fill of columns 1 and 2 must keep the
  // neighbouring bits.
  for (int bits : {1, 4, 8, 16, 24, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(bits) + " bits: " + std::to_string(c.left) + ", " + std::to_string(c.top) +
                   ", " + std::to_string(c.right) + ", " + std::to_string(c.bottom));
      Picture picture = blackPicture(5, 3, bits);
      // From kMin64 to kMax64 the width itself does not fit 64 bits, so the edges have to be
      // clipped before they are subtracted.
      picture.fillRect(c.left, c.top, c.right, c.bottom, 0xFFFFFF);
      EXPECT_EQ(mapOf(picture, 0xFFFFFF), c.map);
    }
  }
}

TEST(DrawLine, SetsFromTheStartUpToButNotIncludingTheEnd) {
  struct Case {
    const char* name;
    // The start is painted and the end is not, whichever way the line runs: from row 3 to row 0
    // sets rows 3, 2 and 1. A slanted line sets nothing, and a line that begins outside is
    // clipped, so 9 to 1 sets rows 3 and 2 of this picture.
    std::int64_t x0, y0, x1, y1;
    std::vector<std::string> map;
  } cases[] = {
      {"down", 1, 0, 1, 3, {".*...", ".*...", ".*...", "....."}},
      {"up: from the start down to one past the end", 1, 3, 1, 0, {".....", ".*...", ".*...", ".*..."}},
      {"up from far below", 2, 9, 2, 1, {".....", ".....", "..*..", "..*.."}},
      {"up, from row 0 to -10", 0, 0, 0, -10, {"*....", ".....", ".....", "....."}},
      {"right", 0, 2, 5, 2, {".....", ".....", "*****", "....."}},
      {"left", 4, 1, 1, 1, {".....", "..***", ".....", "....."}},
      {"zero length", 2, 2, 2, 2, {".....", ".....", ".....", "....."}},
      {"slanted", 0, 0, 4, 3, {".....", ".....", ".....", "....."}},
      {"column outside", 5, 0, 5, 4, {".....", ".....", ".....", "....."}},
      {"row outside", 0, -1, 5, -1, {".....", ".....", ".....", "....."}},
      {"huge", 3, kMin64, 3, kMax64, {"...*.", "...*.", "...*.", "...*."}},
      {"huge upwards", 3, kMax64, 3, kMin64, {"...*.", "...*.", "...*.", "...*."}},
      {"huge leftwards", kMax64, 0, kMin64, 0, {"*****", ".....", ".....", "....."}},
  };
  for (int bits : {1, 8, 24}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + c.name);
      Picture picture = blackPicture(5, 4, bits);
      picture.drawLine(c.x0, c.y0, c.x1, c.y1, 0xFFFFFF);
      EXPECT_EQ(mapOf(picture, 0xFFFFFF), c.map);
    }
  }
}

TEST(ColourReduction, KeepsWhatTheFormatCanHold) {
  auto paletted = [](int bits, std::vector<Colour> table) { return palettedFormat(1, bits, std::move(table)); };
  auto masked = [](int bits, ChannelMasks masks) { return maskedFormat(1, bits, masks); };
  struct Case {
    const char* name;
    PictureFormat format;
    // The 5-6-5 case turns 100 into 12 of 31 for red and blue, which reads as 99, and into 25 of
    // 63 for green, which reads as 101. In the tie, (5, 5, 0) differs from all three entries by 5
    // in red and 5 in green, and the lowest index wins.
    Colour drawn;
    Colour read;
  } cases[] = {
      {"nearest entry", paletted(8, {rgb(0, 0, 0), rgb(200, 0, 0), rgb(0, 200, 0)}), rgb(150, 40, 0), rgb(200, 0, 0)},
      {"first of equals", paletted(4, {rgb(0, 0, 0), rgb(10, 0, 0), rgb(0, 10, 0)}), rgb(5, 5, 0), rgb(0, 0, 0)},
      {"exact entry", paletted(1, {rgb(0, 0, 0), rgb(1, 2, 3)}), rgb(1, 2, 3), rgb(1, 2, 3)},
      {"no table: index 0, black", paletted(8, {}), rgb(1, 2, 3), 0},
      {"5-5-5", formatOf(1, 1, 16), rgb(255, 128, 4), rgb(255, 132, 0)},
      {"5-5-5 black and white", formatOf(1, 1, 16), rgb(255, 255, 255), rgb(255, 255, 255)},
      {"5-6-5", masked(16, {0xF800, 0x07E0, 0x001F}), rgb(100, 100, 100), rgb(99, 101, 99)},
      {"24 bits", formatOf(1, 1, 24), rgb(1, 2, 3), rgb(1, 2, 3)},
      {"32 bits", formatOf(1, 1, 32), rgb(1, 2, 3), rgb(1, 2, 3)},
      {"32 bits, masks", masked(32, {0xFF000000, 0xFF0000, 0xFF00}), rgb(1, 2, 3), rgb(1, 2, 3)},
      {"top byte ignored", formatOf(1, 1, 24), 0xFF010203, 0x010203},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture = Picture::blank(c.format);
    picture.fillRect(0, 0, 1, 1, c.drawn);
    EXPECT_EQ(picture.pixel(0, 0), c.read);
    Picture run = Picture::blank(c.format);
    run.drawRun(0, 0, 1, &c.drawn);
    EXPECT_EQ(run.pixel(0, 0), c.read);
  }
}

TEST(DrawRun, PaintsEachPixelOfTheRun) {
  for (int bits : {4, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    PictureFormat format = formatOf(6, 2, bits);
    // The table holds the run's colours exactly, so nothing is lost to reduction at 4 bits.
    // Columns 1 to 4 begin and end in the middle of a byte there.
    if (bits == 4) format.colourTable = {0, rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)};
    Picture picture = Picture::blank(format);
    const Colour run[] = {rgb(255, 0, 0), rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)};
    // `run` starts at the first painted column, so run[0] goes to column 1, and 5 is the first
    // column left alone.
    picture.drawRun(1, 1, 5, run);
    const std::vector<Colour> expected = {0, rgb(255, 0, 0), rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), 0};
    for (std::int32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(picture.pixel(x, 1), expected[x]);
      EXPECT_EQ(picture.pixel(x, 0), 0u);
    }
  }
}

// The value stored for pixel (x, y), as encode() gives it.
std::uint32_t storedValue(const Picture& picture, std::int32_t x, std::int32_t y) {
  const std::uint8_t* row = picture.row(y);
  switch (picture.bitsPerPixel()) {
    case 1:
      // The leftmost pixel is in the top bit: column 9 is bit 6 of byte 1.
      return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 4:
      return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0xFu;
    case 8:
      return row[x];
    default: {
      const int bytes = picture.bitsPerPixel() / 8;
      std::uint32_t value = 0;
      // Starting from the last byte puts the first one lowest, which reads the pixel as
      // little-endian on a machine of either byte order.
      for (int i = bytes - 1; i >= 0; --i) value = value << 8 | row[bytes * x + i];
      return value;
    }
  }
}

// What encode() gives, cut to the bits a pixel holds (a 1-bit picture may
// have a table of 256 entries).
std::uint32_t storable(const Picture& picture, Colour colour) {
  const int bits = picture.bitsPerPixel();
  const std::uint32_t value = picture.encode(colour);
  // Shifting a 32-bit one by 32 is undefined, so that depth needs its own case. At 1 bit the mask
  // is 1: an encoded index of 201 is stored as 1.
  return bits == 32 ? value : value & ((std::uint32_t{1} << bits) - 1);
}

// Every way a colour is reduced: colour tables at each depth (random, with
// repeated entries, longer than the depth holds, none), bit fields read
// through tables and wider ones, and the formats that keep every colour.
std::vector<std::pair<std::string, PictureFormat>> everyReduction(std::int32_t width, std::int32_t height,
                                                                  std::mt19937& random) {
  const auto table = [&](std::size_t size) {
    std::vector<Colour> colours(size);
    for (Colour& c : colours) c = static_cast<Colour>(random()) & 0xFFFFFFu;
    // The last entry repeats the second, so a colour can match two indices exactly. With two
    // entries the last is the second, and there is nothing to repeat.
    if (size > 2) colours[size - 1] = colours[1];
    return colours;
  };
  const auto with = [&](int bits, std::vector<Colour> colours, std::optional<ChannelMasks> masks) {
    PictureFormat format = formatOf(width, height, bits);
    format.colourTable = std::move(colours);
    format.masks = masks;
    return format;
  };
  // A braced list is evaluated from left to right, so the same seed gives the same table to the
  // same format.
  return {
      {"1 bit, 2 entries", with(1, table(2), std::nullopt)},
      {"1 bit, 256 entries", with(1, table(256), std::nullopt)},
      {"4 bits, 16 entries", with(4, table(16), std::nullopt)},
      {"4 bits, 5 entries", with(4, table(5), std::nullopt)},
      {"8 bits, 256 entries", with(8, table(256), std::nullopt)},
      {"8 bits, no table", with(8, {}, std::nullopt)},
      {"16 bits, 5-5-5", with(16, {}, std::nullopt)},
      {"16 bits, 5-6-5", with(16, {}, ChannelMasks{0xF800, 0x07E0, 0x001F})},
      {"16 bits, 12-bit red, holes", with(16, {}, ChannelMasks{0x0FFF, 0x5000, 0xA000})},
      {"24 bits", with(24, {}, std::nullopt)},
      {"32 bits", with(32, {}, std::nullopt)},
      {"32 bits, 10-10-10", with(32, {}, ChannelMasks{0x3FF00000, 0x000FFC00, 0x000003FF})},
      {"32 bits, 16-bit blue", with(32, {}, ChannelMasks{0xFF000000, 0x00FF0000, 0x0000FFFF})},
  };
}

// Drawing remembers reduced colours and the last run: random runs of many
// more colours than it keeps, runs drawn again unchanged, with one colour
// changed, or moved by a pixel, and fills between them, each checked against
// encode() on a model of the picture.
TEST(Drawing, RemembersNothingThatChangesAPixel) {
  std::mt19937 random(20261216);
  constexpr std::int32_t kWidth = 37;  // sub-byte rows end inside a byte
  constexpr std::int32_t kHeight = 5;
  std::vector<Colour> palette(10000);
  for (Colour& c : palette) c = static_cast<Colour>(random());  // bits 24-31 set too: ignored
  const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (const auto& [name, format] : everyReduction(kWidth, kHeight, random)) {
    SCOPED_TRACE(name);
    Picture picture = Picture::blank(format);
    // The model keeps stored values rather than colours, so a wrong index is caught even when its
    // table entry has the same colour.
    std::vector<std::uint32_t> model(kWidth * kHeight, 0);
    // The run and its start outlive a step, which is what lets later steps redraw it, alter it or
    // move it.
    std::vector<Colour> run;
    std::int32_t begin = 0;
    for (int step = 0; step < 3000; ++step) {
      // Of ten equally likely kinds, 0 fills, 1 to 4 draw a new run, 5 changes one colour, 6 moves
      // the run right if there is room and 7 to 9 repeat it.
      const int kind = between(0, 9);
      if (kind == 0) {
        // A fill of a rectangle.
        const std::int32_t left = between(0, kWidth), right = between(0, kWidth);
        const std::int32_t top = between(0, kHeight), bottom = between(0, kHeight);
        const Colour colour = palette[between(0, 9999)];
        picture.fillRect(left, top, right, bottom, colour);
        // The edges are picked independently, so they may be reversed; these loops then do
        // nothing, as the fill must.
        for (std::int32_t y = top; y < bottom; ++y) {
          for (std::int32_t x = left; x < right; ++x) model[y * kWidth + x] = storable(picture, colour);
        }
        // The run is left as it was, so a later step can redraw it over pixels this fill has
        // changed. A drawRun() that still relied on its memory of the last run would then skip a
        // needed write.
        continue;
      }
      if (kind <= 4 || run.empty()) {
        // A new run of stretches of one colour.
        begin = between(0, kWidth);
        // The length may be 0, which draws nothing and makes the next step that draws start a new
        // run. The upper bound keeps the end of the run within the row.
        run.resize(between(0, kWidth - begin));
        for (std::size_t i = 0; i < run.size();) {
          const Colour colour = palette[between(0, 9999)];
          for (int n = between(1, 7); n > 0 && i < run.size(); --n) run[i++] = colour;
        }
      } else if (kind == 5) {
        run[between(0, static_cast<int>(run.size()) - 1)] = palette[between(0, 9999)];
      } else if (kind == 6 && begin + static_cast<std::int32_t>(run.size()) < kWidth) {
        ++begin;
      }  // otherwise the same run again
      const std::int32_t y = between(0, kHeight - 1);
      const std::int32_t end = begin + static_cast<std::int32_t>(run.size());
      picture.drawRun(y, begin, end, run.data());
      for (std::int32_t x = begin; x < end; ++x) model[y * kWidth + x] = storable(picture, run[x - begin]);
      // The whole row is compared, so a write that spills past either end of the run is seen too.
      for (std::int32_t x = 0; x < kWidth; ++x) {
        ASSERT_EQ(storedValue(picture, x, y), model[y * kWidth + x]) << "step " << step << ", x " << x;
      }
    }
    for (std::int32_t y = 0; y < kHeight; ++y) {
      for (std::int32_t x = 0; x < kWidth; ++x) ASSERT_EQ(storedValue(picture, x, y), model[y * kWidth + x]);
      // The bytes after the last pixel stay zero.
      const std::size_t used = (static_cast<std::size_t>(kWidth) * picture.bitsPerPixel() + 7) / 8;
      // At 1 bit, 37 pixels take 5 of the row's 8 bytes, which leaves bytes 5 to 7 to check.
      for (std::size_t i = used; i < picture.rowStride(); ++i) EXPECT_EQ(picture.row(y)[i], 0) << y;
    }
    // A copy starts afresh and draws the same.
    Picture copy = picture;
    copy.drawRun(0, begin, begin + static_cast<std::int32_t>(run.size()), run.data());
    picture.drawRun(0, begin, begin + static_cast<std::int32_t>(run.size()), run.data());
    EXPECT_TRUE(std::equal(copy.pixelRows().begin(), copy.pixelRows().end(), picture.pixelRows().begin()));
  }
}

// Any range of a row reads what pixel() reads, in every format.
TEST(ReadRowBgr, AnyRangeReadsWhatPixelReads) {
  std::mt19937 random(7);
  constexpr std::int32_t kWidth = 29;
  for (const auto& [name, format] : everyReduction(kWidth, 2, random)) {
    SCOPED_TRACE(name);
    Picture picture = Picture::blank(format);
    // Random bytes also give indices past the end of the shorter tables, which both readers must
    // treat alike.
    for (std::uint8_t& byte : picture.mutablePixelRows()) byte = static_cast<std::uint8_t>(random());
    // The ranges include the first and the last pixel alone, one that begins and ends inside a
    // byte at 1 bit, and an empty one.
    for (const auto& [begin, end] : {std::pair{0, kWidth}, {0, 1}, {3, 4}, {5, 22}, {28, 29}, {9, 9}}) {
      SCOPED_TRACE(std::to_string(begin) + ".." + std::to_string(end));
      // One byte more than the range needs, kept at 0xEE, shows a write past the end; for the
      // empty range it is the whole buffer.
      std::vector<std::uint8_t> bgr(3 * static_cast<std::size_t>(end - begin) + 1, 0xEE);
      picture.readRowBgr(1, begin, end, bgr.data());
      for (std::int32_t x = begin; x < end; ++x) {
        const Colour c = picture.pixel(x, 1);
        const std::size_t at = 3 * static_cast<std::size_t>(x - begin);
        EXPECT_EQ((std::vector<std::uint8_t>{bgr[at], bgr[at + 1], bgr[at + 2]}),
                  (std::vector<std::uint8_t>{blueOf(c), greenOf(c), redOf(c)}))
            << x;
      }
      EXPECT_EQ(bgr.back(), 0xEE) << "written past the range";
    }
  }
}

// Large stores are kept when freed and given to the next store of their
// size: whoever takes one must not see what its last picture left where it
// matters.
TEST(CopyOnWrite, AKeptStoreIsTakenWithoutItsOldBytesShowing) {
  // 4 MiB and more: 1001 pixels of 3 bytes leave 1 filler byte per row.
  const PictureFormat format = formatOf(1001, 1500);
  // Kept for its address alone, to be compared after the store is freed and not read through.
  const std::uint8_t* freed = nullptr;
  {
    Picture old = Picture::blank(format);
    std::span<std::uint8_t> bytes = old.mutablePixelRows();
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xAB});
    freed = bytes.data();
  }
  // A new picture is zero, as the BMP reader's run-length data expect.
  const std::uint8_t* made = nullptr;
  {
    const Picture blank = Picture::blank(format);
    made = blank.pixelRows().data();
    // If another store were taken, the zero check below could pass without proving anything about
    // reuse.
    ASSERT_EQ(made, freed) << "the freed store was not taken";
    EXPECT_TRUE(std::all_of(blank.pixelRows().begin(), blank.pixelRows().end(), [](std::uint8_t b) { return b == 0; }));
  }
  // A store to be overwritten keeps its old pixels but not its fillers, and
  // the picture it was copied from keeps its own store.
  Picture original = Picture::blank(format);
  original.fillRect(0, 0, 1001, 1500, rgb(1, 2, 3));
  {
    // The original holds its own store, so this one has to be a second, and its release leaves it
    // ready for the copy.
    Picture dirty = Picture::blank(format);
    std::span<std::uint8_t> bytes = dirty.mutablePixelRows();
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xCD});
    made = bytes.data();
  }
  Picture copy = original;
  copy.prepareToOverwrite();
  ASSERT_EQ(copy.pixelRows().data(), made) << "the freed store was not taken";
  EXPECT_FALSE(copy.sharesPixelsWith(original));
  // 1001 pixels take bytes 0 to 3002, so 3003 is the filler. The pixels themselves may still be
  // 0xCD at this point and are not checked.
  for (std::int32_t y = 0; y < copy.height(); ++y) EXPECT_EQ(copy.row(y)[3003], 0) << y;
  EXPECT_EQ(original.pixel(1000, 1499), rgb(1, 2, 3));
  EXPECT_EQ(original.row(0)[3003], 0);

  // The same for a new picture made to be overwritten.
  {
    Picture dirty = Picture::blank(format);
    std::span<std::uint8_t> bytes = dirty.mutablePixelRows();
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xEF});
    made = bytes.data();
  }
  // Unlike blank(), this is checked for zero fillers and not for zero pixels. The original and the
  // copy still hold their stores, so the one taken here is the store the dirty picture has just
  // released.
  const Picture overwritten = Picture::toOverwrite(format);
  ASSERT_EQ(overwritten.pixelRows().data(), made) << "the freed store was not taken";
  for (std::int32_t y = 0; y < overwritten.height(); ++y) EXPECT_EQ(overwritten.row(y)[3003], 0) << y;
}

}  // namespace
}  // namespace strivane

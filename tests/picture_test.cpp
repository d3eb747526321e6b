#include "picture/picture.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.h"

namespace strivane {
namespace {

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

constexpr Colour rgb(int r, int g, int b) {
  return makeColour(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                    static_cast<std::uint8_t>(b));
}

PictureFormat formatOf(std::int32_t width, std::int32_t height, int bitsPerPixel = 24) {
  PictureFormat format;
  format.width = width;
  format.height = height;
  format.bitsPerPixel = bitsPerPixel;
  return format;
}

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
    std::copy(rows[r].begin(), rows[r].end(), store.begin() + r * picture.rowStride());
  }
  return picture;
}

// A black picture on which white can be drawn (a black and white table at
// 8 bits or fewer).
Picture blackPicture(std::int32_t width, std::int32_t height, int bitsPerPixel) {
  PictureFormat format = formatOf(width, height, bitsPerPixel);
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
  PictureFormat bigTable = formatOf(2, 2, 8);
  bigTable.colourTable.resize(257);
  struct Case {
    const char* name;
    PictureFormat format;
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
  EXPECT_EQ(picture.pixel(4, 2), rgb(1, 2, 3));

  const Picture none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.bitsPerPixel(), 24);
  EXPECT_TRUE(none.pixelRows().empty());
  // Rows of no bytes can be asked for and drawn on.
  Picture noWidth = Picture::blank(formatOf(0, 9));
  EXPECT_TRUE(noWidth.empty());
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
  EXPECT_EQ(copy.format().coloursImportant, 0u);
  EXPECT_EQ(original.format().coloursImportant, 9u);

  // Drawing on the source leaves the copy as it was.
  Picture second = original;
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
    EXPECT_EQ(copy.format().coloursImportant, std::string(c.name) == "mutablePixelRows" ? 5u : 0u);
  }
}

TEST(CopyOnWrite, OverwritingNeedsNoCopy) {
  Picture original = Picture::blank(formatOf(3, 2));
  original.fillRect(0, 0, 3, 2, rgb(9, 9, 9));
  Picture copy = original;
  copy.prepareToOverwrite();
  for (std::uint8_t byte : copy.pixelRows()) EXPECT_EQ(byte, 0);
  EXPECT_EQ(original.pixel(2, 1), rgb(9, 9, 9));

  // A fill of the whole picture leaves the filler bytes of each row zero.
  Picture filled = original;
  filled.fillRect(0, 0, 3, 2, rgb(1, 2, 3));
  EXPECT_EQ(std::vector<std::uint8_t>(filled.pixelRows().begin(), filled.pixelRows().end()),
            (std::vector<std::uint8_t>{3, 2, 1, 3, 2, 1, 3, 2, 1, 0, 0, 0,
                                       3, 2, 1, 3, 2, 1, 3, 2, 1, 0, 0, 0}));
}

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
  EXPECT_EQ(drawn.pixelRows()[4], 9) << "the top row is stored last";
}

TEST(FillRect, IsHalfOpenAndClipped) {
  struct Case {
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
  for (int bits : {1, 4, 8, 16, 24, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(bits) + " bits: " + std::to_string(c.left) + ", " + std::to_string(c.top) +
                   ", " + std::to_string(c.right) + ", " + std::to_string(c.bottom));
      Picture picture = blackPicture(5, 3, bits);
      picture.fillRect(c.left, c.top, c.right, c.bottom, 0xFFFFFF);
      EXPECT_EQ(mapOf(picture, 0xFFFFFF), c.map);
    }
  }
}

TEST(DrawLine, SetsFromTheStartUpToButNotIncludingTheEnd) {
  struct Case {
    const char* name;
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
    if (bits == 4) format.colourTable = {0, rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)};
    Picture picture = Picture::blank(format);
    const Colour run[] = {rgb(255, 0, 0), rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)};
    picture.drawRun(1, 1, 5, run);
    const std::vector<Colour> expected = {0, rgb(255, 0, 0), rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), 0};
    for (std::int32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(picture.pixel(x, 1), expected[x]);
      EXPECT_EQ(picture.pixel(x, 0), 0u);
    }
  }
}

}  // namespace
}  // namespace strivane

/*
 * Checks BMP decoding, encoding, file access and header inspection against files built byte by
 * byte and against pictures filled with a fixed pattern. Many tests run a table of cases: a recipe
 * becomes bytes, the bytes are decoded, and the result is compared as a format plus a grid of red
 * values, or as the name of the error raised. Round trips tie the encoder to the decoder, while
 * headers spelled out by hand catch a mistake that both might share. Tests that change the working
 * folder, umask, file size limit or a signal handler put it back, since these belong to the whole
 * process.
 */
#include "bmp/bmp.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "tests/bmp_files.h"
#include "tests/test_files.h"
#include "tests/test_pictures.h"

namespace strivane {
namespace {

using test::BmpFields;
using test::bmpBytes;
using test::Bytes;
using test::formatOf;
using test::readFile;
using test::rgb;
using test::ScratchDirectory;
using test::writeFile;
namespace fs = std::filesystem;

// "ok", or the error class (with the code of an EOSError).
std::string outcomeOf(const std::function<void()>& action) {
  // Handlers are tried from top to bottom, so the general std::exception one has to stay last. Its
  // text starts with "other: ", which matches no expected outcome and so shows up in a failed
  // comparison with its message.
  try {
    action();
    return "ok";
  } catch (const EReadError&) {
    return "EReadError";
  } catch (const EInvalidGraphic&) {
    return "EInvalidGraphic";
  } catch (const EWriteError&) {
    return "EWriteError";
  } catch (const EOSError& error) {
    return "EOSError " + std::to_string(error.errorCode());
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
}

std::string decodeOutcome(const Bytes& bytes) {
  // The decoded picture is dropped; just the success or the kind of error counts here.
  return outcomeOf([&] { decodeBmp(bytes); });
}

// Colour table entries whose red value is their index.
std::vector<Colour> indexTable(std::size_t size) {
  // With such a table a pixel's red value shows which index was stored, so redsOf can read indices
  // back through the public pixel access.
  std::vector<Colour> table;
  for (std::size_t i = 0; i < size; ++i) table.push_back(rgb(static_cast<int>(i), 0, 0));
  return table;
}

// The red values of every pixel, rows top to bottom.
std::vector<std::vector<int>> redsOf(const Picture& picture) {
  // The outer size comes from the height alone, so a picture without columns gives that many empty
  // rows.
  std::vector<std::vector<int>> rows(static_cast<std::size_t>(picture.height()));
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    for (std::int32_t x = 0; x < picture.width(); ++x) rows[y].push_back(redOf(picture.pixel(x, y)));
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Reading.

TEST(ReadBmp, EveryHeaderForm) {
  // The same masks appear twice in this test: here as the words put into the file, and below as
  // the ChannelMasks the decoded format should report.
  const std::vector<std::uint32_t> masks565 = {0xF800, 0x07E0, 0x001F};
  struct Case {
    const char* name;
    BmpFields recipe;
    PictureFormat format;
    std::vector<std::vector<int>> reds;  // top to bottom
  };
  // Builds the format a case expects. All cases share the 2 x 2 size, so just depth, row order,
  // table and masks vary.
  auto format = [](int bits, RowOrder order, std::vector<Colour> table = {},
                   std::optional<ChannelMasks> masks = std::nullopt) {
    PictureFormat f = formatOf(2, 2, bits, std::move(table), masks);
    f.rowOrder = order;
    return f;
  };
  // Two indices and two filler bytes make up a stored row of 4 bytes. Read bottom-up, the first
  // stored row is the lower one, hence the expected reds {3, 4} above {1, 2}.
  const Bytes rows8 = {1, 2, 0, 0, 3, 4, 0, 0};  // stored rows: 1 2, then 3 4
  // Pixels are stored blue, green, red, so the red value is the third byte of each. Six bytes of
  // pixels and two of filler give a stride of 8.
  const Bytes rows24 = {0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 4, 0, 0};
  // Red sits in the top 5 bits of a little-endian 16-bit value: red 1 is 1 << 11 = 0x0800, stored
  // as 00 08. Two pixels fill 4 bytes, so there is no filler.
  const Bytes rows16 = {0x00, 0x08, 0x00, 0x10, 0x00, 0x18, 0x00, 0x20};  // 5-6-5 reds 1..4
  auto recipe = [](std::uint32_t headerSize, std::uint16_t bits, Bytes pixels) {
    BmpFields s;
    s.headerSize = headerSize;
    s.bits = bits;
    s.pixels = std::move(pixels);
    return s;
  };
  auto paletted = [&](std::uint32_t headerSize) {
    BmpFields s = recipe(headerSize, 8, rows8);
    s.table = indexTable(5);
    // A 12-byte header has no field for a colour count. The table's length must then follow from
    // the pixel offset: 41 - 14 - 12 = 15 bytes, 5 entries, where a full 8-bit table would have
    // 256.
    s.coloursUsed = headerSize == 12 ? 0 : 5;
    if (headerSize == 12) s.offBits = 14 + 12 + 15;  // a table of 5 three-byte entries
    return s;
  };
  auto masked = [&](std::uint32_t headerSize) {
    // The recipe is the same for each header size. bmpBytes puts the masks behind a 40-byte header
    // but inside one of 52 bytes or more, and the decoded format has to come out equal in both
    // layouts.
    BmpFields s = recipe(headerSize, 16, rows16);
    s.compression = 3;
    s.masks = masks565;
    return s;
  };
  // Just the sign of the height differs from the plain 24-bit case, so the same stored bytes must
  // come back with the two rows swapped.
  BmpFields topDown = recipe(40, 24, rows24);
  topDown.height = -2;
  const ChannelMasks m565{0xF800, 0x07E0, 0x001F};
  // Red values whose stored rows hold the 565 reds 1..4: value x of 31 reads
  // as round(x * 255 / 31).
  const std::vector<std::vector<int>> reds565 = {{25, 33}, {8, 16}};
  Case cases[] = {
      {"core header, 3-byte colours", paletted(12), format(8, RowOrder::BottomUp, indexTable(5)), {{3, 4}, {1, 2}}},
      {"info header", paletted(40), format(8, RowOrder::BottomUp, indexTable(5)), {{3, 4}, {1, 2}}},
      {"64-byte header", paletted(64), format(8, RowOrder::BottomUp, indexTable(5)), {{3, 4}, {1, 2}}},
      {"version 4 header", paletted(108), format(8, RowOrder::BottomUp, indexTable(5)), {{3, 4}, {1, 2}}},
      {"version 5 header", paletted(124), format(8, RowOrder::BottomUp, indexTable(5)), {{3, 4}, {1, 2}}},
      {"bit fields after the header", masked(40), format(16, RowOrder::BottomUp, {}, m565), reds565},
      {"bit fields in a 52-byte header", masked(52), format(16, RowOrder::BottomUp, {}, m565), reds565},
      {"bit fields in a 56-byte header", masked(56), format(16, RowOrder::BottomUp, {}, m565), reds565},
      {"bit fields in a version 5 header", masked(124), format(16, RowOrder::BottomUp, {}, m565), reds565},
      {"24 bits", recipe(40, 24, rows24), format(24, RowOrder::BottomUp), {{3, 4}, {1, 2}}},
      {"24 bits, top row first", topDown, format(24, RowOrder::TopDown), {{1, 2}, {3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture = decodeBmp(bmpBytes(c.recipe));
    EXPECT_EQ(picture.format(), c.format);
    EXPECT_EQ(redsOf(picture), c.reds);
  }
}

// Uses values that differ from the defaults, so a field that the reader drops or mixes up with its
// neighbour shows in the format comparison. The negative resolution checks that the field is read
// as signed.
TEST(ReadBmp, KeepsEverythingTheHeaderSays) {
  BmpFields recipe;
  recipe.width = 3;
  recipe.height = 1;
  recipe.bits = 4;
  // Without this count a 4-bit picture would imply 16 table entries; the format must keep the 3
  // given.
  recipe.coloursUsed = 3;
  recipe.coloursImportant = 2;
  recipe.xPelsPerMeter = 2834;
  recipe.yPelsPerMeter = -1;
  recipe.table = {rgb(1, 2, 3), rgb(4, 5, 6), rgb(7, 8, 9)};
  // At 4 bits the high half of a byte is the left pixel: 0x12 0x00 holds the indices 1, 2, 0,
  // which select the second, third and first colour. The other bytes fill the row to 4.
  recipe.pixels = {0x12, 0x00, 0, 0};
  const Picture picture = decodeBmp(bmpBytes(recipe));
  PictureFormat expected = formatOf(3, 1);
  expected.bitsPerPixel = 4;
  expected.colourTable = recipe.table;
  expected.xPelsPerMeter = 2834;
  expected.yPelsPerMeter = -1;
  expected.coloursImportant = 2;
  EXPECT_EQ(picture.format(), expected);
  EXPECT_EQ(picture.pixel(0, 0), rgb(4, 5, 6));
  EXPECT_EQ(picture.pixel(1, 0), rgb(7, 8, 9));
  EXPECT_EQ(picture.pixel(2, 0), rgb(1, 2, 3));
}

TEST(ReadBmp, RefusesEachBrokenHeaderWithItsError) {
  using Change = std::function<void(BmpFields&)>;
  // Keeps just the first n bytes of the finished file. Offsets in the cases are sums of parts: 14
  // for the file header, 40 for the info header, then bytes into the masks or table.
  auto cut = [](std::size_t n) { return [n](BmpFields& s) { s.cutTo = n; }; };
  auto bitfields = [](std::uint16_t bits, std::vector<std::uint32_t> masks) {
    return [bits, masks](BmpFields& s) {
      s.bits = bits;
      s.compression = 3;
      s.masks = masks;
    };
  };
  // Three kinds of failure are told apart: data that end too early, a file that is not a BMP by
  // signature, header size or planes, and field values that cannot be used. The last kind carries
  // a system error code, on Linux 22 for EINVAL and 12 for ENOMEM. Two cases patch the header size
  // at offset 14 instead of setting headerSize, because bmpBytes would really build a header of
  // that size, almost 4 GiB for 0xFFFFFFF0.
  struct Case {
    const char* name;
    Change change;
    std::string outcome;
  } cases[] = {
      {"1 byte", cut(1), "EReadError"},
      {"5 bytes", cut(5), "EReadError"},
      {"13 bytes", cut(13), "EReadError"},
      {"ends inside the info header", cut(14 + 20), "EReadError"},
      {"ends inside a version 5 header", [](BmpFields& s) { s.headerSize = 124; s.cutTo = 14 + 100; }, "EReadError"},
      {"absurd header size", [](BmpFields& s) { s.patches = {{14, 0xFFFFFFF0}}; }, "EReadError"},
      {"signature BA", [](BmpFields& s) { s.signature = "BA"; }, "EInvalidGraphic"},
      {"signature of a PNG file", [](BmpFields& s) { s.signature = "\x89P"; }, "EInvalidGraphic"},
      {"header size 16", [](BmpFields& s) { s.headerSize = 16; }, "EInvalidGraphic"},
      {"header size 0", [](BmpFields& s) { s.patches = {{14, 0}}; }, "EInvalidGraphic"},
      {"planes 0", [](BmpFields& s) { s.planes = 0; }, "EInvalidGraphic"},
      {"planes 2", [](BmpFields& s) { s.planes = 2; }, "EInvalidGraphic"},
      {"negative width", [](BmpFields& s) { s.width = -2; }, "EOSError 22"},
      {"height -2^31", [](BmpFields& s) { s.height = std::numeric_limits<std::int32_t>::min(); }, "EOSError 22"},
      {"0 bits per pixel", [](BmpFields& s) { s.bits = 0; }, "EOSError 22"},
      {"2 bits per pixel", [](BmpFields& s) { s.bits = 2; }, "EOSError 22"},
      {"64 bits per pixel", [](BmpFields& s) { s.bits = 64; }, "EOSError 22"},
      {"30000 bits per pixel", [](BmpFields& s) { s.bits = 30000; }, "EOSError 22"},
      {"JPEG compression", [](BmpFields& s) { s.compression = 4; }, "EOSError 22"},
      {"PNG compression", [](BmpFields& s) { s.compression = 5; }, "EOSError 22"},
      {"alpha bit fields", [](BmpFields& s) { s.bits = 32; s.compression = 6; }, "EOSError 22"},
      {"run-length 8 at 4 bits", [](BmpFields& s) { s.bits = 4; s.compression = 1; }, "EOSError 22"},
      {"run-length 4 at 8 bits", [](BmpFields& s) { s.bits = 8; s.compression = 2; }, "EOSError 22"},
      {"run-length top row first", [](BmpFields& s) { s.bits = 8; s.compression = 1; s.height = -2; }, "EOSError 22"},
      {"bit fields at 24 bits", bitfields(24, {0xFF0000, 0xFF00, 0xFF}), "EOSError 22"},
      {"masks with a hole", bitfields(32, {0xFF00FF, 0xFF00, 0}), "EOSError 22"},
      {"overlapping masks", bitfields(32, {0xFFFF00, 0xFF00, 0xFF}), "EOSError 22"},
      {"mask past 16 bits", bitfields(16, {0x1F0000, 0x7E0, 0x1F}), "EOSError 22"},
      {"masks end early", [bitfields](BmpFields& s) { bitfields(16, {0xF800, 0x7E0, 0x1F})(s); s.cutTo = 14 + 40 + 6; }, "EReadError"},
      {"257 colours", [](BmpFields& s) { s.bits = 8; s.coloursUsed = 257; s.table = indexTable(257); }, "EOSError 22"},
      {"a huge colour count", [](BmpFields& s) { s.bits = 8; s.coloursUsed = 305402420; }, "EOSError 22"},
      {"colour table ends early", [](BmpFields& s) { s.bits = 8; s.coloursUsed = 4; s.table = indexTable(4); s.cutTo = 14 + 40 + 10; }, "EReadError"},
      {"implicit colour table ends early", [](BmpFields& s) { s.bits = 1; s.cutTo = 14 + 40 + 7; s.offBits = 100; }, "EReadError"},
      {"too large to hold", [](BmpFields& s) { s.width = 3000000; s.height = 2000000; }, "EOSError 12"},
      {"too large to hold, top row first", [](BmpFields& s) { s.width = 0x7FFFFFFF; s.height = -0x7FFFFFFF; s.bits = 32; }, "EOSError 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpFields recipe;
    // 16 bytes are the full array of the default 2 x 2 picture at 24 bits (two rows of 8). The
    // recipe is complete before the change, so an error comes from the change alone.
    recipe.pixels.assign(16, 0);
    c.change(recipe);
    EXPECT_EQ(decodeOutcome(bmpBytes(recipe)), c.outcome);
  }
}

TEST(ReadBmp, TakesWhatTrustedReadersTake) {
  struct Case {
    const char* name;
    BmpFields recipe;
    std::vector<std::vector<int>> reds;  // top to bottom
  };
  // A 2 x 3 picture at 8 bits: each stored row is two indices and two filler bytes, 12 bytes in
  // all.
  auto fields8 = [](std::vector<Colour> table, Bytes pixels) {
    BmpFields s;
    s.bits = 8;
    s.width = 2;
    s.height = 3;
    s.coloursUsed = static_cast<std::uint32_t>(table.size());
    s.table = std::move(table);
    s.pixels = std::move(pixels);
    return s;
  };
  // Just 5 of 12 bytes: the bottom row is whole, the middle one has its first pixel, and what is
  // missing reads as index 0.
  BmpFields shortArray = fields8(indexTable(9), {1, 2, 0, 0, 3});
  BmpFields gapBeforePixels = fields8(indexTable(9), {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0});
  // 36 is the table of 9 four-byte entries and 20 the gap. bmpBytes fills the gap with 0xEE, an
  // index past the table, so a reader that ignored the offset would show black where reds are
  // expected.
  gapBeforePixels.offBits = 14 + 40 + 36 + 20;
  BmpFields offsetIntoHeader = gapBeforePixels;
  // Offset 20 falls inside the info header. bmpBytes adds no filler for it, so the pixels directly
  // follow the table at byte 90.
  offsetIntoHeader.offBits = 20;
  BmpFields offsetPastEnd = gapBeforePixels;
  offsetPastEnd.offBits = 100000;
  // The builder first pads the file up to offset 100000 and adds the pixels there; the cut to 102
  // bytes then removes them. What is left behind the table is 12 bytes of filler, which must not
  // be taken for pixels.
  offsetPastEnd.cutTo = 14 + 40 + 36 + 12;
  BmpFields badIndex = fields8(indexTable(3), {1, 7, 0, 0, 2, 255, 0, 0, 0, 0, 0, 0});
  // A full table at 8 bits would be 256 entries; bfOffBits says 4 are stored.
  BmpFields cutTable = fields8(indexTable(4), {1, 2, 0, 0, 3, 3, 0, 0, 9, 1, 0, 0});
  // A count of 0 stands for a full table, 256 entries at 8 bits, yet just 16 bytes lie between the
  // header and the pixels. Index 9 in the last stored row is then past the table and reads as
  // black.
  cutTable.coloursUsed = 0;
  BmpFields extraBytes = fields8(indexTable(9), {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 9, 9, 9});
  Case cases[] = {
      {"a short pixel array fills the rows from the bottom", shortArray, {{0, 0}, {3, 0}, {1, 2}}},
      {"pixels start at bfOffBits", gapBeforePixels, {{5, 6}, {3, 4}, {1, 2}}},
      {"bfOffBits inside the headers: right after them", offsetIntoHeader, {{5, 6}, {3, 4}, {1, 2}}},
      {"bfOffBits past the end: no pixels", offsetPastEnd, {{0, 0}, {0, 0}, {0, 0}}},
      {"an index past the table reads as black", badIndex, {{0, 0}, {2, 0}, {1, 0}}},
      {"a full table is cut at bfOffBits", cutTable, {{0, 1}, {3, 3}, {1, 2}}},
      {"bytes after the pixel array are ignored", extraBytes, {{5, 6}, {3, 4}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture;
    ASSERT_EQ(outcomeOf([&] { picture = decodeBmp(bmpBytes(c.recipe)); }), "ok");
    EXPECT_EQ(redsOf(picture), c.reds);
  }
  // Shows that the table was really shortened to the 4 stored entries and not filled up to 256.
  EXPECT_EQ(decodeBmp(bmpBytes(cutTable)).format().colourTable.size(), 4u);
}

TEST(ReadBmp, EmptyAndZeroSizedPictures) {
  // No bytes at all count as an empty picture, whereas a single byte is an error in the broken
  // header cases.
  EXPECT_TRUE(decodeBmp({}).empty());
  EXPECT_EQ(decodeBmp({}).format(), PictureFormat{});
  BmpFields noWidth;
  noWidth.width = 0;
  const Picture picture = decodeBmp(bmpBytes(noWidth));
  EXPECT_TRUE(picture.empty());
  // The height survives even though there are no pixels, and encoding such a picture still gives
  // no bytes.
  EXPECT_EQ(picture.height(), 2);
  EXPECT_TRUE(encodeBmp(picture).empty());

  // No pixels at all, however many rows of them (found by fuzzing).
  BmpFields tall;
  tall.width = 0;
  // Negative, so top row first, with 0x7FFFFFEB rows. The pixel asked for below is in the last
  // row, but column 0 is already outside a width of 0.
  tall.height = -0x7FFFFFEB;
  const Picture tallPicture = decodeBmp(bmpBytes(tall));
  EXPECT_EQ(tallPicture.height(), 0x7FFFFFEB);
  EXPECT_TRUE(tallPicture.pixelRows().empty());
  EXPECT_EQ(tallPicture.pixel(0, 0x7FFFFFEA), kOutsideColour);
}

// ---------------------------------------------------------------------------
// Run-length data.

TEST(ReadBmp, RunLengthData) {
  // Data are pairs of count and value. After a 0 comes a code: 0 ends the line, 1 ends the
  // picture, 2 moves right and up by the next two bytes, and 3 or more starts that many literal
  // pixels. In the first case 3 1 and 2 2 give the bottom row 1 1 1 2 2, 5 7 fills the middle row,
  // and 1 9 sets one pixel of the top row.
  struct Case {
    const char* name;
    bool fourBits;
    // Literal data are padded to an even number of bytes: 0 3 4 5 6 is followed by a filler 0
    // before the run 2 8. A move counts from the current position: after one pixel at column 0, a
    // move by 2 and 1 lands on column 3 of the next row up. At 4 bits the count is in pixels, so a
    // literal run of 3 takes two bytes.
    Bytes data;
    std::vector<std::vector<int>> reds;  // 5 x 3, top to bottom
  } cases[] = {
      {"runs and line ends", false, {3, 1, 2, 2, 0, 0, 5, 7, 0, 0, 1, 9, 0, 1},
       {{9, 0, 0, 0, 0}, {7, 7, 7, 7, 7}, {1, 1, 1, 2, 2}}},
      {"a literal run of odd length is padded", false, {0, 3, 4, 5, 6, 0, 2, 8, 0, 1},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {4, 5, 6, 8, 8}}},
      {"a run past the row's end is cut", false, {9, 3, 0, 0, 1, 4, 0, 1},
       {{0, 0, 0, 0, 0}, {4, 0, 0, 0, 0}, {3, 3, 3, 3, 3}}},
      {"a literal run past the row's end is cut", false, {2, 1, 0, 4, 2, 3, 4, 5, 0, 1},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 2, 3, 4}}},
      {"a move", false, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 2, 0}, {1, 0, 0, 0, 0}}},
      {"a move past the picture ends the data", false, {1, 1, 0, 2, 0, 5, 1, 2},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}},
      {"a move past the row's end", false, {1, 1, 0, 2, 200, 0, 1, 2, 0, 0, 1, 3},
       {{0, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}},
      {"data ending early keep what was decoded", false, {2, 6, 0, 3, 1},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {6, 6, 1, 0, 0}}},
      {"no end mark", false, {5, 1},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}}},
      {"lines past the last row are ignored", false, {0, 0, 0, 0, 0, 0, 5, 1, 0, 1},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
      {"4 bits: runs alternate the two halves", true, {5, 0x12, 0, 0, 3, 0xA0, 0, 1},
       {{0, 0, 0, 0, 0}, {10, 0, 10, 0, 0}, {1, 2, 1, 2, 1}}},
      {"4 bits: a literal run of 3", true, {0, 3, 0x45, 0x60, 0, 1},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {4, 5, 6, 0, 0}}},
      {"4 bits: a literal run of 5 is padded", true, {0, 5, 0x12, 0x34, 0x50, 0, 1, 7, 0, 1},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}}},
      {"4 bits: a run past the row's end is cut", true, {7, 0x9F, 0, 1},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {9, 15, 9, 15, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpFields recipe;
    recipe.width = 5;
    recipe.height = 3;
    recipe.bits = c.fourBits ? 4 : 8;
    // Compression 1 goes with 8 bits and 2 with 4 bits; the swapped pairs are among the refused
    // headers above.
    recipe.compression = c.fourBits ? 2 : 1;
    // Without the count an 8-bit file would imply 256 entries. 16 is enough for the indices used
    // here at both depths and lets the table be compared as a whole.
    recipe.coloursUsed = 16;
    recipe.table = indexTable(16);
    recipe.pixels = c.data;
    const Picture picture = decodeBmp(bmpBytes(recipe));
    EXPECT_EQ(picture.bitsPerPixel(), recipe.bits);
    EXPECT_EQ(picture.format().colourTable, recipe.table);
    EXPECT_EQ(picture.rowOrder(), RowOrder::BottomUp);
    EXPECT_EQ(redsOf(picture), c.reds);

    // Saved uncompressed, in the decoded format.
    const Bytes saved = encodeBmp(picture);
    // Guards the index below: the compression field covers bytes 30 to 33, which is 14 for the
    // file header plus 16.
    ASSERT_GE(saved.size(), 34u);
    EXPECT_EQ(saved[30], 0) << "compression";
    EXPECT_EQ(redsOf(decodeBmp(saved)), c.reds);
  }
}

// ---------------------------------------------------------------------------
// Writing.

Picture pictureOf(PictureFormat format) {
  Picture picture = Picture::blank(std::move(format));
  // Distinct pixel values, without counting as drawing.
  std::span<std::uint8_t> store = picture.mutablePixelRows();
  // 37 is odd, so 256 bytes in a row all differ modulo 256; the values start 11, 48, 85. Row
  // filler is written too, so comparing whole stores also checks that filler survives a round
  // trip.
  for (std::size_t i = 0; i < store.size(); ++i) store[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return picture;
}

TEST(WriteBmp, TheHeaderOfA24BitPicture) {
  PictureFormat format = formatOf(5, 3);
  format.xPelsPerMeter = 2834;
  format.yPelsPerMeter = -7;
  // Four different bytes make the byte order visible: the header must end in 4, 3, 2, 1.
  format.coloursImportant = 0x01020304;
  const Picture picture = pictureOf(format);
  const Bytes bytes = encodeBmp(picture);
  // Row stride 16, S = 48.
  const Bytes header = {
      'B', 'M', 102, 0, 0, 0,  // bfSize 54 + 48
      0, 0, 0, 0,              // reserved
      54, 0, 0, 0,             // bfOffBits
      40, 0, 0, 0,             // biSize
      5, 0, 0, 0,              // biWidth
      3, 0, 0, 0,              // biHeight
      1, 0, 24, 0,             // biPlanes, biBitCount
      0, 0, 0, 0,              // biCompression
      48, 0, 0, 0,             // biSizeImage
      0x12, 0x0B, 0, 0,        // biXPelsPerMeter 2834
      0xF9, 0xFF, 0xFF, 0xFF,  // biYPelsPerMeter -7
      0, 0, 0, 0,              // biClrUsed
      4, 3, 2, 1,              // biClrImportant
  };
  ASSERT_EQ(bytes.size(), 102u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 54), header);
  // The stored rows go into the file as they are, filler included: 3 rows of 16 bytes after the 54
  // header bytes.
  EXPECT_TRUE(std::equal(bytes.begin() + 54, bytes.end(), picture.pixelRows().begin()));
  // The headers depend on the format alone, so they can be made without a picture.
  EXPECT_EQ(encodeBmpHeaders(format), header);

  // Top row first: the height is negative.
  format.rowOrder = RowOrder::TopDown;
  const Bytes topDown = encodeBmpHeaders(format);
  // Bytes 22 to 25 hold the height; -3 in two's complement is FD FF FF FF.
  EXPECT_EQ(Bytes(topDown.begin() + 22, topDown.begin() + 26), (Bytes{0xFD, 0xFF, 0xFF, 0xFF}));
}

// The expected pixel offset is 54, plus 12 with masks, plus 4 for each table entry: 54 + 12 + 3 *
// 4 = 78 for the 16-bit case with both. The last case checks that a table is written even at 24
// bits, where pixels do not need one.
TEST(WriteBmp, TablesAndMasks) {
  struct Case {
    const char* name;
    int bits;
    std::vector<Colour> table;
    std::optional<ChannelMasks> masks;
    std::uint32_t offBits;
    std::uint32_t compression;
  } cases[] = {
      {"8 bits, 256 colours", 8, indexTable(256), std::nullopt, 1078, 0},
      {"4 bits, 16 colours", 4, indexTable(16), std::nullopt, 118, 0},
      {"1 bit, 2 colours", 1, indexTable(2), std::nullopt, 62, 0},
      {"16 bits, no masks", 16, {}, std::nullopt, 54, 0},
      {"16 bits, bit fields", 16, {}, ChannelMasks{0xF800, 0x07E0, 0x1F}, 66, 3},
      {"16 bits, bit fields and a table", 16, indexTable(3), ChannelMasks{0xF800, 0x07E0, 0x1F}, 78, 3},
      {"32 bits, bit fields", 32, {}, ChannelMasks{0xFF, 0xFF00, 0xFF0000}, 66, 3},
      {"24 bits with a table", 24, indexTable(2), std::nullopt, 62, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture = pictureOf(formatOf(3, 2, c.bits, c.table, c.masks));
    const Bytes bytes = encodeBmp(picture);
    // Reads a little-endian field. Bytes are widened to 32 unsigned bits before the shift, since a
    // plain byte would become a signed int and a top byte of 128 or more would reach its sign bit.
    auto u32At = [&](std::size_t at) {
      return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
             std::uint32_t{bytes[at + 3]} << 24;
    };
    const std::uint32_t pixelBytes = static_cast<std::uint32_t>(picture.pixelRows().size());
    EXPECT_EQ(u32At(2), c.offBits + pixelBytes) << "bfSize";
    EXPECT_EQ(u32At(10), c.offBits) << "bfOffBits";
    EXPECT_EQ(bytes[28], c.bits) << "biBitCount";
    EXPECT_EQ(u32At(30), c.compression);
    EXPECT_EQ(u32At(34), pixelBytes) << "biSizeImage";
    // The count is written out even for a full table, 256 and not the 0 that would mean the same.
    EXPECT_EQ(u32At(46), c.table.size()) << "biClrUsed";
    if (c.masks) {
      EXPECT_EQ(u32At(54), c.masks->red);
      EXPECT_EQ(u32At(58), c.masks->green);
      EXPECT_EQ(u32At(62), c.masks->blue);
    }
    if (!c.table.empty()) {
      // Looking at the last entry checks the start of the table and the entry size together: with
      // 3 colours after masks it is at 54 + 12 + 8 = 74.
      const std::size_t at = 54 + (c.masks ? 12 : 0) + 4 * (c.table.size() - 1);
      const Colour last = c.table.back();
      EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + 4),
                (Bytes{blueOf(last), greenOf(last), redOf(last), 0}));
    }
    EXPECT_EQ(bytes.size(), c.offBits + pixelBytes);
  }
}

// Besides the usual forms, this covers a part table, a table at 24 bits and an 8-bit picture with
// none. In the last a count of 0 would imply 256 colours, so the pixel offset has to tell the
// reader that no entry is stored.
TEST(WriteBmp, EveryFormatRoundTrips) {
  struct Case {
    const char* name;
    int bits;
    std::vector<Colour> table;
    std::optional<ChannelMasks> masks;
    RowOrder order;
  } cases[] = {
      {"1 bit", 1, {rgb(0, 0, 0), rgb(255, 255, 255)}, std::nullopt, RowOrder::BottomUp},
      {"4 bits", 4, indexTable(16), std::nullopt, RowOrder::BottomUp},
      {"4 bits, part of a table", 4, indexTable(5), std::nullopt, RowOrder::TopDown},
      {"8 bits", 8, indexTable(256), std::nullopt, RowOrder::BottomUp},
      {"8 bits, no table", 8, {}, std::nullopt, RowOrder::BottomUp},
      {"16 bits", 16, {}, std::nullopt, RowOrder::BottomUp},
      {"16 bits, 5-6-5", 16, {}, ChannelMasks{0xF800, 0x07E0, 0x1F}, RowOrder::TopDown},
      {"24 bits", 24, {}, std::nullopt, RowOrder::BottomUp},
      {"24 bits, top row first", 24, {}, std::nullopt, RowOrder::TopDown},
      {"24 bits with a table", 24, indexTable(7), std::nullopt, RowOrder::BottomUp},
      {"32 bits", 32, {}, std::nullopt, RowOrder::BottomUp},
      {"32 bits, 10-10-10", 32, {}, ChannelMasks{0x3FF00000, 0xFFC00, 0x3FF}, RowOrder::BottomUp},
  };
  const ScratchDirectory folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A width of 13 leaves filler in each row except at 32 bits, and makes rows at 1 and 4 bits
    // end in the middle of a byte.
    PictureFormat format = formatOf(13, 4, c.bits, c.table, c.masks);
    format.rowOrder = c.order;
    format.xPelsPerMeter = 3780;
    format.yPelsPerMeter = 1;
    format.coloursImportant = 3;
    const Picture picture = pictureOf(format);
    const Picture back = decodeBmp(encodeBmp(picture));
    EXPECT_EQ(back.format(), picture.format());
    EXPECT_TRUE(std::ranges::equal(back.pixelRows(), picture.pixelRows()));

    // The cases share one file name, so from the second on the save also replaces a file of
    // another format and size.
    writeBmpFile(picture, folder / "round.bmp");
    const Picture fromFile = readBmpFile(folder / "round.bmp");
    EXPECT_EQ(fromFile.format(), picture.format());
    EXPECT_TRUE(std::ranges::equal(fromFile.pixelRows(), picture.pixelRows()));
    EXPECT_EQ(readFile(folder / "round.bmp"), encodeBmp(picture));
  }
}

TEST(WriteBmp, DrawingSetsTheColoursImportantCountTo0) {
  PictureFormat format = formatOf(2, 2);
  format.coloursImportant = 5;
  Picture picture = pictureOf(format);
  // Byte 50 is the low byte of biClrImportant. The 5 is still there because pictureOf fills the
  // store directly; fillRect is what resets it.
  EXPECT_EQ(encodeBmp(picture)[50], 5);
  picture.fillRect(0, 0, 1, 1, 0);
  EXPECT_EQ(encodeBmp(picture)[50], 0);
}

TEST(WriteBmp, TheEmptyPictureWritesNothing) {
  const ScratchDirectory folder;
  // The old content makes the difference visible between writing an empty file and not writing at
  // all.
  writeFile(folder / "old.bmp", Bytes(100, 7));
  writeBmpFile(Picture(), folder / "old.bmp");
  EXPECT_TRUE(readFile(folder / "old.bmp").empty());
  EXPECT_EQ(folder.names(), std::vector<std::string>{"old.bmp"});
}

// ---------------------------------------------------------------------------
// Files and their errors.

TEST(BmpFiles, OpenErrorsNameTheFullPath) {
  const ScratchDirectory folder;
  const std::string missing = folder / "missing.bmp";
  try {
    readBmpFile(missing);
    ADD_FAILURE() << "no error";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.message(), "ファイル " + missing + " は開けません。 No such file or directory ");
  }

  // A relative name is reported as a full path.
  const fs::path before = fs::current_path();
  fs::current_path(folder.path());
  // Declared outside the try so that the check can wait until the working folder is restored. If
  // no error is raised it stays empty and the comparison fails.
  std::string message;
  try {
    readBmpFile("relative.bmp");
  } catch (const EFOpenError& error) {
    message = error.message();
  }
  fs::current_path(before);
  EXPECT_EQ(message, "ファイル " + (folder / "relative.bmp").string() + " は開けません。 No such file or directory ");

  // On Linux a folder can be opened for reading and fails with EISDIR at the first read, yet the
  // error must have the same class and text as a failed open.
  try {
    readBmpFile(folder.path());
    ADD_FAILURE() << "a folder was read";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.message(), EFOpenError(folder.path().string(), EISDIR).message());
  }
}

TEST(BmpFiles, ReadsFilesOfEveryKind) {
  const ScratchDirectory folder;
  writeFile(folder / "empty.bmp", {});
  EXPECT_TRUE(readBmpFile(folder / "empty.bmp").empty());
  writeFile(folder / "five.bmp", {'B', 'M', 0, 0, 0});
  EXPECT_EQ(outcomeOf([&] { readBmpFile(folder / "five.bmp"); }), "EReadError");
  // These 16 bytes are more than a 14-byte file header, so the signature is what gets refused here
  // and not the length.
  writeFile(folder / "png.bmp", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  EXPECT_EQ(outcomeOf([&] { readBmpFile(folder / "png.bmp"); }), "EInvalidGraphic");

  // Through a pipe: no size known, the same picture.
  BmpFields recipe;
  recipe.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  const Bytes bytes = bmpBytes(recipe);
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  // Opening a pipe blocks until the other end is opened too, so writing and reading from one
  // thread would hang. The join has to come before `feeder` goes out of scope, since destroying a
  // joinable thread ends the program.
  std::thread feeder([&] { writeFile(folder / "pipe", bytes); });
  const Picture piped = readBmpFile(folder / "pipe");
  feeder.join();
  EXPECT_TRUE(std::ranges::equal(piped.pixelRows(), decodeBmp(bytes).pixelRows()));
}

TEST(BmpFiles, SavingReplacesTheOldFile) {
  const ScratchDirectory folder;
  const std::string target = folder / "picture";  // no extension added
  // Much longer than the 102 bytes of the new file, so old content left at the end would show in
  // the comparison.
  writeFile(target, Bytes(5000, 1));
  ::chmod(target.c_str(), 0640);
  PictureFormat format = formatOf(4, 4);
  const Picture picture = pictureOf(format);
  writeBmpFile(picture, target);
  EXPECT_EQ(readFile(target), encodeBmp(picture));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"picture"});
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  // The mask 07777 drops the file type bits that stat returns together with the permissions.
  EXPECT_EQ(status.st_mode & 07777, 0640u) << "a replaced file keeps its permissions";

  // 0666 less 027 is 0640. The umask holds for the whole process, so it is restored right after
  // the save.
  const mode_t mask = ::umask(027);
  writeBmpFile(picture, folder / "new.bmp");
  ::umask(mask);
  ASSERT_EQ(::stat((folder / "new.bmp").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u) << "a new file: 0666 less the umask";

  // A symbolic link stays a link; the file it names is replaced.
  ASSERT_EQ(::symlink("picture", (folder / "link").c_str()), 0);
  // A picture of another size, so the target's bytes can match only if this save went through the
  // link.
  PictureFormat small = formatOf(1, 1);
  const Picture other = pictureOf(small);
  writeBmpFile(other, folder / "link");
  EXPECT_TRUE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(readFile(target), encodeBmp(other));
}

TEST(BmpFiles, AFailedSaveLeavesTheOldFile) {
  const ScratchDirectory folder;
  const std::string target = folder / "old.bmp";
  const Bytes old(3000, 42);
  writeFile(target, old);
  // 100 rows of 300 bytes and 54 header bytes make 30054, far over the limit of 8192 set below.
  PictureFormat format = formatOf(100, 100);
  const Picture picture = pictureOf(format);

  // A file size limit makes the system take fewer bytes than given, as a
  // full disk does.
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process; ignored, it lets the
  // write return an error instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Just the soft limit is lowered. A process without privileges may raise it again up to the hard
  // limit, but could not undo a lowered hard one.
  limited.rlim_cur = 8192;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The error is kept as text, so that limit and handler are back in place before anything is
  // checked.
  const std::string outcome = outcomeOf([&] { writeBmpFile(picture, target); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(outcome, "EWriteError");
  EXPECT_EQ(readFile(target), old);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"old.bmp"}) << "no temporary file is left";
}

TEST(BmpFiles, ADeviceIsWrittenDirectly) {
  PictureFormat format = formatOf(2, 2);
  // On Linux /dev/null accepts whatever is written, while /dev/full fails each write as a full
  // disk would. The second line therefore shows that a write error on a device is reported.
  EXPECT_NO_THROW(writeBmpFile(pictureOf(format), "/dev/null"));
  EXPECT_THROW(writeBmpFile(pictureOf(format), "/dev/full"), EWriteError);
}

TEST(BmpFiles, CreateErrorsNameTheTarget) {
  const ScratchDirectory folder;
  PictureFormat format = formatOf(2, 2);
  const Picture picture = pictureOf(format);
  // The code supplies the system's text at the end of the expected message.
  struct Case {
    const char* name;
    std::string path;
    int errorCode;
  } cases[] = {
      {"no such folder", folder / "missing/out.bmp", ENOENT},
      {"a folder", folder.path(), EISDIR},
      {"an empty name", "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      writeBmpFile(picture, c.path);
      ADD_FAILURE() << "no error";
    } catch (const EFCreateError& error) {
      // An empty name is reported as the current folder with a slash behind it, the full path that
      // an empty relative name leads to.
      const std::string full = c.path.empty() ? fs::current_path().string() + "/" : c.path;
      EXPECT_EQ(error.message(), "ファイル \"" + full + "\" を作成できません。" + std::strerror(c.errorCode));
    }
  }
  // A save that failed must not leave a file of its own behind.
  EXPECT_TRUE(folder.names().empty());
}

// ---------------------------------------------------------------------------
// Headers for band-by-band reading and writing.

TEST(InspectBmp, TellsWhereThePixelsAre) {
  BmpFields recipe;
  recipe.width = 3;
  recipe.height = 4;
  // The headers end at 54, so 16 filler bytes come before the pixels and the offset cannot be
  // confused with the header length.
  recipe.offBits = 70;
  recipe.pixels.assign(30, 9);  // 48 announced
  const Bytes bytes = bmpBytes(recipe);
  const BmpFileInfo info = inspectBmp(bytes);
  EXPECT_EQ(info.format, decodeBmp(bytes).format());
  EXPECT_EQ(info.pixelOffset, 70u);
  // 3 pixels at 24 bits take 12 bytes a row, 48 for 4 rows. This number follows from the format,
  // the next one from what the file holds behind the offset.
  EXPECT_EQ(info.pixelBytes, 48u);
  EXPECT_EQ(info.pixelBytesInFile, 30u);
  EXPECT_TRUE(info.streamable);

  const ScratchDirectory folder;
  writeFile(folder / "a.bmp", bytes);
  const BmpFileInfo fromFile = inspectBmpFile(folder / "a.bmp");
  EXPECT_EQ(fromFile.format, info.format);
  EXPECT_EQ(fromFile.pixelOffset, 70u);
  EXPECT_EQ(fromFile.pixelBytesInFile, 30u);
  EXPECT_TRUE(fromFile.streamable);

  // Among these cases just uncompressed 32 bits without masks can be read in bands, as the 24-bit
  // file above can.
  struct Case {
    const char* name;
    std::uint16_t bits;
    std::uint32_t compression;
    std::vector<std::uint32_t> masks;
    bool streamable;
  } cases[] = {
      {"32 bits", 32, 0, {}, true},
      {"32 bits, bit fields", 32, 3, {0xFF, 0xFF00, 0xFF0000}, false},
      {"16 bits", 16, 0, {}, false},
      {"8 bits", 8, 0, {}, false},
      {"run-length", 8, 1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpFields other;
    other.bits = c.bits;
    other.compression = c.compression;
    other.masks = c.masks;
    // Fewer bytes than the rows need, which must not affect the answer.
    other.pixels.assign(4, 0);
    EXPECT_EQ(inspectBmp(bmpBytes(other)).streamable, c.streamable);
  }

  // A picture too large to hold is still described.
  BmpFields huge;
  huge.width = 100000;
  huge.height = 100000;
  // The ull suffix makes the product 64 bits wide: 30,000,000,000 does not fit in 32. Just the
  // headers are given, so the size has to be worked out without any pixels.
  EXPECT_EQ(inspectBmp(bmpBytes(huge)).pixelBytes, 300000ull * 100000);
  EXPECT_EQ(inspectBmp(std::span<const std::uint8_t>{}).format, PictureFormat{});
}

TEST(InspectBmp, HeadersAreWhatEncodingWritesFirst) {
  PictureFormat format = formatOf(7, 3);
  format.bitsPerPixel = 8;
  format.colourTable = indexTable(20);
  const Picture picture = pictureOf(format);
  // 54 bytes and 20 table entries of 4 make 134; the 3 rows of 8 bytes follow, 158 in all.
  const Bytes headers = encodeBmpHeaders(format);
  const Bytes whole = encodeBmp(picture);
  EXPECT_EQ(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(headers.size())), headers);
  EXPECT_EQ(whole.size(), headers.size() + picture.pixelRows().size());
  EXPECT_EQ(inspectBmp(whole).pixelOffset, headers.size());
  // Agrees with encodeBmp, which writes nothing for an empty picture.
  EXPECT_TRUE(encodeBmpHeaders(PictureFormat{}).empty());
}

// ---------------------------------------------------------------------------
// The built-in picture.

TEST(BuiltInPicture, HasTheExactHeader) {
  const Bytes bytes = readFile(STRIVANE_SOURCE_DIR "/assets/builtin.bmp");
  // 510 pixels take 1530 bytes, padded to 1532; 637 such rows are 975884, and the 54 header bytes
  // bring it to 975938.
  ASSERT_EQ(bytes.size(), 975938u);
  const Bytes header = {
      'B', 'M', 0x42, 0xE4, 0x0E, 0,  // bfSize 975938
      0, 0, 0, 0,                     // reserved
      54, 0, 0, 0,                    // bfOffBits
      40, 0, 0, 0,                    // biSize
      0xFE, 0x01, 0, 0,               // biWidth 510
      0x7D, 0x02, 0, 0,               // biHeight 637
      1, 0, 24, 0,                    // biPlanes, biBitCount
      0, 0, 0, 0,                     // biCompression
      0x0C, 0xE4, 0x0E, 0,            // biSizeImage 975884
      0x12, 0x0B, 0, 0,               // biXPelsPerMeter 2834
      0x12, 0x0B, 0, 0,               // biYPelsPerMeter 2834
      0, 0, 0, 0,                     // biClrUsed
      0, 0, 0, 0,                     // biClrImportant
  };
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 54), header);
  const Picture picture = decodeBmp(bytes);
  EXPECT_EQ(picture.width(), 510);
  EXPECT_EQ(picture.height(), 637);
  // Equality of the whole file also covers the two filler bytes at the end of each row.
  EXPECT_EQ(encodeBmp(picture), bytes) << "saved unchanged, byte for byte";
}

}  // namespace
}  // namespace strivane

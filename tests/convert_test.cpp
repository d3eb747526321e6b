// The streaming path against the whole-picture path: the same file, byte
// for byte, for every field value and file layout; the same error, and no
// file, when either fails.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/convert.h"
#include "cli_test_files.h"
#include "errors/errors.h"

namespace strivane::clitest {
namespace {

// What running one path gave: the file written, the error's message, or
// neither (the streaming path did not take the file).
struct Outcome {
  std::optional<Bytes> file;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

template <typename Run>
Outcome outcomeOf(const std::filesystem::path& output, Run run) {
  std::filesystem::remove(output);
  Outcome outcome;
  try {
    run();
  } catch (const Exception& error) {
    outcome.error = error.message();
    EXPECT_FALSE(std::filesystem::exists(output)) << "written despite " << outcome.error;
    return outcome;
  }
  if (std::filesystem::exists(output)) outcome.file = readFile(output);
  return outcome;
}

void PrintTo(const Outcome& outcome, std::ostream* os) {
  if (outcome.file) {
    *os << outcome.file->size() << " bytes";
  } else {
    *os << "error " << outcome.error;
  }
}

// Equal outcomes; otherwise says where two files first differ.
::testing::AssertionResult same(const Outcome& actual, const Outcome& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << ::testing::PrintToString(actual) << " where " << ::testing::PrintToString(expected) << " was expected";
  if (actual.file && expected.file) {
    const Bytes& a = *actual.file;
    const Bytes& b = *expected.file;
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    if (at < a.size() && at < b.size()) {
      failure << "; first difference at byte " << at << ": " << int{a[at]} << " instead of " << int{b[at]};
    }
  }
  return failure;
}

class StreamingTest : public ::testing::Test {
 protected:
  std::filesystem::path in() const { return dir_ / "in.bmp"; }

  Outcome whole(std::optional<StripeMode> mode, const FieldTexts& fields, const StripeStyle& style = {}) {
    const std::filesystem::path out = dir_ / "whole.bmp";
    return outcomeOf(out, [&] { convertWholePicture(openInputFile(in().string()), out.string(), mode, fields, style); });
  }

  // The streaming path alone; `streamed` tells whether it took the file.
  Outcome streaming(StripeMode mode, const FieldTexts& fields, StreamBuffers& buffers, bool& streamed,
                    const StripeStyle& style = {}) {
    streamed = false;
    const std::filesystem::path out = dir_ / "streamed.bmp";
    return outcomeOf(out, [&] {
      streamed = convertStreaming(openInputFile(in().string()), out.string(), mode, fields, buffers, style) ==
                 Streaming::Done;
    });
  }

  // convertFile(), which streams what it can.
  Outcome chosen(std::optional<StripeMode> mode, const FieldTexts& fields, StreamBuffers& buffers) {
    const std::filesystem::path out = dir_ / "chosen.bmp";
    return outcomeOf(out, [&] { convertFile(in().string(), out.string(), mode, fields, buffers); });
  }

  ScratchDirectory dir_;
};

// Random pictures in every layout the streaming path takes, random field
// values around the edges that matter, random buffer sizes.
TEST_F(StreamingTest, SameFileAsTheWholePicturePath) {
  std::mt19937 random(20261215);
  const auto pick = [&](auto... values) {
    const std::vector<std::common_type_t<decltype(values)...>> choices{values...};
    return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
  };
  const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  StreamBuffers reused;  // one set of buffers for files of every size, as a worker keeps

  for (int round = 0; round < 400; ++round) {
    BmpHeader header;
    header.width = between(1, 23);
    const int height = between(1, 29);
    const bool topDown = between(0, 3) == 0;
    header.height = topDown ? -height : height;
    header.bitCount = static_cast<std::uint16_t>(pick(24, 32));
    header.infoSize = pick(40u, 40u, 108u, 124u);
    header.xPelsPerMeter = between(-5, 5000);
    header.yPelsPerMeter = between(-5, 5000);
    header.coloursImportant = static_cast<std::uint32_t>(pick(0, 0, 7, 300));
    if (between(0, 4) == 0) {  // a colour table a 24- or 32-bit file may carry
      header.colourTable.resize(static_cast<std::size_t>(between(1, 4)), makeColour(10, 20, 30));
      header.coloursUsed = static_cast<std::uint32_t>(header.colourTable.size());
    }
    header.bytesBeforePixels = static_cast<std::uint32_t>(pick(0, 0, 3, 16));

    // Random pixels, filler and fourth bytes included; the array may end
    // early, even inside a row, or run on past its end.
    const std::size_t arraySize = rowStride(header.width, header.bitCount) * static_cast<std::size_t>(height);
    Bytes pixels(arraySize);
    for (std::uint8_t& byte : pixels) byte = static_cast<std::uint8_t>(random());
    switch (between(0, 5)) {
      case 0: pixels.resize(static_cast<std::size_t>(between(0, static_cast<int>(arraySize)))); break;
      case 1: pixels.resize(arraySize + 9, 0xEE); break;
      default: break;
    }
    writeFile(in(), bmpFile(header, pixels));

    FieldTexts fields;
    fields.period = std::to_string(pick(1, 1, 2, 3, 4, 5, 7, 10, height - 1 > 0 ? height - 1 : 1, height, height + 1,
                                        2 * height, 1000, 2147483647));
    fields.thickness = std::to_string(pick(1, 1, 2, 3, 5, header.width, header.width + 1, 1000, 715827883,
                                           2147483647, -1, -7));
    const int period = std::stoi(fields.period);
    fields.gap = std::to_string(pick(0, 0, 0, 1, 2, 3, 4, 5, 8, period, -1, -3));
    fields.red = pick(std::string("255"), std::string("0"), std::to_string(between(0, 255)), std::string("256"),
                      std::string("-1"), std::string("$FFFF"));
    fields.green = std::to_string(between(0, 255));
    fields.blue = pick(std::string("255"), std::to_string(between(0, 255)), std::string("x1FF"));
    const StripeMode mode = pick(StripeMode::Rgb, StripeMode::Cmy);
    // Styles that stream as the window's modes do, a third of the time;
    // horizontal stripes a third of the time, a scale two fifths.
    StripeStyle style;
    if (between(0, 2) == 0) {
      style.terms = parseStripeSpec(pick(std::string("bgr"), std::string("ymc"),
                                         std::string("r:102030-f0e0d0,g:000000-ffffff,b:ffffff-000000,g:000000-00ff00"),
                                         std::string("g:00ff00-ffffff,r:00ffff-ffffff")));
      style.linear = between(0, 1) == 0;
      style.edge = pick(Edge::White, Edge::Inside);
    }
    style.orientation = pick(Orientation::Vertical, Orientation::Vertical, Orientation::Horizontal);
    style.scale = pick(1, 1, 1, 2, 3);
    // Horizontal cells of a positive period and an ordinary thickness fall
    // in bands; the others may take the whole picture, with the same file.
    const bool mustStream = style.orientation == Orientation::Vertical ||
                            (period > 0 && std::stoi(fields.thickness) > 0 && std::stoi(fields.thickness) <= 1000);

    const std::size_t stride = rowStride(header.width, header.bitCount);
    const int bufferChoice = between(0, 4);
    StreamBuffers small(pick(std::size_t{1}, stride, 2 * stride, 3 * stride + 1, 7 * stride));
    StreamBuffers& buffers = bufferChoice == 0 ? reused : small;

    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(header.width) + " x " +
                 std::to_string(header.height) + " at " + std::to_string(header.bitCount) + " bits, info " +
                 std::to_string(header.infoSize) + ", " + std::to_string(pixels.size()) + " of " +
                 std::to_string(arraySize) + " pixel bytes; " + (mode == StripeMode::Rgb ? "rgb" : "cmy") +
                 " P " + fields.period + " Gp " + fields.gap + " T " + fields.thickness + " bg " + fields.red +
                 "," + fields.green + "," + fields.blue +
                 (style.orientation == Orientation::Horizontal ? ", horizontal" : "") + ", scale " +
                 std::to_string(style.scale));
    bool streamed = false;
    const Outcome expected = whole(mode, fields, style);
    ASSERT_TRUE(expected.file.has_value()) << expected.error;
    const Outcome actual = streaming(mode, fields, buffers, streamed, style);
    if (streamed) {
      EXPECT_TRUE(same(actual, expected));
    }
    EXPECT_TRUE(streamed || !mustStream);
  }
}

// Rows too wide for two to fit the buffer go in column windows, each
// written at its place in the file: the same file as the whole picture
// gives, for windows of one cell or many, a last window cut short, tall
// cells taken in pieces, and arrays that end early.
TEST_F(StreamingTest, ColumnWindowsGiveTheSameFile) {
  std::mt19937 random(20261216);
  const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int round = 0; round < 200; ++round) {
    BmpHeader header;
    header.width = between(20, 400);
    const int height = between(1, 40);
    header.height = between(0, 3) == 0 ? -height : height;
    header.bitCount = static_cast<std::uint16_t>(between(0, 1) == 0 ? 24 : 32);
    const std::size_t stride = rowStride(header.width, header.bitCount);
    Bytes pixels(stride * static_cast<std::size_t>(height));
    for (std::uint8_t& byte : pixels) byte = static_cast<std::uint8_t>(random());
    if (between(0, 3) == 0) pixels.resize(static_cast<std::size_t>(between(0, static_cast<int>(pixels.size()))));
    writeFile(in(), bmpFile(header, pixels));

    FieldTexts fields;
    const int thickness = between(1, 12);
    fields.thickness = std::to_string(thickness);
    fields.period = std::to_string(between(0, 2) == 0 ? between(10, 60) : between(1, 6));
    fields.gap = std::to_string(between(-2, 4));
    fields.green = std::to_string(between(0, 255));
    const StripeMode mode = between(0, 1) == 0 ? StripeMode::Rgb : StripeMode::Cmy;
    // Room for a window of one to a few cells (and a row's filler), mostly
    // not for two whole rows.
    const std::size_t cellBytes = static_cast<std::size_t>(3 * thickness) * (header.bitCount / 8);
    StreamBuffers buffers(2 * (cellBytes * static_cast<std::size_t>(between(1, 4)) + 3));

    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(header.width) + " x " +
                 std::to_string(header.height) + " at " + std::to_string(header.bitCount) + " bits, " +
                 std::to_string(pixels.size()) + " pixel bytes; P " + fields.period + " Gp " + fields.gap + " T " +
                 fields.thickness + ", buffer " + std::to_string(buffers.usualBytes()));
    bool streamed = false;
    const Outcome expected = whole(mode, fields);
    ASSERT_TRUE(expected.file.has_value()) << expected.error;
    EXPECT_TRUE(same(streaming(mode, fields, buffers, streamed), expected));
    EXPECT_TRUE(streamed);
    EXPECT_EQ(buffers.band(0).size(), buffers.usualBytes()) << "the buffer grew";
  }
}

// Files and fields the streaming path leaves to the whole-picture path, or
// rejects: convertFile() gives what the whole-picture path gives, and the
// streaming path writes nothing unless it takes the file.
TEST_F(StreamingTest, EverythingElseAsTheWholePicturePathGivesIt) {
  const Bytes grey24 = bmpOf(Rows(5, std::vector<Colour>(7, makeColour(200, 100, 50))));
  const BmpHeader paletted = palettedHeader(3, 2, {makeColour(0, 0, 0), makeColour(255, 128, 0)});
  BmpHeader bitFields;
  bitFields.width = 2;
  bitFields.height = 2;
  bitFields.bitCount = 32;
  bitFields.compression = 3;
  bitFields.masks = {0xFF0000, 0xFF00, 0xFF};
  BmpHeader sixteen = bitFields;
  sixteen.bitCount = 16;
  sixteen.compression = 0;
  sixteen.masks.clear();
  BmpHeader huge;  // 3 x 100000 x 100000 bytes: more than any picture may hold
  huge.width = 100000;
  huge.height = 100000;
  BmpHeader noWidth;
  noWidth.width = 0;
  noWidth.height = 4;
  BmpHeader noHeight;
  noHeight.width = 4;
  noHeight.height = 0;
  BmpHeader runLength24;
  runLength24.width = 1;
  runLength24.height = 1;
  runLength24.compression = 1;  // run-length data at 24 bits: not a valid file

  FieldTexts defaults;
  FieldTexts negativePeriod;
  negativePeriod.period = "-2";
  FieldTexts badRed;
  badRed.red = "abc";
  FieldTexts badThickness;
  badThickness.thickness = "";
  FieldTexts zeroPeriod;
  zeroPeriod.period = "0";

  struct Case {
    const char* name;
    Bytes file;
    FieldTexts fields;
  };
  const std::vector<Case> cases = {
      {"negative period", grey24, negativePeriod},
      {"bad red", grey24, badRed},
      {"bad thickness", grey24, badThickness},
      {"zero period", grey24, zeroPeriod},
      {"8 bits", bmpFile(paletted, Bytes(8, 1)), defaults},
      {"8 bits, bad red", bmpFile(paletted, Bytes(8, 1)), badRed},
      {"32 bits with bit fields", bmpFile(bitFields, Bytes(16, 0x7F)), defaults},
      {"16 bits", bmpFile(sixteen, Bytes(8, 0x3C)), defaults},
      {"too large", bmpFile(huge, Bytes(30, 1)), defaults},
      {"too large, bad red", bmpFile(huge, Bytes(30, 1)), badRed},
      {"no width", bmpFile(noWidth, {}), defaults},
      {"no height", bmpFile(noHeight, {}), defaults},
      {"run-length at 24 bits", bmpFile(runLength24, Bytes(4, 0)), defaults},
      {"empty file", {}, defaults},
      {"empty file, zero period", {}, zeroPeriod},
      {"13 bytes", Bytes(grey24.begin(), grey24.begin() + 13), defaults},
      {"header cut short", Bytes(grey24.begin(), grey24.begin() + 30), defaults},
  };
  StreamBuffers buffers;
  for (const Case& c : cases) {
    for (const StripeMode mode : {StripeMode::Rgb, StripeMode::Cmy}) {
      SCOPED_TRACE(std::string(c.name) + (mode == StripeMode::Rgb ? ", rgb" : ", cmy"));
      writeFile(in(), c.file);
      const Outcome expected = whole(mode, c.fields);
      EXPECT_TRUE(same(chosen(mode, c.fields, buffers), expected));
      bool streamed = false;
      const Outcome alone = streaming(mode, c.fields, buffers, streamed);
      if (streamed || !alone.error.empty()) {
        EXPECT_TRUE(same(alone, expected));
      }
    }
  }
  writeFile(in(), {});
  EXPECT_TRUE(same(chosen(std::nullopt, defaults, buffers), whole(std::nullopt, defaults)));
}

}  // namespace
}  // namespace strivane::clitest

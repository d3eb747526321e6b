// Pictures read as rows (PNG, JPEG, TIFF, WebP) through convertFile(): the
// streamed cell rows against the whole-picture transform of the decoded
// picture, the fields' background under transparent pixels, and files
// that fail leaving the output as it was.
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_test_files.h"
#include "codecs/codecs.h"
#include "codecs_fixtures.h"
#include "convert/convert.h"
#include "errors/errors.h"
#include "pair/picture_pair.h"

namespace strivane::clitest {
namespace {

using codecs::ImageFormat;

// The file convertFile() writes, or the error's message; the output
// must not exist after an error.
std::string outcomeOf(const std::filesystem::path& output, const std::function<void()>& run) {
  std::filesystem::remove(output);
  try {
    run();
  } catch (const Exception& error) {
    EXPECT_FALSE(std::filesystem::exists(output)) << "written despite " << error.message();
    return "error: " + error.message();
  }
  const Bytes bytes = readFile(output);
  return std::string(bytes.begin(), bytes.end());
}

// Random pictures, fields and styles, with buffers of a few rows so that
// tall cell rows and bands of horizontal stripes go in pieces: the file
// streamed is the one the window's transform of the decoded picture gives,
// written in the same format. BMP files written as BMP take the window's
// own streaming path, against its whole-picture path. Positive periods and
// ordinary thicknesses must stream (the band buffer is then taken), so a
// layout falling back to the whole picture cannot pass unseen.
TEST(ConvertRows, StreamedAsTheWholePictureTransforms) {
  const ScratchDirectory dir;
  std::mt19937 random(20261216);
  const auto pick = [&](auto... values) {
    const std::vector<std::common_type_t<decltype(values)...>> choices{values...};
    return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
  };
  const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  for (int round = 0; round < 300; ++round) {
    const ImageFormat format = pick(ImageFormat::Png, ImageFormat::Png, ImageFormat::Bmp);
    const std::string extension = format == ImageFormat::Png ? ".png" : ".bmp";
    const std::filesystem::path in = dir / ("in" + extension);
    const std::filesystem::path out = dir / ("out" + extension);
    const std::filesystem::path expectedOut = dir / ("expected" + extension);
    codecs::WriteOptions options;
    options.format = format;
    const int width = between(1, 23);
    const int height = between(1, 29);
    const Picture picture = randomPicture(width, height, static_cast<std::uint32_t>(random()));
    writeFile(in, codecs::encodePicture(picture, options));

    FieldTexts fields;
    const int period = pick(1, 2, 3, 5, 7, 10, height, height + 1, 1000, 2000000000, 2147483647);
    const int thickness = pick(1, 2, 3, 3, 5, 5, width, 1000, 536870912, 715827883, 2000000000, -1, -7);
    fields.period = std::to_string(period);
    fields.thickness = std::to_string(thickness);
    fields.gap = std::to_string(pick(0, 0, 1, 2, 3, 5, period, -1, -3));
    fields.red = pick(std::string("255"), std::to_string(between(0, 255)), std::string("256"), std::string("x"));
    fields.green = std::to_string(between(0, 255));
    const std::optional<StripeMode> mode = pick(std::optional(StripeMode::Rgb), std::optional(StripeMode::Rgb),
                                                std::optional(StripeMode::Cmy), std::optional<StripeMode>());
    StripeStyle style;
    if (mode && between(0, 2) == 0) {
      style.terms = parseStripeSpec(pick(std::string("bgr"), std::string("g:00ff00-ffffff,r:00ffff-ffffff"),
                                         std::string("r:102030-f0e0d0,g:000000-ffffff,b:ffffff-000000,g:000000-00ff00")));
      style.linear = between(0, 1) == 0;
      style.edge = pick(Edge::White, Edge::Inside);
    }
    if (mode) {
      style.orientation = pick(Orientation::Vertical, Orientation::Horizontal);
      style.scale = pick(1, 1, 2, 3);
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width * style.scale) * 3;
    StreamBuffers buffers(pick(std::size_t{1}, 2 * rowBytes, 3 * rowBytes + 1, 7 * rowBytes, std::size_t{1} << 20));
    const bool mustStream = mode && fields.red != "x" && period > 0 &&
                            (style.orientation == Orientation::Vertical || (thickness > 0 && thickness <= 1000));
    SCOPED_TRACE("round " + std::to_string(round) + ": " + extension + " " + std::to_string(width) + " x " +
                 std::to_string(height) + " P " + fields.period + " Gp " + fields.gap + " T " + fields.thickness +
                 " bg " + fields.red + "," + fields.green +
                 (style.orientation == Orientation::Horizontal ? " horizontal" : "") + " scale " +
                 std::to_string(style.scale));

    const std::string expected = outcomeOf(expectedOut, [&] {
      if (format == ImageFormat::Bmp) {
        convertWholePicture(openInputFile(in.string()), expectedOut.string(), mode, fields, style);
        return;
      }
      PicturePair pair;
      loadPicture(pair, codecs::readPictureFile(in.string(), backgroundColour(255, 255, 255)).picture);
      if (mode) transform(pair, *mode, fields, style);
      writeFile(expectedOut, codecs::encodePicture(pair.displayed, options));
    });
    const std::string actual =
        outcomeOf(out, [&] { convertFile(in.string(), out.string(), mode, fields, buffers, style); });
    // With --mode none the colour fields still matter in the formats read
    // as rows (they lie under transparent pixels): a bad one fails there too.
    if (!mode && fields.red == "x" && format == ImageFormat::Png) {
      EXPECT_EQ(actual, "error: ''x'' は整数ではありません");
    } else {
      EXPECT_TRUE(actual == expected) << actual.substr(0, 80) << " where " << expected.substr(0, 80);
    }
    EXPECT_TRUE(!mustStream || buffers.heldBytes() > 0) << "not streamed";
  }
}

TEST(ConvertRows, TransparentPixelsReadAsTheBackgroundAndTheProfileIsKept) {
  const ScratchDirectory dir;
  fixtures::Samples rgba{2, 1, 4, {10, 20, 30, 0, 10, 20, 30, 255}};
  writeFile(dir / "in.png", fixtures::writePng(rgba, {.colourType = 6, .icc = fixtures::iccProfile()}));
  FieldTexts fields;
  fields.red = "0";
  fields.green = "0";
  fields.blue = "$ff";
  StreamBuffers buffers;
  convertFile((dir / "in.png").string(), (dir / "out.png").string(), std::nullopt, fields, buffers);
  const codecs::DecodedPicture out = codecs::readPictureFile((dir / "out.png").string(), 0);
  EXPECT_EQ(out.format, ImageFormat::Png);
  EXPECT_EQ(out.picture.pixel(0, 0), backgroundColour(0, 0, 255));
  EXPECT_EQ(out.picture.pixel(1, 0), backgroundColour(10, 20, 30));
  EXPECT_EQ(out.iccProfile, fixtures::iccProfile());
}

// The format written: the input's own unless the settings name one.
TEST(ConvertRows, WrittenInTheInputsFormatOrTheOneAskedFor) {
  const ScratchDirectory dir;
  std::mt19937 random(7);
  writeFile(dir / "in", codecs::encodePicture(randomPicture(9, 4, static_cast<std::uint32_t>(random())), {.format = ImageFormat::WebP}));
  StreamBuffers buffers;
  const auto formatWritten = [&](std::optional<ImageFormat> format) {
    OutputSettings settings;
    settings.format = format;
    convertFile((dir / "in").string(), (dir / "out").string(), StripeMode::Rgb, {}, buffers, {}, settings);
    const Bytes bytes = readFile(dir / "out");
    return codecs::detectFormat(bytes);
  };
  EXPECT_EQ(formatWritten(std::nullopt), ImageFormat::WebP);
  for (const ImageFormat format :
       {ImageFormat::Bmp, ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::WebP}) {
    EXPECT_EQ(formatWritten(format), format);
  }
}

// A file that fails to read, or fields that fail, leave the output as it
// was. A file whose headers fail is reported before the fields; data that
// end early are found only as the rows stream, after them.
TEST(ConvertRows, FailuresLeaveTheOutput) {
  const ScratchDirectory dir;
  std::mt19937 random(3);
  const Bytes good = codecs::encodePicture(randomPicture(30, 20, static_cast<std::uint32_t>(random())), {.format = ImageFormat::Png});
  writeFile(dir / "good.png", good);
  writeFile(dir / "cut.png", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
  writeFile(dir / "head.png", Bytes(good.begin(), good.begin() + 20));
  FieldTexts badRed;
  badRed.red = "abc";
  FieldTexts zeroPeriod;
  zeroPeriod.period = "0";
  struct Case {
    const char* name;
    const char* input;
    FieldTexts fields;
    std::string error;
  };
  const Case cases[] = {
      {"cut short", "cut.png", {}, (dir / "cut.png").string() + ": PNG: "},
      {"cut short and a bad text", "cut.png", badRed, "''abc'' は整数ではありません"},
      {"headers cut short and a bad text", "head.png", badRed, (dir / "head.png").string() + ": PNG: "},
      {"a bad text", "good.png", badRed, "''abc'' は整数ではありません"},
      {"period 0", "good.png", zeroPeriod, "ゼロによる除算"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "out.png", Bytes{'o', 'l', 'd'});
    StreamBuffers buffers;
    try {
      convertFile((dir / c.input).string(), (dir / "out.png").string(), StripeMode::Rgb, c.fields, buffers);
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      EXPECT_EQ(error.message().rfind(c.error, 0), 0u) << error.message();
    }
    EXPECT_EQ(readFile(dir / "out.png"), (Bytes{'o', 'l', 'd'}));
  }
}

}  // namespace
}  // namespace strivane::clitest

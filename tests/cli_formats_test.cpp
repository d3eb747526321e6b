// strivane-cli with picture formats other than BMP, standard input and
// output, and raw video frames, through the real executable.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp/bmp.h"
#include "cli_test_files.h"
#include "codecs/codecs.h"
#include "render/render.h"

namespace strivane::clitest {
namespace {

using codecs::ImageFormat;
using test::rgb;

// Builds input files in memory with the library's own encoder, so the tests need no sample
// pictures; only the format is set, and every other option keeps its default.
Bytes encoded(const Picture& picture, ImageFormat format) {
  codecs::WriteOptions options;
  options.format = format;
  return codecs::encodePicture(picture, options);
}

// Judges a file by its bytes, not its name, which is how a PNG written to a name ending in .bmp is
// recognised.
std::optional<ImageFormat> formatOf(const std::filesystem::path& path) { return codecs::detectFormat(readFile(path)); }

// Each case must end with status 2, the status for wrong usage; commands that are well formed but
// fail while working end with 1 in the tests below.
TEST(CliFormats, WrongUsageSaysWhat) {
  const ScratchDirectory dir;
  const Picture picture = randomPicture(4, 3, 1);
  writeFile(dir / "a.png", encoded(picture, ImageFormat::Png));
  // Shares the stem "a" with a.png, so that --format webp with --output-dir sends both inputs to
  // a.webp and brings about the name collision among the cases.
  writeFile(dir / "a.jpg", encoded(picture, ImageFormat::Jpeg));
  const std::string in = (dir / "a.png").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Quality 0 and 101 sit just outside the range of 1 to 100. HEIF has its own message, apart from
  // an unknown name such as xcf, because it is a known format that can only be read.
  const Case cases[] = {
      {{in, (dir / "out.xcf").string()}, "cannot tell the format of " + (dir / "out.xcf").string()},
      {{in, (dir / "out.heic").string()}, (dir / "out.heic").string() + ": HEIF files are read, not written"},
      {{"--format", "heic", in, (dir / "out.png").string()}, "--format: HEIF files are read, not written"},
      {{"--quality", "90", in, (dir / "out.gif").string()}, "--quality is for JPEG, WebP, AVIF and JPEG XL output, not GIF"},
      {{in, "-"}, "writing to standard output (-) needs --format"},
      {{"--format", "xcf", in, (dir / "out.png").string()}, "--format takes bmp, png, jpeg, tiff, webp, gif, avif or jxl"},
      {{"--quality", "90", in, (dir / "out.png").string()}, "--quality is for JPEG, WebP, AVIF and JPEG XL output, not PNG"},
      {{"--quality", "0", in, (dir / "out.jpg").string()}, "--quality takes a whole number from 1 to 100"},
      {{"--quality", "101", in, (dir / "out.jpg").string()}, "--quality takes a whole number from 1 to 100"},
      {{"--compression", "none", in, (dir / "out.jpg").string()}, "--compression is for TIFF output, not JPEG"},
      {{"--compression", "lzw", in, (dir / "out.tif").string()}, "--compression takes deflate or none"},
      {{"--raw", "1920", "-", "-"}, "--raw takes WIDTHxHEIGHT"},
      {{"--raw", "0x10", "-", "-"}, "--raw takes WIDTHxHEIGHT"},
      {{"--raw", "4x4", "--format", "png", "-", "-"}, "--raw writes raw frames"},
      {{"--pixel-format", "bgr24", in, (dir / "out.png").string()}, "--pixel-format goes with --raw"},
      {{"--raw", "4x4", "--pixel-format", "yuv420p", "-", "-"}, "--pixel-format takes rgb24 or bgr24"},
      {{"--output-dir", dir.path().string(), "-"}, "standard input (-) has no file name"},
      {{"--format", "webp", "--output-dir", (dir / "out").string(), in, (dir / "a.jpg").string()},
       in + ", " + (dir / "a.jpg").string() + " would all be written to " + (dir / "out" / "a.webp").string()},
      {{"--raw", "4x4", "-", (dir / "frames.png").string()}, "--raw writes raw frames, not PNG"},
  };
  // The directory has to exist before the check at the end, since is_empty throws for a missing
  // path. It is also the --output-dir of the collision case.
  std::filesystem::create_directory(dir / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = runCli(c.args);
    EXPECT_EQ(result.status, 2);
    // rfind with position 0 can match only at the very start, so this is a prefix test: the
    // message must come first, and the program may print more after it.
    EXPECT_EQ(result.err.rfind("strivane-cli: " + c.message, 0), 0u) << result.err;
  }
  // The collision has to be found before either input is written; if the first a.webp were
  // produced and only the second refused, the directory would not be empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// The extension or --format decides what is written; a name with no
// extension stays BMP, as it always was.
TEST(CliFormats, OutputFormatFromTheNameOrTheOption) {
  const ScratchDirectory dir;
  // The input is a JPEG, so a program that simply kept the input's format would fail every case
  // except o.jpeg.
  writeFile(dir / "in.jpg", encoded(randomPicture(20, 10, 2), ImageFormat::Jpeg));
  const std::string in = (dir / "in.jpg").string();
  // o.PNG checks that the case of the extension does not matter. The last case writes PNG over the
  // o.bmp left by an earlier one, so it shows both that --format beats the extension and that an
  // existing file is replaced.
  const std::pair<std::vector<std::string>, ImageFormat> cases[] = {
      {{in, (dir / "o.PNG").string()}, ImageFormat::Png},
      {{in, (dir / "o.jpeg").string()}, ImageFormat::Jpeg},
      {{in, (dir / "o.tiff").string()}, ImageFormat::Tiff},
      {{"--compression", "none", in, (dir / "o.tif").string()}, ImageFormat::Tiff},
      {{"--quality", "50", in, (dir / "o.webp").string()}, ImageFormat::WebP},
      {{in, (dir / "o.bmp").string()}, ImageFormat::Bmp},
      {{in, (dir / "o").string()}, ImageFormat::Bmp},
      {{"--format", "png", in, (dir / "o.bmp").string()}, ImageFormat::Png},
  };
  for (const auto& [args, format] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult result = runCli(args);
    ASSERT_EQ(result.status, 0) << result.err;
    // The output path is the last argument of every case, so options have to stay in front of the
    // names when a case is added.
    EXPECT_EQ(formatOf(args.back()), format);
  }
}

// Standard input and output carry the same file as named files do, for
// the streamed formats and for BMP.
TEST(CliFormats, StandardInputAndOutput) {
  const ScratchDirectory dir;
  const Picture picture = randomPicture(33, 21, 3);
  for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Bmp, ImageFormat::Tiff}) {
    const std::string extension(codecs::extensionOf(format));
    SCOPED_TRACE(extension);
    // The extension is joined straight on and must bring its own dot: without one the named output
    // would have no extension and become BMP, and the comparison for PNG and TIFF would fail.
    const std::filesystem::path in = dir / ("in" + extension);
    writeFile(in, encoded(picture, format));
    const std::filesystem::path named = dir / ("named" + extension);
    ASSERT_EQ(runCli({"--period", "4", in.string(), named.string()}).status, 0);
    RunSetup setup;
    setup.input = in.string();
    // "-" has no extension to tell the format from, so --format is needed here, while the named
    // run relies on its file name. Both use the same period, so the bytes can be compared.
    const RunResult piped =
        runCli({"--period", "4", "--format", std::string(codecs::formatName(format)), "-", "-"}, setup);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const Bytes expected = readFile(named);
    // The file's bytes are turned into a string to match the captured output. With the comparison
    // inside EXPECT_TRUE, a mismatch does not print two binary files into the log.
    EXPECT_TRUE(piped.out == std::string(expected.begin(), expected.end()));
  }
}

// --output-dir keeps each input's format and name, or writes --format's
// with its extension.
TEST(CliFormats, OutputDirectoryKeepsOrReplacesTheFormat) {
  const ScratchDirectory dir;
  std::filesystem::create_directories(dir / "out");
  writeFile(dir / "a.png", encoded(randomPicture(9, 9, 4), ImageFormat::Png));
  writeFile(dir / "b.bmp", encoded(randomPicture(9, 9, 5), ImageFormat::Bmp));
  const std::string a = (dir / "a.png").string();
  const std::string b = (dir / "b.bmp").string();
  ASSERT_EQ(runCli({"--output-dir", (dir / "out").string(), a, b}).status, 0);
  EXPECT_EQ(formatOf(dir / "out" / "a.png"), ImageFormat::Png);
  EXPECT_EQ(formatOf(dir / "out" / "b.bmp"), ImageFormat::Bmp);
  // The second run writes beside the first one's files, so the names checked next must be new
  // ones: --format jpeg gives .jpg, not .jpeg. --quality is accepted because both outputs are
  // JPEG.
  ASSERT_EQ(runCli({"--format", "jpeg", "--quality", "80", "--output-dir", (dir / "out").string(), a, b}).status, 0);
  EXPECT_EQ(formatOf(dir / "out" / "a.jpg"), ImageFormat::Jpeg);
  EXPECT_EQ(formatOf(dir / "out" / "b.jpg"), ImageFormat::Jpeg);
}

// Frames as ffmpeg's rawvideo writes them: each transformed as a picture of
// its own, in the same byte order; a frame cut short fails and names it.
// A failed write names the file, the format and the system's cause.
TEST(CliFormats, AFailedWriteSaysWhatFailed) {
  const ScratchDirectory dir;
  writeFile(dir / "in.png", encoded(randomPicture(40, 30, 5), ImageFormat::Png));
  for (const char* format : {"bmp", "png", "jpeg", "tiff", "webp"}) {
    SCOPED_TRACE(format);
    // /dev/full is a Linux device that opens normally and fails writes with "no space left on
    // device", so the error comes from writing, not from opening. Its name has no extension, hence
    // --format.
    const RunResult result = runCli({"--format", format, (dir / "in.png").string(), "/dev/full"});
    EXPECT_EQ(result.status, 1);
    // formatNamed returns an optional that is dereferenced unchecked, so each word in the list
    // must be one it knows. formatName then gives the spelling the message uses.
    std::string name(codecs::formatName(*codecs::formatNamed(format)));
    EXPECT_EQ(result.err, "strivane-cli: /dev/full: " + name + ": cannot write: No space left on device\n");
  }
}

// A palette picture painted into another format gets the stripes' own
// colours, as its 24-bit twin does; into BMP, its own palette's, as the
// window paints it.
TEST(CliFormats, APalettePictureIsPaintedInFullColourOutsideBmp) {
  const ScratchDirectory dir;
  const Colour dark = rgb(10, 20, 30);
  const Colour light = rgb(240, 200, 160);
  // 4 x 2 pixels of 8 bits: rows padded to 4 bytes.
  writeFile(dir / "palette.bmp", bmpFile(palettedHeader(4, 2, {dark, light}), Bytes{0, 1, 1, 0, 1, 0, 0, 1}));
  // The same picture as the palette file. BMP stores the bottom row first, so the bytes 0, 1, 1, 0
  // above are the lower row (dark, light, light, dark) and 1, 0, 0, 1 the upper one, whereas bmpOf
  // is given the upper row first.
  writeFile(dir / "full.bmp", bmpOf({{light, dark, dark, light}, {dark, light, light, dark}}));
  const std::vector<std::string> options = {"--period", "2", "--thickness", "1"};
  const auto converted = [&](const char* input, const char* output) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {(dir / input).string(), (dir / output).string()});
    const RunResult result = runCli(args);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a lambda that returns the file's bytes.
    EXPECT_EQ(result.status, 0) << result.err;
    return readFile(dir / output);
  };
  EXPECT_EQ(converted("palette.bmp", "palette.png"), converted("full.bmp", "full.png"));
  // In BMP the stripes take the nearest of the palette's two colours.
  const Picture inPalette = readBmpFile((dir / "palette.bmp").string());
  // The copy is painted while inPalette stays untouched as the source. Starting from the palette
  // file gives the result its palette, which limits the colours the stripes can take.
  Picture painted = inPalette;
  // The lambda is called on the spot to fill in the fields. Period and thickness must equal those
  // in options above, or the expected picture would differ from the program's.
  stripeTransform(StripeMode::Rgb, painted, 4, 2, inPalette, [] {
    FieldTexts fields;
    fields.period = "2";
    fields.thickness = "1";
    return fields;
  }());
  EXPECT_EQ(converted("palette.bmp", "palette-out.bmp"), encodeBmp(painted));
}

// The resolution goes with the picture into every format that states one,
// K times finer when it is scaled K times.
TEST(CliFormats, TheResolutionIsCarried) {
  const ScratchDirectory dir;
  codecs::WriteOptions options;
  options.format = ImageFormat::Png;
  options.resolution = {11811, 11811};  // 300 dots per inch
  writeFile(dir / "in.png", codecs::encodePicture(randomPicture(40, 30, 9), options));
  // Reads the resolution back through the library's own reader. The bytes and the source are named
  // locals, so they are still alive while the row source is used.
  const auto resolutionOf = [](const std::filesystem::path& path) {
    const Bytes file = readFile(path);
    codecs::MemorySource source(file, path.string());
    return codecs::openRowSource(source, 0xFFFFFF)->resolution();
  };
  for (const char* output : {"out.jpg", "out.tif", "out.png"}) {
    SCOPED_TRACE(output);
    ASSERT_EQ(runCli({(dir / "in.png").string(), (dir / output).string()}).status, 0);
    EXPECT_EQ(resolutionOf(dir / output), (codecs::Resolution{11811, 11811}));
  }
  // Scaling by 2 puts twice as many pixels on the same length, so 11811 per metre becomes 23622
  // and the printed size stays the same.
  ASSERT_EQ(runCli({"--scale", "2", (dir / "in.png").string(), (dir / "twice.png").string()}).status, 0);
  EXPECT_EQ(resolutionOf(dir / "twice.png"), (codecs::Resolution{23622, 23622}));
  // From a BMP's info header.
  PictureFormat format = randomPicture(40, 30, 9).format();
  // The two axes differ so that swapping them would show. Both values are whole dots per inch, 300
  // and 150, rounded to pixels per metre (150 / 0.0254 = 5905.5, so 5906), so they survive a
  // format that keeps whole dots per inch; 11900 would come back as 11890.
  format.xPelsPerMeter = 11811;
  format.yPelsPerMeter = 5906;
  writeFile(dir / "in.bmp", encodeBmp(Picture::blank(format)));
  for (const char* output : {"from-bmp.jpg", "from-bmp.tif", "from-bmp.png"}) {
    SCOPED_TRACE(output);
    ASSERT_EQ(runCli({(dir / "in.bmp").string(), (dir / output).string()}).status, 0);
    EXPECT_EQ(resolutionOf(dir / output), (codecs::Resolution{11811, 5906}));
  }
}

// A failure names the file and the size that cause it.
TEST(CliFormats, FailuresNameWhatCausesThem) {
  const ScratchDirectory dir;
  writeFile(dir / "empty.bmp", {});
  // One complete frame, 9216 bytes, so the second case cannot fail for short input and must fail
  // for its size.
  writeFile(dir / "frame.rgb", Bytes(64 * 48 * 3, 0));
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The whole error output is compared, line end included. In the second case 64 and 48 times
  // 100000 each still fit a 32-bit int, but their product, about 3.07e13 pixels, does not, so the
  // size check must not overflow.
  const std::vector<Case> cases = {
      {{(dir / "empty.bmp").string(), (dir / "out.png").string()},
       "strivane-cli: " + (dir / "empty.bmp").string() +
           ": the picture is empty: a PNG file cannot hold a picture of no pixels (a BMP file can)\n"},
      {{"--raw", "64x48", "--scale", "100000", (dir / "frame.rgb").string(), (dir / "out.rgb").string()},
       "strivane-cli: raw frames of 6400000 x 4800000 pixels (64 x 48 scaled 100000 times) are larger than a "
       "picture may be\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RunResult result = runCli(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.line);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
  }
}

// The expected frames come from calling stripePixels directly with the same mode, period and
// thickness as the command line, so this checks how the program splits, orders and joins frames,
// not the stripes themselves.
TEST(CliRaw, FramesInFramesOut) {
  const ScratchDirectory dir;
  constexpr int kWidth = 7;
  constexpr int kHeight = 5;
  // 7 x 5 x 3 = 105 bytes. A row is 21 bytes, not a multiple of 4, so any row padding as in BMP
  // would shift the data and show up.
  constexpr std::size_t kFrameBytes = kWidth * kHeight * 3;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(6);
  Bytes frames(3 * kFrameBytes);
  for (std::uint8_t& byte : frames) byte = static_cast<std::uint8_t>(random());
  writeFile(dir / "in.rgb", frames);

  FieldTexts fields;
  fields.period = "2";
  fields.thickness = "1";
  for (const PixelOrder order : {PixelOrder::Rgb, PixelOrder::Bgr}) {
    const std::string name = order == PixelOrder::Rgb ? "rgb24" : "bgr24";
    SCOPED_TRACE(name);
    Bytes expected(frames.size());
    // Each frame is painted from its own slice at f * 105 bytes, so the pattern starts afresh in
    // every frame; treating the input as one 7 x 15 picture is not what is expected.
    for (std::size_t f = 0; f < 3; ++f) {
      const std::ptrdiff_t stride = kWidth * 3;
      stripePixels(StripeMode::Cmy, convertFields(fields),
                   {frames.data() + f * kFrameBytes, kWidth, kHeight, stride, order},
                   {expected.data() + f * kFrameBytes, kWidth, kHeight, stride, order});
    }
    const RunResult result = runCli({"--mode", "cmy", "--period", "2", "--thickness", "1", "--raw", "7x5",
                                     "--pixel-format", name, (dir / "in.rgb").string(), (dir / "out.rgb").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(dir / "out.rgb"), expected);
  }

  // 2 x 105 + 10 = 220 bytes: two whole frames and the first 10 bytes of a third. The message
  // counts frames from 1, hence "frame 3".
  writeFile(dir / "cut.rgb", Bytes(frames.begin(), frames.begin() + 2 * kFrameBytes + 10));
  writeFile(dir / "out.rgb", Bytes{'o', 'l', 'd'});
  const RunResult cut = runCli({"--raw", "7x5", (dir / "cut.rgb").string(), (dir / "out.rgb").string()});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "strivane-cli: " + (dir / "cut.rgb").string() +
                         ": frame 3 is cut short: the input ends after 10 of its 105 bytes\n");
  // The old content must survive although two good frames came before the cut, so finished frames
  // may not reach the named output until the whole input has been read successfully.
  EXPECT_EQ(readFile(dir / "out.rgb"), (Bytes{'o', 'l', 'd'}));
}

}  // namespace
}  // namespace strivane::clitest

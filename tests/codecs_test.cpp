// The codec module: every format, colour type, bit depth, orientation and
// alpha case read from fixtures the libraries themselves write, pixels
// checked exactly against values worked out here in floating point; JPEG
// against libjpeg-turbo's own decoding; writers by reading back; and every
// kind of bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <zlib.h>

#include "codecs/codecs.h"
#include "codecs/internal.h"
#include "errors/errors.h"
#include "bmp/bmp.h"
#include "tests/codecs_fixtures.h"
#include "tests/test_files.h"

namespace strivane::codecs {
namespace {

using fixtures::Bytes;
using fixtures::Samples;

// The three channels differ, so a mix-up of red and blue in compositing shows in any pixel that is
// not opaque.
constexpr Colour kBackground = makeColour(10, 200, 77);

// ---------------------------------------------------------------------------
// The expected colours, worked out in floating point (exact here: every
// value is far below 2^53).

std::uint8_t nearest(double v) { return static_cast<std::uint8_t>(std::floor(v + 0.5)); }

// A channel of `bits` bits as 8 bits: exact scaling for low depths, the
// rounded reduction for 16.
double toUnit(std::uint32_t v, int bits) { return static_cast<double>(v) / ((1u << bits) - 1); }

// Straight alpha over the background; all values as fractions of 1.
std::uint8_t over(double c, double a, std::uint8_t background) {
  // For example 100 at alpha 128 over 200 is (100 * 128 + 200 * 127) / 255 = 149.8, which gives
  // 150. Rounding happens once, at the end, so the codecs' integer arithmetic is held to the
  // nearest level of the exact result.
  return nearest((c * a + background / 255.0 * (1 - a)) * 255);
}

// A plain colour that the tests can compare and print, apart from how Colour packs its channels.
struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The channels are widened to int because a std::uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
}

Rgb backgroundRgb() { return {redOf(kBackground), greenOf(kBackground), blueOf(kBackground)}; }

// A colour of fractions with alpha `a` over the background.
Rgb composite(double r, double g, double b, double a) {
  // Works on fractions of 1, so samples of any depth can be checked by the same rule once toUnit()
  // has scaled them.
  const Rgb bg = backgroundRgb();
  return {over(r, a, bg.r), over(g, a, bg.g), over(b, a, bg.b)};
}

// Reads through Picture::pixel(), so a comparison does not depend on how the picture lays out its
// rows.
Rgb pixelOf(const Picture& picture, int x, int y) {
  const Colour c = picture.pixel(x, y);
  return {redOf(c), greenOf(c), blueOf(c)};
}

// Compares a decoded picture with the expected colour of each pixel.
template <typename Expected>
void expectPixels(const Picture& picture, int width, int height, Expected expected) {
  // A wrong size returns from this function before any pixel outside the picture is asked for. The
  // calling test goes on, as a fatal assertion leaves only the function it stands in.
  ASSERT_EQ(picture.width(), width);
  ASSERT_EQ(picture.height(), height);
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb want = expected(x, y);
      const Rgb got = pixelOf(picture, x, y);
      // Each wrong pixel is counted but only the first three are printed, so a decoder that is
      // wrong throughout does not flood the log. The count itself is reported below.
      if (got != want && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << " != " << want;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// An ECodecError is not caught here and so fails the test that expected the file to decode.
DecodedPicture decode(const Bytes& file, const std::string& name = "test-file") {
  return readPicture(file, kBackground, name);
}

// The error a file gives when it is opened and every row read.
std::optional<ECodecError> codecErrorOf(const Bytes& file) {
  // Opening is not enough to find each error, since a file cut in its data may have a good header.
  // All rows are therefore read. Other exception types pass through and fail the test, and a file
  // that reads to its end gives nullopt.
  try {
    MemorySource source(file, "bad-file");
    auto rows = openRowSource(source, kBackground);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rows->width()) * kBytesPerPixel);
    while (rows->rowsRead() < rows->height()) rows->readRow(row.data());
  } catch (const ECodecError& error) {
    return error;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The rules themselves.

TEST(CodecPixels, ReductionAndCompositingRoundToNearest) {
  struct Case {
    const char* what;
    std::uint8_t got;
    std::uint8_t want;
  };
  // The numbers in brackets are the exact results before rounding, many chosen just beside a half.
  // Reduction divides by 257: 128 / 257 = 0.498 gives 0 and 129 / 257 = 0.502 gives 1.
  // Premultiplied colour is added without being scaled by alpha: 100 + 200 * 127 / 255 = 199.6.
  // With 200 at alpha 100 over 255 the sum is 355, which has to stop at 255 and not wrap.
  const Case cases[] = {
      {"reduce 0", detail::reduce16(0), 0},
      {"reduce 65535", detail::reduce16(65535), 255},
      {"reduce 128 (0.498)", detail::reduce16(128), 0},
      {"reduce 129 (0.502)", detail::reduce16(129), 1},
      {"reduce 32767 (127.498)", detail::reduce16(32767), 127},
      {"reduce 32768 (127.502)", detail::reduce16(32768), 128},
      {"reduce 257 x 200", detail::reduce16(257 * 200), 200},
      {"8-bit transparent", compositeOver(200, 0, 10), 10},
      {"8-bit opaque", compositeOver(200, 255, 10), 200},
      {"8-bit half (149.8)", compositeOver(100, 128, 200), 150},
      {"8-bit 255 at 128 over 0", compositeOver(255, 128, 0), 128},
      {"16-bit transparent", detail::composite16(65535, 0, 77), 77},
      {"16-bit opaque", detail::composite16(32768, 65535, 77), 128},
      {"16-bit half (127.502)", detail::composite16(65535, 32768, 0), 128},
      {"16-bit just under half (127.498)", detail::composite16(65535, 32767, 0), 127},
      {"premultiplied 8 (199.6)", detail::compositePremultiplied8(100, 128, 200), 200},
      {"premultiplied 8 colour above alpha", detail::compositePremultiplied8(200, 100, 255), 255},
      {"premultiplied 16 transparent", detail::compositePremultiplied16(0, 0, 33), 33},
      {"premultiplied 16 opaque", detail::compositePremultiplied16(129, 65535, 33), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Widened to int so that a failure prints numbers and not characters.
    EXPECT_EQ(int{c.got}, int{c.want});
  }
}

// Compares the integer code with floating point: all 65536 inputs for the reduction; for
// compositing each alpha with every fifth colour, 0 to 255, over one background. ASSERT stops at
// the first mismatch and names the input.
TEST(CodecPixels, EveryValueMatchesTheExactQuotient) {
  for (std::uint32_t v = 0; v <= 65535; ++v) {
    ASSERT_EQ(detail::reduce16(static_cast<std::uint16_t>(v)), nearest(v * 255.0 / 65535)) << v;
  }
  for (std::uint32_t c = 0; c < 256; c += 5) {
    for (std::uint32_t a = 0; a < 256; ++a) {
      ASSERT_EQ(compositeOver(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a), 77),
                over(c / 255.0, a / 255.0, 77))
          << c << " " << a;
    }
  }
}

// ---------------------------------------------------------------------------
// Detection and sources.

TEST(CodecDetect, FirstBytesDecideNeverTheName) {
  // Each head is only as long as the case needs, so the table also shows that detection copes with
  // fewer bytes than a signature: four bytes of PNG's eight, or none, give no format.
  struct Case {
    Bytes head;
    std::optional<ImageFormat> want;
  };
  // TIFF is known by its byte-order mark with 42 in that order, or with 43, the number of BigTIFF.
  // RIFF alone is not enough for WebP: the four bytes after the length must say so, and a WAVE
  // file is refused.
  const Case cases[] = {
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, ImageFormat::Png},
      {{0xFF, 0xD8, 0xFF, 0xE0}, ImageFormat::Jpeg},
      {{'I', 'I', 42, 0}, ImageFormat::Tiff},
      {{'M', 'M', 0, 42}, ImageFormat::Tiff},
      {{'I', 'I', 43, 0}, ImageFormat::Tiff},
      {{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'}, ImageFormat::WebP},
      {{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'}, std::nullopt},
      {{'B', 'M', 0, 0}, ImageFormat::Bmp},
      {{0x89, 'P', 'N', 'G'}, std::nullopt},
      {{}, std::nullopt},
      {{'8', 'B', 'P', 'S', 0, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.head));
    EXPECT_EQ(detectFormat(c.head), c.want);
  }

  // A JPEG file named .png is read as the JPEG it is.
  const test::ScratchDirectory dir;
  const std::string path = dir / "named.png";
  test::writeFile(path, fixtures::writeJpeg(fixtures::randomSamples(8, 8, 3, 8, 1), {}));
  EXPECT_EQ(readPictureFile(path, kBackground).format, ImageFormat::Jpeg);
}

TEST(CodecNames, ExtensionsAndFormatNames) {
  // Case does not matter and only the last dot of the last path component counts. A dot in a
  // directory name gives no extension, a leading dot makes a hidden file's name, and a dot at the
  // end has nothing after it.
  const std::pair<std::string_view, std::optional<ImageFormat>> extensions[] = {
      {"a.bmp", ImageFormat::Bmp},   {"dir.png/a.PNG", ImageFormat::Png}, {"a.JpEg", ImageFormat::Jpeg},
      {"a.jpg", ImageFormat::Jpeg},  {"a.b.tif", ImageFormat::Tiff},      {"a.TIFF", ImageFormat::Tiff},
      {"a.webp", ImageFormat::WebP}, {"a.psd", std::nullopt},             {"a", std::nullopt},
      {".png", std::nullopt},        {"dir.png/a", std::nullopt},         {"a.", std::nullopt},
  };
  for (const auto& [path, want] : extensions) {
    SCOPED_TRACE(path);
    EXPECT_EQ(formatOfExtension(path), want);
  }
  // The two tables have to agree: the extension given for a format must lead back to that format.
  for (const ImageFormat format :
       {ImageFormat::Bmp, ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::WebP}) {
    EXPECT_EQ(formatOfExtension("x" + std::string(extensionOf(format))), format);
  }
  // For writing, a name without an extension means BMP, which covers devices and hidden files. An
  // extension that is present but unknown gives nothing, so the two cases must stay apart.
  const std::pair<std::string_view, std::optional<ImageFormat>> written[] = {
      {"a.png", ImageFormat::Png}, {"a", ImageFormat::Bmp},      {"/dev/stdout", ImageFormat::Bmp},
      {".hidden", ImageFormat::Bmp}, {"a.psd", std::nullopt}, {"d.png/a", ImageFormat::Bmp},
  };
  for (const auto& [path, want] : written) {
    SCOPED_TRACE(path);
    EXPECT_EQ(formatToWrite(path), want);
  }
  // Here a bare format name is looked up, not a path, again in any case; an empty name is no
  // format.
  EXPECT_EQ(formatNamed("JPEG"), ImageFormat::Jpeg);
  EXPECT_EQ(formatNamed("psd"), std::nullopt);
  EXPECT_EQ(formatNamed(""), std::nullopt);
}

TEST(CodecDetect, UnknownAndEmptyFilesAreOneLineErrors) {
  // No bytes at all and bytes of a foreign format have to fail alike.
  for (const Bytes& file : {Bytes{}, Bytes{'8', 'B', 'P', 'S', 0, 1, 2, 3}}) {
    const auto error = codecErrorOf(file);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->failure(), CodecFailure::Unknown);
    EXPECT_EQ(std::string(error->what()).find('\n'), std::string::npos);
    // rfind() with position 0 matches only at the start, so this asks whether the message begins
    // with the name and the cause.
    EXPECT_EQ(std::string(error->what()).rfind("bad-file: unknown format: ", 0), 0u) << error->what();
  }
}

TEST(CodecError, NameAndCauseStayOnOneLine) {
  // A line break inside the name becomes a question mark, and the one that ends the cause is
  // dropped, so the message can be printed as a single line.
  const ECodecError error("a\nb.png", ImageFormat::Png, CodecFailure::Corrupt, "bad CRC\n");
  EXPECT_STREQ(error.what(), "a?b.png: PNG: bad CRC");
}

// The bytes of `file` written into a pipe by another thread.
class Pipe {
 public:
  // `file` is captured by reference and read by the thread, so it must outlive the Pipe.
  explicit Pipe(const Bytes& file) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    // A pipe holds a limited number of bytes, so writing a large file from the reading thread
    // would block before reading began. Closing the write end afterwards is what gives the reader
    // its end of file.
    writer_ = std::thread([fd = fds[1], &file] {
      test::writeAll(fd, file);
      ::close(fd);
    });
  }
  ~Pipe() {
    ::close(read_);
    // The read end is closed before the join; joining first could wait for ever on a writer
    // blocked on a full pipe.
    writer_.join();
  }
  int fd() const { return read_; }

 private:
  int read_ = -1;
  std::thread writer_;
};

TEST(CodecSources, PipesAndFilesReadAlike) {
  const Samples rgb = fixtures::randomSamples(40, 30, 3, 8, 7);
  // The four formats read through a library, each at its recipe's defaults.
  const Bytes files[] = {
      fixtures::writePng(rgb, {}),
      fixtures::writeTiff(rgb, {}),
      fixtures::writeWebP(fixtures::randomSamples(40, 30, 4, 8, 7), {}),
      fixtures::writeJpeg(rgb, {}),
  };
  for (const Bytes& file : files) {
    const DecodedPicture fromMemory = decode(file);
    Pipe pipe(file);
    FileDescriptorSource source(pipe.fd(), "standard input");
    // A pipe has no size to report, so this confirms that the readers work without knowing the
    // length in advance.
    EXPECT_FALSE(source.size());
    const DecodedPicture fromPipe = readPicture(source, kBackground);
    SCOPED_TRACE(formatName(fromMemory.format));
    ASSERT_EQ(fromPipe.picture.width(), 40);
    // The rows are compared as raw bytes. The picture decoded from memory is the measure, so only
    // a difference between the two sources can fail here.
    EXPECT_TRUE(std::equal(fromPipe.picture.pixelRows().begin(), fromPipe.picture.pixelRows().end(),
                           fromMemory.picture.pixelRows().begin()));
  }
}

// ---------------------------------------------------------------------------
// PNG: every colour type and depth, with tRNS, interlaced or not.

struct PngCase {
  // `trns` asks for transparency by a tRNS chunk, which is a list of alphas for a palette file and
  // one transparent colour for grey and RGB.
  const char* name;
  int colourType;
  int bits;
  bool interlaced;
  bool trns;
};

TEST(CodecPng, EveryColourTypeAndDepth) {
  // Interlaced cases are spread over grey, grey with alpha, palette, RGB and RGBA, so the
  // deinterlacing is met with one to four samples a pixel and with packed ones.
  const PngCase cases[] = {
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false},
      {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false, false},
      {"grey 4 tRNS", PNG_COLOR_TYPE_GRAY, 4, false, true},
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, false},
      {"grey 8 tRNS interlaced", PNG_COLOR_TYPE_GRAY, 8, true, true},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, false},
      {"grey 16 tRNS", PNG_COLOR_TYPE_GRAY, 16, false, true},
      {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
      {"grey+alpha 16 interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false},
      {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
      {"palette 2 tRNS", PNG_COLOR_TYPE_PALETTE, 2, false, true},
      {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, true, false},
      {"palette 8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, false, true},
      {"RGB 8", PNG_COLOR_TYPE_RGB, 8, false, false},
      {"RGB 8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, false},
      {"RGB 8 tRNS", PNG_COLOR_TYPE_RGB, 8, false, true},
      {"RGB 16", PNG_COLOR_TYPE_RGB, 16, false, false},
      {"RGB 16 tRNS", PNG_COLOR_TYPE_RGB, 16, false, true},
      {"RGBA 8", PNG_COLOR_TYPE_RGBA, 8, false, false},
      {"RGBA 8 interlaced", PNG_COLOR_TYPE_RGBA, 8, true, false},
      {"RGBA 16", PNG_COLOR_TYPE_RGBA, 16, false, false},
  };
  constexpr int kWidth = 13;  // not a multiple of any packing or pass
  constexpr int kHeight = 11;
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool palette = c.colourType == PNG_COLOR_TYPE_PALETTE;
    // A palette file stores one index a pixel, so it has a single channel like grey.
    const int channels = c.colourType == PNG_COLOR_TYPE_GRAY || palette ? 1
                         : c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA    ? 2
                         : c.colourType == PNG_COLOR_TYPE_RGB           ? 3
                                                                        : 4;
    Samples samples = fixtures::randomSamples(kWidth, kHeight, channels, c.bits, 99);
    fixtures::PngRecipe recipe;
    recipe.colourType = c.colourType;
    recipe.bitDepth = c.bits;
    recipe.interlaced = c.interlaced;
    // The palette is filled to 2^bits entries, so each random index has a colour: 16 of them at 4
    // bits.
    const int entries = 1 << c.bits;
    if (palette) {
      const Samples colours = fixtures::randomSamples(entries, 1, 3, 8, 5);
      recipe.palette.assign(colours.values.begin(), colours.values.end());
      if (c.trns) {
        // At 2 bits this makes 3 alphas for 4 entries, which tests that an index beyond the list
        // reads as opaque.
        const Samples alpha = fixtures::randomSamples(entries - 1, 1, 1, 8, 6);  // the last entry opaque
        recipe.paletteAlpha.assign(alpha.values.begin(), alpha.values.end());
      }
    } else if (c.trns && channels == 1) {
      // The transparent value is taken from a pixel of the picture, so at least that pixel matches
      // it.
      recipe.transparentGrey = static_cast<std::uint16_t>(samples.at(2, 3, 0));
    } else if (c.trns) {
      recipe.transparentRgb = {static_cast<std::uint16_t>(samples.at(2, 3, 0)),
                             static_cast<std::uint16_t>(samples.at(2, 3, 1)),
                             static_cast<std::uint16_t>(samples.at(2, 3, 2))};
    }
    const Bytes file = fixtures::writePng(samples, recipe);
    MemorySource source(file, "fixture.png");
    // The rows of an interlaced picture are complete only after the last pass, so such a file has
    // to be decoded whole and cannot stream.
    EXPECT_EQ(openRowSource(source, kBackground)->streams(), !c.interlaced);
    const DecodedPicture decoded = decode(file);
    EXPECT_EQ(decoded.format, ImageFormat::Png);
    // Works out each pixel from the samples given to the encoder, so the decoder is checked
    // without another decoder in between.
    expectPixels(decoded.picture, kWidth, kHeight, [&](int x, int y) {
      if (palette) {
        const std::uint32_t i = samples.at(x, y, 0);
        const double a = i < recipe.paletteAlpha.size() ? recipe.paletteAlpha[i] / 255.0 : 1.0;
        return composite(recipe.palette[i * 3] / 255.0, recipe.palette[i * 3 + 1] / 255.0,
                         recipe.palette[i * 3 + 2] / 255.0, a);
      }
      const bool grey = channels <= 2;
      // Grey uses its one value for all three channels. Samples keep the file's depth until here:
      // a 2-bit 3 becomes 3 / 3 = 1 and a 16-bit 65535 becomes 1 as well.
      const double r = toUnit(samples.at(x, y, 0), c.bits);
      const double g = grey ? r : toUnit(samples.at(x, y, 1), c.bits);
      const double b = grey ? r : toUnit(samples.at(x, y, 2), c.bits);
      double a = channels == 2 || channels == 4 ? toUnit(samples.at(x, y, channels - 1), c.bits) : 1.0;
      // The match is on the raw sample, before any scaling. At 16 bits a value that differs only
      // in its low byte stays opaque, though both may reduce to the same 8-bit level.
      if (recipe.transparentGrey && samples.at(x, y, 0) == *recipe.transparentGrey) a = 0;
      if (recipe.transparentRgb && samples.at(x, y, 0) == (*recipe.transparentRgb)[0] &&
          samples.at(x, y, 1) == (*recipe.transparentRgb)[1] && samples.at(x, y, 2) == (*recipe.transparentRgb)[2]) {
        a = 0;
      }
      return composite(r, g, b, a);
    });
  }
}

TEST(CodecPng, IccProfileIsHandedOver) {
  fixtures::PngRecipe recipe;
  // The profile must come back byte for byte; it is neither applied nor rewritten on the way.
  recipe.icc = fixtures::iccProfile();
  const DecodedPicture decoded = decode(fixtures::writePng(fixtures::randomSamples(4, 4, 3, 8, 1), recipe));
  EXPECT_EQ(decoded.iccProfile, recipe.icc);
}

// ---------------------------------------------------------------------------
// JPEG: compared with what libjpeg-turbo itself decodes.

TEST(CodecJpeg, DecodesAsLibjpegDoes) {
  struct Case {
    const char* name;
    int channels;
    bool progressive;
    bool ycck;
  };
  // Covers one, three and four components, each both as a baseline and as a progressive file; the
  // second four-component file is stored as YCCK.
  const Case cases[] = {
      {"grey baseline", 1, false, false},  {"grey progressive", 1, true, false},
      {"YCbCr baseline", 3, false, false}, {"YCbCr progressive", 3, true, false},
      {"CMYK baseline", 4, false, false},  {"YCCK progressive", 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 37 x 21 is no multiple of 8 or 16, so the last blocks on the right and at the bottom are
    // only partly used.
    const Samples samples = fixtures::randomSamples(37, 21, c.channels, 8, 3);
    fixtures::JpegRecipe recipe;
    recipe.progressive = c.progressive;
    recipe.ycck = c.ycck;
    const Bytes file = fixtures::writeJpeg(samples, recipe);
    MemorySource source(file, "fixture.jpg");
    // A progressive file refines the whole picture scan by scan, so no row is final until the last
    // scan and streaming is not possible.
    EXPECT_EQ(openRowSource(source, kBackground)->streams(), !c.progressive);
    // JPEG loses detail, so the expected pixels are libjpeg's own decoding and not the random
    // samples.
    const Samples reference = fixtures::decodeJpegWithLibjpeg(file, c.channels == 4);
    const DecodedPicture decoded = decode(file);
    expectPixels(decoded.picture, 37, 21, [&](int x, int y) -> Rgb {
      if (c.channels != 4) {
        // The reference holds blue, green, red in that order, hence the indices 2, 1, 0.
        return {static_cast<std::uint8_t>(reference.at(x, y, 2)), static_cast<std::uint8_t>(reference.at(x, y, 1)),
                static_cast<std::uint8_t>(reference.at(x, y, 0))};
      }
      // libjpeg writes an Adobe marker, so the inks are stored inverted.
      const double k = reference.at(x, y, 3) / 255.0;
      // An inverted ink of 255 means no ink, so red is simply C * K / 255. Stored values of 200
      // and 128 give 100.4, which rounds to 100.
      return {nearest(reference.at(x, y, 0) * k), nearest(reference.at(x, y, 1) * k), nearest(reference.at(x, y, 2) * k)};
    });
  }
}

TEST(CodecJpeg, IccProfileIsHandedOver) {
  fixtures::JpegRecipe recipe;
  // One marker holds at most 65519 bytes of a profile, so this one is split in two and the reader
  // has to join the parts again.
  recipe.icc = Bytes(70000, 0x5A);  // more than one APP2 marker holds
  const DecodedPicture decoded = decode(fixtures::writeJpeg(fixtures::randomSamples(8, 8, 3, 8, 1), recipe));
  EXPECT_EQ(decoded.iccProfile, recipe.icc);
}

// ---------------------------------------------------------------------------
// Orientation: a 3 x 2 picture of distinct pixels, as each orientation
// shows it.

// Pixel p of the stored picture
//   0 1 2
//   3 4 5
// shown under each orientation, row after row.
struct OrientationCase {
  // `shown` lists, for each pixel of the upright picture from the top left, the index of the
  // stored pixel that belongs there. Orientations 5 to 8 exchange the sides, so they are 2 wide
  // and 3 high.
  int orientation;
  int width;
  int height;
  std::vector<int> shown;
};

const std::vector<OrientationCase>& orientationCases() {
  // In orientation 6, for example, the first shown row is 3, 0: the stored left column read from
  // the bottom up, a quarter turn clockwise.
  static const std::vector<OrientationCase> cases = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}},
      {4, 3, 2, {3, 4, 5, 0, 1, 2}}, {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}},
      {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {2, 5, 1, 4, 0, 3}},
  };
  return cases;
}

// Stored pixel p is grey-free: red 40 p + 10, green 255 - 30 p, blue 7 p.
Samples orientationSamples(int channels) {
  // For p up to 5 the values stay between 0 and 255: red reaches 210, green falls to 105 and blue
  // reaches 35. The six pixels are all different, so any wrong placement is seen.
  Samples s{3, 2, channels, {}};
  for (std::uint32_t p = 0; p < 6; ++p) {
    s.values.insert(s.values.end(), {40 * p + 10, 255 - 30 * p, 7 * p});
    // WebP fixtures take RGBA, and full alpha keeps the background out of the comparison.
    if (channels == 4) s.values.push_back(255);
  }
  return s;
}

Rgb storedColour(int p) {
  // Must stay the same formula as in orientationSamples(), which supplies the pixels that this
  // predicts.
  return {static_cast<std::uint8_t>(40 * p + 10), static_cast<std::uint8_t>(255 - 30 * p), static_cast<std::uint8_t>(7 * p)};
}

TEST(CodecOrientation, TiffAndWebPShowEachOrientation) {
  for (const OrientationCase& c : orientationCases()) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    fixtures::TiffRecipe tiff;
    tiff.orientation = c.orientation;
    fixtures::WebPRecipe webp;
    // Even orientations are written big-endian and odd ones little-endian, so both byte orders are
    // read without doubling the cases.
    webp.exif = fixtures::exifBlock(c.orientation, c.orientation % 2 == 0);
    for (const Bytes& file : {fixtures::writeTiff(orientationSamples(3), tiff), fixtures::writeWebP(orientationSamples(4), webp)}) {
      MemorySource source(file, "fixture");
      // Orientations 1 and 2 keep the rows in order, and 2 only mirrors each, so a TIFF can still
      // stream them; the others need rows from elsewhere in the picture. The first byte 'I' tells
      // the little-endian TIFF from the WebP file, which begins with 'R' and is not expected to
      // stream in any orientation.
      EXPECT_EQ(openRowSource(source, kBackground)->streams(), c.orientation <= 2 && file[0] == 'I');
      const DecodedPicture decoded = decode(file);
      SCOPED_TRACE(formatName(decoded.format));
      // Both fixtures are lossless at their defaults, so the colours can be compared exactly.
      expectPixels(decoded.picture, c.width, c.height,
                   [&](int x, int y) { return storedColour(c.shown[static_cast<std::size_t>(y * c.width + x)]); });
    }
  }
}

TEST(CodecOrientation, JpegExifTurnsTheDecodedPicture) {
  const Samples samples = fixtures::randomSamples(24, 16, 3, 8, 11);
  // JPEG changes the pixels, so the turned pictures are compared with the same samples decoded
  // without EXIF. The coded picture data is the same in both files; only the marker differs.
  const DecodedPicture plain = decode(fixtures::writeJpeg(samples, {}));
  for (const OrientationCase& c : orientationCases()) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    fixtures::JpegRecipe recipe;
    // The byte orders are the other way round from the test above: odd orientations are big-endian
    // here.
    recipe.exif = fixtures::exifBlock(c.orientation, c.orientation % 2 == 1);
    const Bytes file = fixtures::writeJpeg(samples, recipe);
    MemorySource source(file, "fixture.jpg");
    EXPECT_EQ(openRowSource(source, kBackground)->streams(), c.orientation <= 2);
    const DecodedPicture turned = decode(file);
    // The table describes a 3 x 2 picture, so a shown width of 2 marks the orientations that
    // exchange the sides.
    const bool swapped = c.width == 2;
    // Where shown pixel (x, y) comes from in the stored picture.
    expectPixels(turned.picture, swapped ? 16 : 24, swapped ? 24 : 16, [&](int x, int y) {
      const int w = 24;
      const int h = 16;
      int sx = 0, sy = 0;
      // In the last four cases the shown picture is 16 x 24, so y, up to 23, runs along the stored
      // width. In orientation 6 shown pixel (0, 0) comes from (0, 15), the stored bottom left
      // corner; in 8, the default branch, it comes from (23, 0), the top right.
      switch (c.orientation) {
        case 1: sx = x; sy = y; break;
        case 2: sx = w - 1 - x; sy = y; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sx = x; sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        default: sx = w - 1 - y; sy = x; break;
      }
      return pixelOf(plain.picture, sx, sy);
    });
  }
}

// Damaged or meaningless EXIF must never stop a picture from being read: the answer is then 1,
// which leaves it as stored.
TEST(CodecOrientation, ExifReaderFailsSoftly) {
  struct Case {
    const char* name;
    Bytes exif;
    int want;
  };
  // Removes the six bytes of "Exif\0\0", so the block starts at the byte-order mark.
  Bytes withoutPrefix = fixtures::exifBlock(6, true);
  withoutPrefix.erase(withoutPrefix.begin(), withoutPrefix.begin() + 6);
  Bytes cut = fixtures::exifBlock(6, false);
  // The block is 44 bytes and the orientation entry runs from byte 28 to 40. Cut at 36 it still
  // has its tag, type and count but no value.
  cut.resize(cut.size() - 8);  // ends inside the orientation entry
  Bytes badOffset = fixtures::exifBlock(6, false);
  // The offset is at bytes 10 to 13, after the prefix, the byte-order mark and the 42. In
  // little-endian order it becomes 0x00FFFFFF.
  badOffset[10] = 0xFF;  // the directory offset points far past the end
  badOffset[11] = 0xFF;
  badOffset[12] = 0xFF;
  // Valid orientations are 1 to 8, so 9 is the first value above them.
  Bytes outOfRange = fixtures::exifBlock(9, false);
  const Case cases[] = {
      {"little-endian", fixtures::exifBlock(8, false), 8},
      {"big-endian", fixtures::exifBlock(3, true), 3},
      {"no Exif prefix (WebP)", withoutPrefix, 6},
      {"cut short", cut, 1},
      {"offset past the end", badOffset, 1},
      {"value 9", outOfRange, 1},
      {"empty", {}, 1},
      {"no byte-order mark", Bytes(20, 'X'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::exifOrientation(c.exif), c.want);
  }
}

// ---------------------------------------------------------------------------
// TIFF: strips and tiles, every compression, 8 and 16 bits, grey, RGB and
// palette with and without alpha.

TEST(CodecTiff, EveryLayoutReadsExactly) {
  struct Case {
    const char* name;
    int photometric;
    int bits;
    int extraSample;
    int compression;
    bool tiled;
  };
  // Each photometric kind, both alpha kinds and the lossless compressions are paired with strips
  // and tiles, though not in every combination. The last case has an extra sample of unspecified
  // meaning, which must not be taken for alpha.
  const Case cases[] = {
      {"grey 1 none", PHOTOMETRIC_MINISBLACK, 1, -1, COMPRESSION_NONE, false},
      {"min-is-white 4 PackBits", PHOTOMETRIC_MINISWHITE, 4, -1, COMPRESSION_PACKBITS, false},
      {"grey 8 LZW", PHOTOMETRIC_MINISBLACK, 8, -1, COMPRESSION_LZW, false},
      {"grey 16 Deflate tiled", PHOTOMETRIC_MINISBLACK, 16, -1, COMPRESSION_ADOBE_DEFLATE, true},
      {"grey+alpha 8 tiled", PHOTOMETRIC_MINISBLACK, 8, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, true},
      {"grey+alpha 16 LZW", PHOTOMETRIC_MINISBLACK, 16, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, false},
      {"palette 4 PackBits", PHOTOMETRIC_PALETTE, 4, -1, COMPRESSION_PACKBITS, false},
      {"palette 8 Deflate tiled", PHOTOMETRIC_PALETTE, 8, -1, COMPRESSION_ADOBE_DEFLATE, true},
      {"palette+alpha 8", PHOTOMETRIC_PALETTE, 8, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, false},
      {"RGB 8 none", PHOTOMETRIC_RGB, 8, -1, COMPRESSION_NONE, false},
      {"RGB 8 LZW tiled", PHOTOMETRIC_RGB, 8, -1, COMPRESSION_LZW, true},
      {"RGB 16 Deflate", PHOTOMETRIC_RGB, 16, -1, COMPRESSION_ADOBE_DEFLATE, false},
      {"RGBA 8 PackBits", PHOTOMETRIC_RGB, 8, EXTRASAMPLE_UNASSALPHA, COMPRESSION_PACKBITS, false},
      {"RGBA 8 premultiplied", PHOTOMETRIC_RGB, 8, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE, false},
      {"RGBA 16 tiled", PHOTOMETRIC_RGB, 16, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, true},
      {"RGBA 16 premultiplied", PHOTOMETRIC_RGB, 16, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_ADOBE_DEFLATE, false},
      {"RGB + unspecified extra", PHOTOMETRIC_RGB, 8, EXTRASAMPLE_UNSPECIFIED, COMPRESSION_NONE, false},
  };
  constexpr int kWidth = 21;  // partial tiles of 16 at the right and bottom
  constexpr int kHeight = 19;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int colourChannels = c.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    // -1 stands for no extra sample; 0 is the unspecified kind and does add a channel.
    const int channels = colourChannels + (c.extraSample >= 0 ? 1 : 0);
    Samples samples = fixtures::randomSamples(kWidth, kHeight, channels, c.bits, 21);
    const bool premultiplied = c.extraSample == EXTRASAMPLE_ASSOCALPHA;
    if (premultiplied) {
      // Premultiplied colours never exceed their alpha.
      for (std::size_t i = 0; i < samples.values.size(); i += channels) {
        for (int k = 0; k < colourChannels; ++k) {
          samples.values[i + k] = std::min(samples.values[i + k], samples.values[i + colourChannels]);
        }
      }
    }
    fixtures::TiffRecipe recipe;
    recipe.photometric = c.photometric;
    recipe.bits = c.bits;
    recipe.extraSample = c.extraSample;
    recipe.compression = c.compression;
    recipe.tiled = c.tiled;
    if (c.photometric == PHOTOMETRIC_PALETTE) {
      // Three runs of 2^bits entries of 16 bits each: 48 values at 4 bits.
      const Samples map = fixtures::randomSamples(3 << c.bits, 1, 1, 16, 8);
      recipe.colourMap.assign(map.values.begin(), map.values.end());
    }
    const Bytes file = fixtures::writeTiff(samples, recipe);
    MemorySource source(file, "fixture.tif");
    // Files in strips are expected to stream, tiled ones are not: a row of tiles has to be decoded
    // before its first row of pixels is complete.
    EXPECT_EQ(openRowSource(source, kBackground)->streams(), !c.tiled);
    const DecodedPicture decoded = decode(file);
    const int entries = 1 << c.bits;
    expectPixels(decoded.picture, kWidth, kHeight, [&](int x, int y) {
      double rgb[3];
      if (c.photometric == PHOTOMETRIC_PALETTE) {
        const std::uint32_t i = samples.at(x, y, 0);
        // The map holds all reds, then all greens, then all blues. At 4 bits the green of index 5
        // is at 16 + 5 = 21.
        for (int k = 0; k < 3; ++k) rgb[k] = recipe.colourMap[static_cast<std::size_t>(k * entries) + i] / 65535.0;
      } else {
        // Grey files have one colour sample, which serves all three channels.
        for (int k = 0; k < 3; ++k) rgb[k] = toUnit(samples.at(x, y, colourChannels == 3 ? k : 0), c.bits);
        if (c.photometric == PHOTOMETRIC_MINISWHITE) {
          // Min-is-white stores 0 for white, so the scale is turned round: a 4-bit 15 is black.
          for (double& v : rgb) v = 1 - v;
        }
      }
      // An unspecified extra sample is left out here, so the expected colour is opaque whatever
      // that sample holds.
      const bool alpha = c.extraSample == EXTRASAMPLE_UNASSALPHA || premultiplied;
      const double a = alpha ? toUnit(samples.at(x, y, colourChannels), c.bits) : 1.0;
      if (premultiplied) {
        const Rgb bg = backgroundRgb();
        const std::uint8_t b[3] = {bg.r, bg.g, bg.b};
        std::uint8_t out[3];
        // The stored colour already contains its alpha, so only the background is scaled. Since no
        // colour was left above its alpha, the sum stays within 1.
        for (int k = 0; k < 3; ++k) out[k] = nearest((rgb[k] + b[k] / 255.0 * (1 - a)) * 255);
        return Rgb{out[0], out[1], out[2]};
      }
      // Palette colours are rounded here and once more after compositing. With alpha the two
      // roundings can end on another level than a single one would, so both are repeated as the
      // reader does them.
      if (c.photometric == PHOTOMETRIC_PALETTE) {
        // The map's 16-bit entries, each reduced to the nearest 8-bit level.
        for (double& v : rgb) v = nearest(v * 255) / 255.0;
      }
      return composite(rgb[0], rgb[1], rgb[2], a);
    });
  }
}

// CMYK inks turned into RGB as CMYK JPEG files are: R = (255 - C)(255 - K)
// / 255 rounded, 16-bit inks first reduced to the nearest 8-bit level.
TEST(CodecTiff, CmykInksBecomeRgb) {
  struct Case {
    const char* name;
    int bits;
    bool alpha;
    int compression;
    bool tiled;
  };
  const Case cases[] = {
      {"8 bits", 8, false, COMPRESSION_NONE, false},
      {"16 bits tiled", 16, false, COMPRESSION_LZW, true},
      {"8 bits with alpha", 8, true, COMPRESSION_ADOBE_DEFLATE, false},
  };
  constexpr int kWidth = 21;
  constexpr int kHeight = 19;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four inks, and alpha as a fifth sample after them.
    const int channels = c.alpha ? 5 : 4;
    const Samples samples = fixtures::randomSamples(kWidth, kHeight, channels, c.bits, 7);
    fixtures::TiffRecipe recipe;
    recipe.photometric = PHOTOMETRIC_SEPARATED;
    recipe.bits = c.bits;
    recipe.extraSample = c.alpha ? EXTRASAMPLE_UNASSALPHA : -1;
    recipe.compression = c.compression;
    recipe.tiled = c.tiled;
    const DecodedPicture decoded = decode(fixtures::writeTiff(samples, recipe));
    expectPixels(decoded.picture, kWidth, kHeight, [&](int x, int y) {
      // Gives 255 minus the ink, the light it lets through. A 16-bit ink is first reduced with
      // rounding: 32768 becomes (32768 * 255 + 32767) / 65535 = 128. The largest product still
      // fits in 32 bits.
      const auto ink = [&](int k) {
        const std::uint32_t v = samples.at(x, y, k);
        return 255u - (c.bits == 16 ? (v * 255 + 32767) / 65535 : v);
      };
      std::uint8_t rgb[3];
      // Adding 127 before the division by 255 rounds to nearest. An ink of 55 with black at 127
      // gives 200 * 128 = 25600, and (25600 + 127) / 255 = 100.
      for (int k = 0; k < 3; ++k) rgb[k] = static_cast<std::uint8_t>((ink(k) * ink(3) + 127) / 255);
      if (!c.alpha) return Rgb{rgb[0], rgb[1], rgb[2]};
      // The inks are turned into RGB and rounded before alpha is applied, so the expected value
      // follows the same order.
      return composite(rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, samples.at(x, y, 4) / 255.0);
    });
  }
}

// JPEG-compressed TIFF (scanners and cameras write it): the pixels libtiff's
// own reader gives, RGB and YCbCr with halved chroma, strips and tiles.
TEST(CodecTiff, JpegCompressedReadsAsLibtiffReadsIt) {
  struct Case {
    const char* name;
    int photometric;
    bool tiled;
  };
  const Case cases[] = {
      {"RGB", PHOTOMETRIC_RGB, false},
      {"YCbCr", PHOTOMETRIC_YCBCR, false},
      {"YCbCr tiled", PHOTOMETRIC_YCBCR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither 37 nor 35 is a multiple of 16, so the last tiles, strips and halved chroma blocks
    // are only partly filled.
    const Samples samples = fixtures::randomSamples(37, 35, 3, 8, 5);
    const Bytes file = fixtures::writeTiff(samples, {.photometric = c.photometric, .compression = COMPRESSION_JPEG, .tiled = c.tiled});
    // The compression is lossy, so libtiff's own reading of the same file is the measure.
    const Samples reference = fixtures::decodeTiffWithLibtiff(file);
    const DecodedPicture decoded = decode(file);
    expectPixels(decoded.picture, 37, 35, [&](int x, int y) {
      // This reference is in red, green, blue order, unlike the one from libjpeg.
      return Rgb{static_cast<std::uint8_t>(reference.at(x, y, 0)), static_cast<std::uint8_t>(reference.at(x, y, 1)),
                 static_cast<std::uint8_t>(reference.at(x, y, 2))};
    });
  }
}

Bytes truncated(Bytes file, double keep);

// A refusal says what is not supported in words; a file that fails says
// what stopped it, not an earlier complaint libtiff let pass.
TEST(CodecTiff, FailuresSayWhatInWords) {
  // A file that reads without error gives the text "no error", so a failed comparison shows
  // plainly what happened.
  const auto message = [](const Bytes& file) {
    const auto error = codecErrorOf(file);
    return error ? std::string(error->what()) : std::string("no error");
  };
  // The whole message is compared, as the compression has to be named in words and not by its
  // number.
  EXPECT_EQ(message(fixtures::writeTiff(fixtures::randomSamples(16, 8, 1, 1, 1),
                                        {.photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .compression = COMPRESSION_CCITTFAX4})),
            "bad-file: TIFF: CCITT Group 4 compression is not supported");
  EXPECT_EQ(message(fixtures::writeTiff(fixtures::randomSamples(4, 4, 3, 8, 1), {.photometric = PHOTOMETRIC_CIELAB})),
            "bad-file: TIFF: CIE L*a*b* colours are not supported");
  // An orientation of 9, which libtiff complains of and ignores, then the
  // only strip past the end of the file. libtiff writes neither: both are
  // set in the file.
  Bytes file = fixtures::writeTiff(fixtures::randomSamples(16, 4, 3, 8, 2), {});
  const auto patch = [&](const Bytes& entryStart, const Bytes& value) {
    // A directory entry is 12 bytes. Its first eight, tag, type and count, are enough to find it,
    // and the value follows at byte 8. The patterns are little-endian and so fit a file written on
    // such a machine.
    const auto entry = std::search(file.begin(), file.end(), entryStart.begin(), entryStart.end());
    ASSERT_NE(entry, file.end());
    std::copy(value.begin(), value.end(), entry + 8);
  };
  patch({0x12, 0x01, 3, 0, 1, 0, 0, 0}, {9, 0});                     // Orientation, SHORT, 1 value
  // The picture's 4 rows fit into one strip of 8, so the count is 1 and the offset stands in the
  // entry itself. It becomes 0x7FFFFFF0, far beyond the end of the file.
  patch({0x11, 0x01, 4, 0, 1, 0, 0, 0}, {0xF0, 0xFF, 0xFF, 0x7F});   // StripOffsets, LONG, 1 value
  const std::string text = message(file);
  // The orientation is complained of first but does not stop the reading, so it must not appear as
  // the cause.
  EXPECT_EQ(text.find("Orientation"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("bad-file: TIFF: ", 0), 0u) << text;
}

Picture stripePicture(int width, int height);

// The resolution goes from file to file in pixels per metre: PNG states it
// so, JPEG in whole dots per inch, TIFF per inch; a file that states none
// gives none.
TEST(CodecResolution, IsReadAsWrittenInEachFormatThatHoldsIt) {
  const Picture picture = stripePicture(8, 6);
  // 300 / 0.0254 is 11811.02 and 150 / 0.0254 is 5905.5, so both sides are whole dots per inch and
  // survive JPEG's rounding. They differ, so exchanged sides would show.
  const Resolution wanted{11811, 5906};  // 300 x 150 dots per inch
  for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff}) {
    SCOPED_TRACE(formatName(format));
    WriteOptions options;
    options.format = format;
    options.resolution = wanted;
    const Bytes statedFile = encodePicture(picture, options);
    MemorySource stated(statedFile, "stated");
    EXPECT_EQ(openRowSource(stated, kBackground)->resolution(), wanted);
    // The same options without a resolution: the writer must not put in a default that would then
    // be read as a real one.
    options.resolution = {};
    const Bytes unstatedFile = encodePicture(picture, options);
    MemorySource unstated(unstatedFile, "unstated");
    EXPECT_FALSE(openRowSource(unstated, kBackground)->resolution().known());
  }
  // A JPEG in dots per centimetre.
  fixtures::JpegRecipe recipe;
  const Bytes jpeg = fixtures::writeJpeg(fixtures::randomSamples(8, 8, 3, 8, 3), recipe);
  Bytes perCentimetre = jpeg;
  // The JFIF segment: "JFIF\0", version, unit, x density, y density.
  const Bytes jfif = {'J', 'F', 'I', 'F', 0};
  const auto at = std::search(perCentimetre.begin(), perCentimetre.end(), jfif.begin(), jfif.end());
  ASSERT_NE(at, perCentimetre.end());
  const Bytes density = {2, 0, 118, 0, 59};  // 118 x 59 dots per centimetre
  // Five bytes of "JFIF\0" and two of version come before the unit, hence + 7. Unit 2 is dots per
  // centimetre, and the densities are two bytes each, high byte first; 118 a centimetre is 11800 a
  // metre.
  std::copy(density.begin(), density.end(), at + 7);
  MemorySource source(perCentimetre, "cm.jpg");
  EXPECT_EQ(openRowSource(source, kBackground)->resolution(), (Resolution{11800, 5900}));
}

// A BMP states its resolution in pixels per metre in the info header; none
// there, or one that is not positive, states none.
TEST(CodecResolution, IsReadFromABmpInfoHeader) {
  struct Case {
    const char* name;
    std::int32_t x;
    std::int32_t y;
    Resolution want;
  };
  // Both sides must be positive. One good side beside a zero or negative one counts as no
  // resolution at all.
  const Case cases[] = {
      {"300 x 150 dots per inch", 11811, 5906, {11811, 5906}},
      {"none", 0, 0, {}},
      {"one side none", 11811, 0, {}},
      {"negative", -11811, 11811, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the header matters here, so the format is borrowed from a small picture and a blank one
    // is encoded with it.
    PictureFormat format = stripePicture(4, 3).format();
    format.xPelsPerMeter = c.x;
    format.yPelsPerMeter = c.y;
    const Bytes file = encodeBmp(Picture::blank(format));
    MemorySource source(file, "in.bmp");
    EXPECT_EQ(openRowSource(source, kBackground)->resolution(), c.want);
  }
}

// ---------------------------------------------------------------------------
// Metadata.

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

void expectSamePixels(const Picture& got, const Picture& want) {
  // Takes the size from `want`, so a picture of another size fails before its pixels are compared.
  expectPixels(got, want.width(), want.height(), [&](int x, int y) { return pixelOf(want, x, y); });
}

const Bytes kXmp = bytesOf("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>");

// An EXIF block as the write options take it: no "Exif\0\0" prefix.
Bytes plainExif(int orientation) {
  // Drops the six prefix bytes, so the result starts at the byte-order mark.
  const Bytes block = fixtures::exifBlock(orientation, false);
  return Bytes(block.begin() + 6, block.end());
}

// What each writer keeps of an EXIF block and an XMP packet, read back by
// the same format's reader: GIF keeps the packet only, BMP neither; TIFF
// keeps a block's texts and directories as its own entries, and this one
// has only a resolution unit and the orientation, which it states itself.
TEST(CodecMetadata, EachWriterKeepsWhatItsFormatHolds) {
  struct Case {
    ImageFormat format;
    bool keepsExif;
    bool keepsXmp;
  };
  // An entry says what must come back; where it says false, the reader must give an empty block
  // and not a damaged one. A new format needs a row here.
  const Case cases[] = {
      {ImageFormat::Png, true, true},   {ImageFormat::Jpeg, true, true}, {ImageFormat::WebP, true, true},
      {ImageFormat::Avif, true, true},  {ImageFormat::Jxl, true, true},  {ImageFormat::Tiff, false, true},
      {ImageFormat::Gif, false, true},  {ImageFormat::Bmp, false, false},
  };
  const Picture picture = stripePicture(8, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(formatName(c.format));
    WriteOptions options;
    options.format = c.format;
    // Orientation 1 leaves the picture as it is, so the block can be compared without any turning
    // in play.
    options.exif = plainExif(1);
    options.xmp = kXmp;
    const Bytes file = encodePicture(picture, options);
    MemorySource source(file, "metadata");
    const auto rows = openRowSource(source, kBackground);
    EXPECT_EQ(Bytes(rows->exif().begin(), rows->exif().end()), c.keepsExif ? options.exif : Bytes());
    EXPECT_EQ(Bytes(rows->xmp().begin(), rows->xmp().end()), c.keepsXmp ? kXmp : Bytes());
  }
}

// An iTXt chunk's data: keyword, compression flag and method, language
// tag, translated keyword, text.
Bytes iTxt(std::string_view keyword, std::uint8_t compressed, std::string_view text) {
  Bytes data = bytesOf(keyword);
  // The first zero ends the keyword; then come the compression flag and the method, where 0 is the
  // only one PNG defines.
  data.insert(data.end(), {0, compressed, 0});
  // The language tag and the translated keyword each end in a zero byte. The text after them has
  // none, as it runs to the end of the chunk.
  for (const std::string_view part : {std::string_view("en"), std::string_view("XMP")}) {
    data.insert(data.end(), part.begin(), part.end());
    data.push_back(0);
  }
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

// Which chunks of a PNG give its metadata: the first eXIf and the first
// uncompressed iTXt keyed for XMP before the picture's data, within the
// budget; the EXIF orientation is carried as stored, the picture not
// turned.
TEST(CodecMetadata, PngChunksBeforeThePictureGiveIt) {
  const Bytes png = fixtures::writePng(fixtures::randomSamples(3, 2, 3, 8, 5), {});
  // IHDR takes 25 bytes: 4 of length, 4 of type, 13 of data and 4 of CRC.
  const std::size_t afterHeader = 8 + 25;  // the signature and IHDR
  const auto find = [&](const char* type) {
    // The search finds the type name; the chunk starts four bytes earlier, at its length.
    const auto at = std::search(png.begin(), png.end(), type, type + 4);
    return static_cast<std::size_t>(at - png.begin()) - 4;
  };
  const std::string packet(kXmp.begin(), kXmp.end());
  const Bytes exif6 = plainExif(6);
  struct Case {
    const char* name;
    std::vector<Bytes> before;  // chunks after the header
    std::vector<Bytes> after;   // chunks after the picture's data
    std::uint64_t budget;
    Bytes exif;
    Bytes xmp;
  };
  const std::uint64_t plenty = ReadLimits::kDefaultMemoryBytes;
  // The budget case allows one byte less than both blocks need together. The EXIF block comes
  // first and is kept, the packet no longer fits and is left out, and the picture is still read.
  // In the case with two of each, the later chunks differ from the first, so the wrong choice
  // would be seen.
  const Case cases[] = {
      {"both", {fixtures::pngChunk("eXIf", exif6), fixtures::pngChunk("iTXt", iTxt("XML:com.adobe.xmp", 0, packet))}, {}, plenty,
       exif6, kXmp},
      {"the first of each",
       {fixtures::pngChunk("iTXt", iTxt("XML:com.adobe.xmp", 0, packet)), fixtures::pngChunk("eXIf", exif6),
        fixtures::pngChunk("iTXt", iTxt("XML:com.adobe.xmp", 0, "second")), fixtures::pngChunk("eXIf", plainExif(3))},
       {}, plenty, exif6, kXmp},
      {"another keyword", {fixtures::pngChunk("iTXt", iTxt("Comment", 0, packet))}, {}, plenty, {}, {}},
      {"a compressed packet", {fixtures::pngChunk("iTXt", iTxt("XML:com.adobe.xmp", 1, packet))}, {}, plenty, {}, {}},
      {"an iTXt cut inside its texts", {fixtures::pngChunk("iTXt", bytesOf("XML:com.adobe.xmp\0\0\0en"))}, {}, plenty, {}, {}},
      {"after the picture's data", {}, {fixtures::pngChunk("eXIf", exif6), fixtures::pngChunk("iTXt", iTxt("XML:com.adobe.xmp", 0, packet))},
       plenty, {}, {}},
      {"past the budget", {fixtures::pngChunk("eXIf", exif6), fixtures::pngChunk("iTXt", iTxt("XML:com.adobe.xmp", 0, packet))}, {},
       exif6.size() + kXmp.size() - 1, exif6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is put together as signature and IHDR, the early chunks, the rest of the PNG up to
    // IEND, the late chunks, and IEND. The PNG itself is not changed, so it serves all cases and
    // the comparison at the end.
    Bytes file(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(afterHeader));
    for (const Bytes& chunk : c.before) file.insert(file.end(), chunk.begin(), chunk.end());
    const std::size_t iend = find("IEND");
    file.insert(file.end(), png.begin() + static_cast<std::ptrdiff_t>(afterHeader),
                png.begin() + static_cast<std::ptrdiff_t>(iend));
    for (const Bytes& chunk : c.after) file.insert(file.end(), chunk.begin(), chunk.end());
    file.insert(file.end(), png.begin() + static_cast<std::ptrdiff_t>(iend), png.end());
    MemorySource source(file, "in.png");
    const auto rows = openRowSource(source, kBackground, {.memoryBytes = c.budget});
    EXPECT_EQ(Bytes(rows->exif().begin(), rows->exif().end()), c.exif);
    EXPECT_EQ(Bytes(rows->xmp().begin(), rows->xmp().end()), c.xmp);
    EXPECT_EQ(rows->width(), 3);
    // Even with an EXIF orientation of 6 the pixels must equal those of the plain PNG: a PNG's
    // orientation is passed on, not applied.
    expectSamePixels(readRemainingRows(*rows), decode(png).picture);
  }
}

// A GIF's XMP extension is read only when its trailer ends it as written;
// a packet with a zero byte, which the extension cannot carry, is not
// written.
TEST(CodecMetadata, GifXmpNeedsItsTrailer) {
  const Picture picture = stripePicture(8, 6);
  WriteOptions options;
  options.format = ImageFormat::Gif;
  options.xmp = kXmp;
  const Bytes file = encodePicture(picture, options);
  // The trailer counts down from 0xFF after a first byte of 1, so its first four bytes are enough
  // to find it.
  const Bytes trailerStart = {1, 0xFF, 0xFE, 0xFD};
  const auto trailer = std::search(file.begin(), file.end(), trailerStart.begin(), trailerStart.end());
  ASSERT_NE(trailer, file.end());
  Bytes broken = file;
  // Changes one bit 100 bytes into the trailer, beyond the part searched for, so a reader that
  // checks only the start of the trailer would fail here.
  broken[static_cast<std::size_t>(trailer - file.begin()) + 100] ^= 1;
  MemorySource source(broken, "broken.gif");
  const auto rows = openRowSource(source, kBackground);
  EXPECT_TRUE(rows->xmp().empty());
  // The damaged extension costs the packet only; the picture still reads as before.
  expectSamePixels(readRemainingRows(*rows), decode(file).picture);

  options.xmp = Bytes{'<', 'x', 0, '>'};
  const Bytes zero = encodePicture(picture, options);
  options.xmp = {};
  // Leaving the packet out must leave no trace: the file equals one written without any XMP.
  EXPECT_EQ(zero, encodePicture(picture, options));
}

TEST(CodecTiff, IccProfileIsHandedOver) {
  fixtures::TiffRecipe recipe;
  recipe.icc = fixtures::iccProfile();
  // TIFF has the profile as a tag of its own, and it must come back unchanged.
  EXPECT_EQ(decode(fixtures::writeTiff(fixtures::randomSamples(4, 4, 3, 8, 1), recipe)).iccProfile, recipe.icc);
}

// ---------------------------------------------------------------------------
// WebP.

TEST(CodecWebP, LosslessWithAndWithoutAlphaReadsExactly) {
  const Samples rgba = fixtures::randomSamples(17, 9, 4, 8, 4);
  // The samples are the same both times. Without alpha the fixture writer sets them all opaque, so
  // the fourth channel is ignored in the expected colour.
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "alpha" : "opaque");
    fixtures::WebPRecipe recipe;
    recipe.alpha = alpha;
    const DecodedPicture decoded = decode(fixtures::writeWebP(rgba, recipe));
    EXPECT_EQ(decoded.format, ImageFormat::WebP);
    expectPixels(decoded.picture, 17, 9, [&](int x, int y) {
      return composite(rgba.at(x, y, 0) / 255.0, rgba.at(x, y, 1) / 255.0, rgba.at(x, y, 2) / 255.0,
                       alpha ? rgba.at(x, y, 3) / 255.0 : 1.0);
    });
  }
}

TEST(CodecWebP, LossyReadsAsLibwebpDecodes) {
  // `alpha` stays false, so the file is opaque and compositing plays no part in the comparison.
  const Bytes file = fixtures::writeWebP(fixtures::randomSamples(33, 20, 4, 8, 4), {.lossless = false});
  const Samples reference = fixtures::decodeWebPWithLibwebp(file);
  expectPixels(decode(file).picture, 33, 20, [&](int x, int y) {
    // libwebp's reference is in blue, green, red order.
    return Rgb{static_cast<std::uint8_t>(reference.at(x, y, 2)), static_cast<std::uint8_t>(reference.at(x, y, 1)),
               static_cast<std::uint8_t>(reference.at(x, y, 0))};
  });
}

TEST(CodecWebP, LossyWithAlphaIsComposited) {
  Samples rgba = fixtures::randomSamples(16, 16, 4, 8, 4);
  // The array has 16 * 16 * 4 = 1024 values, so indices below 512 are the first 128 pixels, rows 0
  // to 7.
  for (std::size_t i = 3; i < rgba.values.size(); i += 4) rgba.values[i] = i < rgba.values.size() / 2 ? 0 : 255;
  const DecodedPicture decoded = decode(fixtures::writeWebP(rgba, {.lossless = false, .alpha = true}));
  // The transparent top half reads as the background.
  EXPECT_EQ(pixelOf(decoded.picture, 5, 2), backgroundRgb());
  // Row 12 lies in the opaque half. Lossy coding changes its colour, so the test asks only that
  // the background does not show.
  EXPECT_NE(pixelOf(decoded.picture, 5, 12), backgroundRgb());
}

TEST(CodecWebP, AnimationGivesItsFirstFrame) {
  // The alpha is random too, so the frame is composited. The second frame is opaque black, so
  // mixing it in or choosing it would fail at once.
  const Samples first = fixtures::randomSamples(12, 10, 4, 8, 9);
  const DecodedPicture decoded = decode(fixtures::writeAnimatedWebP(first));
  expectPixels(decoded.picture, 12, 10, [&](int x, int y) {
    return composite(first.at(x, y, 0) / 255.0, first.at(x, y, 1) / 255.0, first.at(x, y, 2) / 255.0,
                     first.at(x, y, 3) / 255.0);
  });
}

TEST(CodecWebP, IccProfileIsHandedOver) {
  // A profile moves the picture into an extended WebP container, so this also covers reading that
  // form.
  const Bytes icc = fixtures::iccProfile();
  EXPECT_EQ(decode(fixtures::writeWebP(fixtures::randomSamples(4, 4, 4, 8, 1), {.icc = icc})).iccProfile, icc);
}

// ---------------------------------------------------------------------------
// BMP keeps the BMP reader and writer.

TEST(CodecBmp, ReadAndWrittenByTheBmpCode) {
  // An 8-bit picture with only two table entries: a reader that widened it to true colour or
  // filled up the table would change its format.
  PictureFormat format;
  format.width = 5;
  format.height = 3;
  format.bitsPerPixel = 8;
  format.colourTable = {makeColour(1, 2, 3), makeColour(200, 100, 50)};
  Picture picture = Picture::blank(format);
  picture.fillRect(1, 1, 4, 2, makeColour(200, 100, 50));
  const Bytes file = encodeBmp(picture);
  const DecodedPicture decoded = decode(file);
  EXPECT_EQ(decoded.format, ImageFormat::Bmp);
  EXPECT_EQ(decoded.picture.format(), picture.format());
  // The strictest check: what was read and is written again gives the same file, byte for byte.
  EXPECT_EQ(encodePicture(decoded.picture, {.format = ImageFormat::Bmp}), file);
}

// ---------------------------------------------------------------------------
// Writing.

Picture stripePicture(int width, int height) {
  // Each pixel depends on its place, so exchanged rows, columns or channels show up. Tests at
  // other sizes reuse the same pattern.
  PictureFormat format;
  format.width = width;
  format.height = height;
  Picture picture = Picture::blank(format);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The rectangle ends before x + 1 and y + 1, so it is one pixel. The casts wrap modulo 256:
      // at x = 7, y = 0 red is 259 and becomes 3. That is harmless, as the picture is compared
      // only with itself.
      picture.fillRect(x, y, x + 1, y + 1,
                       makeColour(static_cast<std::uint8_t>(x * 37 + y), static_cast<std::uint8_t>(255 - x * 11),
                                  static_cast<std::uint8_t>(y * 23)));
    }
  }
  return picture;
}

TEST(CodecWrite, LosslessFormatsReadBackExactlyWithTheirProfile) {
  const Picture picture = stripePicture(29, 14);
  const Bytes icc = fixtures::iccProfile();
  struct Case {
    const char* name;
    WriteOptions options;
  };
  // WebP is given no quality, which makes it lossless. TIFF appears twice, so its default
  // compression and the uncompressed form are both read back.
  const Case cases[] = {
      {"PNG", {.format = ImageFormat::Png, .iccProfile = icc}},
      {"TIFF Deflate", {.format = ImageFormat::Tiff, .iccProfile = icc}},
      {"TIFF none", {.format = ImageFormat::Tiff, .tiffCompression = TiffCompression::None, .iccProfile = icc}},
      {"WebP lossless", {.format = ImageFormat::WebP, .iccProfile = icc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedPicture back = decode(encodePicture(picture, c.options));
    EXPECT_EQ(back.format, c.options.format);
    EXPECT_EQ(back.iccProfile, icc);
    expectPixels(back.picture, 29, 14, [&](int x, int y) { return pixelOf(picture, x, y); });
  }
}

// TIFF and BMP files are laid out with back references: to a sink with
// positioned writes they stream, to one without they are held. The same
// bytes either way.
TEST(CodecWrite, TiffAndBmpToAPipeAndToAFileAreTheSame) {
  // Several strips; BMP rows with filler, in several runs of positioned
  // writes, the last one short.
  const Picture picture = stripePicture(301, 700);
  // At three bytes a pixel a row is 903 bytes, which BMP fills up to 904. Rows are handed over
  // from the top one, each in a reused buffer, and finish() comes last, as the file is not
  // complete before it.
  const auto writeRows = [&](ByteSink& sink, ImageFormat format) {
    const std::unique_ptr<RowSink> rows = openRowSink(sink, picture.width(), picture.height(), {.format = format});
    Bytes row(static_cast<std::size_t>(picture.width()) * kBytesPerPixel);
    for (std::int32_t y = 0; y < picture.height(); ++y) {
      picture.readRowBgr(y, row.data());
      rows->writeRow(row.data());
    }
    rows->finish();
  };
  // Takes bytes only in order, as a pipe does, so the writers have to hold back what they would
  // otherwise patch later.
  class AppendOnly final : public ByteSink {
   public:
    const std::string& name() const override { return name_; }
    void write(std::span<const std::uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    std::string name_ = "pipe";
    Bytes bytes_;
  };
  for (const ImageFormat format : {ImageFormat::Tiff, ImageFormat::Bmp}) {
    SCOPED_TRACE(formatName(format));
    MemorySink memory;
    writeRows(memory, format);
    const test::ScratchDirectory dir;
    const std::string path = dir / "sink";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
      // The inner block ends the sink before its descriptor is closed. The assertion makes sure
      // that the path with positioned writes is the one being tested.
      FileDescriptorSink sink(fd, path);
      ASSERT_TRUE(sink.canWriteAt());
      writeRows(sink, format);
    }
    ::close(fd);
    EXPECT_EQ(test::readFile(path), memory.bytes());
    AppendOnly pipe;
    writeRows(pipe, format);
    EXPECT_EQ(pipe.bytes_, memory.bytes());
    // Three equal files could still be equally wrong, so one is decoded and compared with the
    // picture in every seventh column.
    const Picture back = readPicture(memory.bytes(), kBackground).picture;
    for (std::int32_t y = 0; y < picture.height(); ++y) {
      for (std::int32_t x = 0; x < picture.width(); x += 7) ASSERT_EQ(back.pixel(x, y), picture.pixel(x, y));
    }
  }
}

TEST(CodecWrite, JpegIsFullChromaAtTheGivenQuality) {
  const Picture picture = stripePicture(40, 24);
  const Bytes best = encodePicture(picture, {.format = ImageFormat::Jpeg, .quality = 100});
  const Bytes usual = encodePicture(picture, {.format = ImageFormat::Jpeg});
  const Bytes poor = encodePicture(picture, {.format = ImageFormat::Jpeg, .quality = 20});
  for (const Bytes* file : {&best, &usual, &poor}) {
    const fixtures::JpegFacts facts = fixtures::jpegFacts(*file);
    EXPECT_EQ(facts.components, 3);
    EXPECT_EQ(facts.hSampling, 1);
    // Sampling factors of 1 x 1 on the first component mean that the chroma is not reduced.
    EXPECT_EQ(facts.vSampling, 1);
  }
  // The file written without a quality must lie between those at 100 and 20, which bounds the
  // default without stating it.
  EXPECT_GT(best.size(), usual.size());
  EXPECT_GT(usual.size(), poor.size());
  // Close to the picture at quality 100; what is read is what libjpeg decodes.
  const Samples reference = fixtures::decodeJpegWithLibjpeg(best, false);
  const DecodedPicture back = decode(best);
  int far = 0;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 40; ++x) {
      const Rgb got = pixelOf(back.picture, x, y);
      // Blue must match libjpeg's decoding exactly, while red may differ from the source picture
      // by up to 8 levels, since even quality 100 rounds.
      EXPECT_EQ(got.b, reference.at(x, y, 0));
      far += std::abs(got.r - pixelOf(picture, x, y).r) > 8;
    }
  }
  EXPECT_EQ(far, 0);
  // The profile goes into APP2.
  const Bytes icc = fixtures::iccProfile();
  EXPECT_EQ(decode(encodePicture(picture, {.format = ImageFormat::Jpeg, .iccProfile = icc})).iccProfile, icc);
}

TEST(CodecWrite, LossyWebPFollowsTheQuality) {
  // Leaving the quality out is what selects lossless WebP; any quality given makes it lossy.
  const Picture picture = stripePicture(64, 48);
  const Bytes lossless = encodePicture(picture, {.format = ImageFormat::WebP});
  const Bytes good = encodePicture(picture, {.format = ImageFormat::WebP, .quality = 90});
  const Bytes poor = encodePicture(picture, {.format = ImageFormat::WebP, .quality = 5});
  EXPECT_GT(good.size(), poor.size());
  // Lossless reads back exactly, lossy does not.
  const auto rowsOf = [](const Bytes& file) {
    const DecodedPicture decoded = decode(file);
    return Bytes(decoded.picture.pixelRows().begin(), decoded.picture.pixelRows().end());
  };
  // Compared with the PNG's rows, which are lossless as well, so the two must agree byte for byte.
  EXPECT_EQ(rowsOf(lossless), rowsOf(encodePicture(picture, {.format = ImageFormat::Png})));
  EXPECT_NE(rowsOf(good), rowsOf(lossless));
}

TEST(CodecWrite, SizesAndOptionsTheFormatCannotTake) {
  MemorySink sink("out");
  struct Case {
    const char* name;
    ImageFormat format;
    std::int32_t width;
    std::int32_t height;
    CodecFailure failure;
  };
  // The sizes are one above each format's limit, or zero on one side. These are the codec's own
  // refusals and so carry an ECodecError with the sink's name in front.
  const Case cases[] = {
      {"WebP too wide", ImageFormat::WebP, kMaxWebPSide + 1, 1, CodecFailure::TooLarge},
      {"JPEG too high", ImageFormat::Jpeg, 1, kMaxJpegSide + 1, CodecFailure::TooLarge},
      {"PNG empty", ImageFormat::Png, 0, 5, CodecFailure::Unsupported},
      {"TIFF empty", ImageFormat::Tiff, 5, 0, CodecFailure::Unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The error must come from opening, before any row is handed over.
      openRowSink(sink, c.width, c.height, {.format = c.format});
      ADD_FAILURE() << "no error";
    } catch (const ECodecError& error) {
      EXPECT_EQ(error.failure(), c.failure);
      EXPECT_EQ(std::string(error.what()).rfind("out: ", 0), 0u) << error.what();
    }
  }
  // The limit itself is allowed, so the check must not be off by one.
  EXPECT_NO_THROW(openRowSink(sink, kMaxWebPSide, 1, {.format = ImageFormat::WebP}));
  // A quality outside 1 to 100 and a negative size are mistakes of the caller and give
  // std::invalid_argument, not a codec error. A size of zero, above, is a codec failure instead.
  EXPECT_THROW(openRowSink(sink, 4, 4, {.format = ImageFormat::Jpeg, .quality = 0}), std::invalid_argument);
  EXPECT_THROW(openRowSink(sink, 4, 4, {.format = ImageFormat::Jpeg, .quality = 101}), std::invalid_argument);
  EXPECT_THROW(openRowSink(sink, -1, 4, {.format = ImageFormat::Png}), std::invalid_argument);
}

// A sink that fails once it has taken `limit` bytes, as a full disk does.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(std::size_t limit) : limit_(limit) {}
  const std::string& name() const override { return name_; }
  void write(std::span<const std::uint8_t> bytes) override {
    // Bytes are counted before the check, so with a limit of 10 a total of 10 passes and an
    // eleventh byte throws. Nothing is stored.
    taken_ += bytes.size();
    if (taken_ > limit_) throw EWriteError();
  }

 private:
  std::string name_ = "full-disk";
  std::size_t limit_;
  std::size_t taken_ = 0;
};

TEST(CodecWrite, ASinkFailureComesThroughAsItsOwnError) {
  const Picture picture = stripePicture(300, 300);
  for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::WebP}) {
    SCOPED_TRACE(formatName(format));
    // A limit of 0 fails the first write that carries a byte; 10 lets a short first write through
    // and fails after it.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{10}}) {
      FailingSink sink(limit);
      // The sink's exception has to come out with its own type, though the write is asked for from
      // inside a library: the cause is the disk, not the picture.
      EXPECT_THROW(writePicture(picture, sink, {.format = format}), EWriteError);
    }
  }
}

// ---------------------------------------------------------------------------
// Bad input: one line naming the file, the format and the cause; no crash.

Bytes truncated(Bytes file, double keep) {
  // `keep` is the fraction of the file that stays, rounded down to whole bytes.
  file.resize(static_cast<std::size_t>(static_cast<double>(file.size()) * keep));
  return file;
}

Bytes corrupted(Bytes file, std::size_t from, std::uint8_t value) {
  // Overwrites at most 16 bytes and stops at the end of the file, so the length does not change
  // and the failure is not a truncation.
  for (std::size_t i = from; i < file.size() && i < from + 16; ++i) file[i] = value;
  return file;
}

// A PNG of `width` x `height` whose IHDR says so (with a correct CRC) and
// which holds no image data.
Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  Bytes file = fixtures::writePng(fixtures::randomSamples(1, 1, 3, 8, 1), {});
  for (int i = 0; i < 4; ++i) {
    // Eight bytes of signature, four of length and four of type come before the width at 16; the
    // height follows at 20, both high byte first.
    file[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    file[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  // The CRC covers the type and the 13 bytes of data, 17 from byte 12, and is stored at 29. It has
  // to be right, or the file would be refused as corrupt before its size was looked at.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, file.data() + 12, 17));
  for (int i = 0; i < 4; ++i) file[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return file;
}

// A JPEG whose SOF says `width` x `height`.
Bytes jpegWithSize(std::uint16_t width, std::uint16_t height, bool progressive) {
  Bytes file = fixtures::writeJpeg(fixtures::randomSamples(8, 8, 3, 8, 1), {.progressive = progressive});
  // The search starts after the two bytes that open a JPEG, and the bound keeps i + 8 inside the
  // file.
  for (std::size_t i = 2; i + 8 < file.size(); ++i) {
    // 0xC0 starts a baseline frame and 0xC2 a progressive one. After the marker come two bytes of
    // length and one of precision, so the height is at + 5 and the width, which follows it, at +
    // 7.
    if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
      file[i + 5] = static_cast<std::uint8_t>(height >> 8);
      file[i + 6] = static_cast<std::uint8_t>(height);
      file[i + 7] = static_cast<std::uint8_t>(width >> 8);
      file[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  }
  return file;
}

Bytes jpegWithNoComponents(Bytes file) {
  for (std::size_t i = 2; i + 9 < file.size(); ++i) {
    // Looks for a baseline frame only, so a progressive file would come back unchanged.
    if (file[i] == 0xFF && file[i + 1] == 0xC0) {
      file[i + 9] = 0;  // the SOF's component count
      break;
    }
  }
  return file;
}

// A little-endian TIFF of `width` x `height` 8-bit RGB whose one strip
// holds next to nothing.
Bytes tiffHeaderOnly(std::uint32_t width, std::uint32_t height) {
  // The byte-order mark, 42 and the offset of the directory, which follows at byte 8.
  Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](std::uint32_t v) {
    file.push_back(static_cast<std::uint8_t>(v));
    file.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // The two pairs after the type are the 32-bit count of 1, low half first. A SHORT value lands in
  // the first two bytes of the field, where little-endian TIFF expects it.
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    u16(tag);
    u16(type);
    u16(1);
    u16(0);
    u16(value & 0xFFFF);
    u16(value >> 16);
  };
  constexpr std::uint16_t kShort = 3;
  constexpr std::uint16_t kLong = 4;
  // The number of entries, which must match the calls below; TIFF also wants them in ascending
  // order of tag.
  u16(9);
  entry(TIFFTAG_IMAGEWIDTH, kLong, width);
  entry(TIFFTAG_IMAGELENGTH, kLong, height);
  entry(TIFFTAG_BITSPERSAMPLE, kShort, 8);
  entry(TIFFTAG_COMPRESSION, kShort, COMPRESSION_NONE);
  entry(TIFFTAG_PHOTOMETRIC, kShort, PHOTOMETRIC_RGB);
  // One strip for the whole picture, said to be 100 bytes from byte 8. That lies inside the file,
  // so it is the size that has to be refused and not the strip's place.
  entry(TIFFTAG_STRIPOFFSETS, kLong, 8);
  entry(TIFFTAG_SAMPLESPERPIXEL, kShort, 3);
  entry(TIFFTAG_ROWSPERSTRIP, kLong, height);
  entry(TIFFTAG_STRIPBYTECOUNTS, kLong, 100);
  u16(0);
  u16(0);
  return file;
}

TEST(CodecBadInput, EachGivesOneClearLine) {
  const Samples rgb = fixtures::randomSamples(64, 48, 3, 8, 5);
  const Samples rgba = fixtures::randomSamples(64, 48, 4, 8, 5);
  const Bytes png = fixtures::writePng(rgb, {});
  const Bytes jpeg = fixtures::writeJpeg(rgb, {});
  const Bytes progressive = fixtures::writeJpeg(rgb, {.progressive = true});
  const Bytes tiff = fixtures::writeTiff(rgb, {.compression = COMPRESSION_LZW});
  const Bytes webp = fixtures::writeWebP(rgba, {});
  const Bytes lossy = fixtures::writeWebP(rgba, {.lossless = false});
  struct Case {
    const char* name;
    Bytes file;
    ImageFormat format;
    CodecFailure failure;
  };
  // The huge sizes all need more than 2^33 bytes at three a pixel: 65000 x 65000 takes about 12.7
  // * 10^9 and 2^31 - 1 x 2 about 12.9 * 10^9. They must count as too large, though the files also
  // lack the data for them. Cut files must count as truncated and overwritten ones as corrupt.
  const Case cases[] = {
      {"PNG cut in the header", truncated(png, 0.01), ImageFormat::Png, CodecFailure::Truncated},
      {"PNG cut in the data", truncated(png, 0.5), ImageFormat::Png, CodecFailure::Truncated},
      {"PNG data overwritten", corrupted(png, png.size() / 2, 0x55), ImageFormat::Png, CodecFailure::Corrupt},
      {"PNG 100000 x 100000", pngHeaderOnly(100000, 100000), ImageFormat::Png, CodecFailure::TooLarge},
      {"PNG 2^31 - 1 x 2", pngHeaderOnly(0x7FFFFFFF, 2), ImageFormat::Png, CodecFailure::TooLarge},
      {"PNG width 0", pngHeaderOnly(0, 1), ImageFormat::Png, CodecFailure::Corrupt},
      {"JPEG cut in the header", truncated(jpeg, 0.05), ImageFormat::Jpeg, CodecFailure::Truncated},
      {"JPEG cut in the data", truncated(jpeg, 0.6), ImageFormat::Jpeg, CodecFailure::Truncated},
      {"progressive JPEG cut", truncated(progressive, 0.6), ImageFormat::Jpeg, CodecFailure::Truncated},
      {"JPEG with no components", jpegWithNoComponents(jpeg), ImageFormat::Jpeg, CodecFailure::Corrupt},
      {"progressive JPEG 65000 x 65000", jpegWithSize(65000, 65000, true), ImageFormat::Jpeg, CodecFailure::TooLarge},
      {"JPEG 65000 x 65000 (24-bit rows alone too large)", jpegWithSize(65000, 65000, false), ImageFormat::Jpeg,
       CodecFailure::TooLarge},
      {"TIFF cut", truncated(tiff, 0.5), ImageFormat::Tiff, CodecFailure::Truncated},
      {"TIFF 200000 x 200000", tiffHeaderOnly(200000, 200000), ImageFormat::Tiff, CodecFailure::TooLarge},
      {"TIFF header only", truncated(tiff, 0.001), ImageFormat::Tiff, CodecFailure::Truncated},
      {"TIFF CCITT Group 4", fixtures::writeTiff(fixtures::randomSamples(16, 8, 1, 1, 1), {.photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .compression = COMPRESSION_CCITTFAX4}),
       ImageFormat::Tiff, CodecFailure::Unsupported},
      {"TIFF float samples", fixtures::writeTiff(fixtures::randomSamples(4, 4, 1, 32, 1), {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 32, .sampleFormat = SAMPLEFORMAT_IEEEFP}),
       ImageFormat::Tiff, CodecFailure::Unsupported},
      {"WebP cut", truncated(webp, 0.5), ImageFormat::WebP, CodecFailure::Truncated},
      {"lossy WebP cut", truncated(lossy, 0.7), ImageFormat::WebP, CodecFailure::Truncated},
      {"WebP data overwritten", corrupted(webp, 30, 0xFF), ImageFormat::WebP, CodecFailure::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens the file and reads all its rows, so it does not matter whether a reader notices the
    // damage in the header or in the data.
    const auto error = codecErrorOf(c.file);
    ASSERT_TRUE(error) << "no error";
    const std::string text = error->what();
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.rfind("bad-file: " + std::string(formatName(c.format)) + ": ", 0), 0u) << text;
    // The message must be longer than its prefix, so an empty cause does not pass.
    EXPECT_GT(text.size(), ("bad-file: " + std::string(formatName(c.format)) + ": ").size()) << text;
    EXPECT_EQ(error->format(), c.format);
    EXPECT_EQ(error->failure(), c.failure) << text;
  }
}

TEST(CodecBadInput, TooLargeIsRefusedWhenTheSourceOpens) {
  // Refused from the header alone: nothing has been asked of the rows.
  const Bytes big = pngHeaderOnly(100000, 100000);
  MemorySource source(big, "big.png");
  // The rows are never touched, so the refusal has to come from the opening call itself.
  EXPECT_THROW(openRowSource(source, kBackground), ECodecError);
  // Just within the limit, the header is accepted (the data then run out).
  const std::uint32_t side = 52000;  // 52000 x 3 rounded up to 4, x 52000 < 2^33
  // 52000 * 3 is 156000, already a multiple of 4, and times 52000 it is 8112000000, below 2^33 =
  // 8589934592. Opening reads the header only, so the missing data is not noticed here.
  const Bytes justFits = pngHeaderOnly(side, side);
  MemorySource fits(justFits, "fits.png");
  EXPECT_NO_THROW(openRowSource(fits, kBackground));
}

}  // namespace
}  // namespace strivane::codecs

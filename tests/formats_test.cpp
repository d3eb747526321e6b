// GIF, HEIF, AVIF and JPEG XL: files made by Debian's own encoders and
// Pillow from small pictures made here, read and compared with what
// Debian's decoders and Pillow make of the same files; pictures written
// in GIF, AVIF and JPEG XL read back by those decoders; and the file
// that breaks each format, refused in one line.
#include <gif_lib.h>
#include <jxl/encode.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "codecs/codecs.h"
#include "codecs/internal.h"
#include "tests/cli_test_files.h"
#include "tests/codecs_fixtures.h"
#include "tests/test_pictures.h"

namespace strivane::codecs {
namespace {

using fixtures::Samples;
using fixtures::throughPillow;
using fixtures::throughTool;
using test::Bytes;

constexpr Colour kBackground = makeColour(250, 40, 120);

// A picture of smooth gradients and a few hard edges, as lossy coders
// meet in photographs: `channels` 3 (RGB) or 4 (RGBA, alpha 0 in one
// corner, 255 in most of it, and between).
Samples gradient(int width, int height, int channels) {
  Samples s{width, height, channels, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      s.values.push_back(static_cast<std::uint32_t>(x * 255 / (width - 1)));
      s.values.push_back(static_cast<std::uint32_t>(y * 255 / (height - 1)));
      s.values.push_back(x > width / 2 ? 200u : 30u);
      if (channels == 4) s.values.push_back(x < 8 && y < 8 ? 0u : x < 16 ? 128u : 255u);
    }
  }
  return s;
}

// The gradient with noise of up to 24 steps in each channel, as a
// photograph has: lossless coders cannot shrink it much, lossy ones can.
Samples noisy(int width, int height) {
  Samples s = gradient(width, height, 3);
  const Samples noise = fixtures::randomSamples(width, height, 3, 8, 7);
  for (std::size_t i = 0; i < s.values.size(); ++i) {
    s.values[i] = std::min(255u, s.values[i] * 9 / 10 + noise.values[i] % 24);
  }
  return s;
}

Bytes pngOf(const Samples& samples, const Bytes& icc = {}) {
  return fixtures::writePng(samples, {.colourType = samples.channels == 4 ? 6 : 2, .icc = icc});
}

DecodedPicture decode(const Bytes& file) { return readPicture(file, kBackground, "test-file"); }

// The orientation in an EXIF block, read through Pillow.
int exifOrientationOf(std::span<const std::uint8_t> exif) {
  const Bytes said = throughPillow(Bytes(exif.begin(), exif.end()), "exif", "orientation",
                                   "import sys\n"
                                   "from PIL import Image\n"
                                   "e = Image.Exif()\n"
                                   "e.load(open(sys.argv[1], 'rb').read())\n"
                                   "open(sys.argv[2], 'w').write(str(e.get(274)))\n");
  return std::stoi(std::string(said.begin(), said.end()));
}

// The largest difference of any channel of any pixel; fails when the sizes
// differ.
int largestDifference(const Picture& a, const Picture& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  if (a.width() != b.width() || a.height() != b.height()) return 256;
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const Colour p = a.pixel(x, y);
      const Colour q = b.pixel(x, y);
      most = std::max({most, std::abs(redOf(p) - redOf(q)), std::abs(greenOf(p) - greenOf(q)),
                       std::abs(blueOf(p) - blueOf(q))});
    }
  }
  return most;
}

// The mean difference of the channels of two pictures of the same size.
double meanDifference(const Picture& a, const Picture& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const Colour p = a.pixel(x, y);
      const Colour q = b.pixel(x, y);
      sum += std::abs(redOf(p) - redOf(q)) + std::abs(greenOf(p) - greenOf(q)) + std::abs(blueOf(p) - blueOf(q));
    }
  }
  return sum / (3.0 * a.width() * a.height());
}

// Pillow's own reading of a GIF, as an RGBA PNG: transparent pixels alpha 0.
const char* const kPillowToRgbaPng =
    "import sys\n"
    "from PIL import Image\n"
    "Image.open(sys.argv[1]).convert('RGBA').save(sys.argv[2])\n";

// A GIF of at most 32 colours, colour 5 transparent, as Pillow writes it;
// interlaced when the output's name says so.
const char* const kPillowGif =
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1]).convert('RGB').quantize(colors=32, dither=Image.Dither.NONE)\n"
    "im.save(sys.argv[2], transparency=5, interlace='interlaced' in sys.argv[2])\n";

// ---------------------------------------------------------------------------
// Detection.

TEST(FormatsDetect, FirstBytesTellEachNewFormat) {
  const auto head = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
  const std::pair<Bytes, std::optional<ImageFormat>> cases[] = {
      {head("GIF87a\x10\0\x10\0"), ImageFormat::Gif},
      {head("GIF89a\x10\0\x10\0"), ImageFormat::Gif},
      {{0xFF, 0x0A, 0xFA, 0x1F}, ImageFormat::Jxl},
      {{0, 0, 0, 12, 'J', 'X', 'L', ' ', '\r', '\n', 0x87, '\n'}, ImageFormat::Jxl},
      {head(std::string("\0\0\0\x18" "ftypheic", 12)), ImageFormat::Heif},
      {head(std::string("\0\0\0\x18" "ftypmif1", 12)), ImageFormat::Heif},
      {head(std::string("\0\0\0\x18" "ftypavif", 12)), ImageFormat::Avif},
      {head(std::string("\0\0\0\x18" "ftypavis", 12)), ImageFormat::Avif},
      // A film in the same box structure is no picture.
      {head(std::string("\0\0\0\x18" "ftypisom", 12)), std::nullopt},
      {head("GIF"), std::nullopt},
  };
  for (const auto& [bytes, format] : cases) {
    EXPECT_EQ(detectFormat(bytes), format) << std::string(bytes.begin(), bytes.end());
  }
  for (const auto& [name, format] :
       {std::pair{"x.GIF", ImageFormat::Gif}, {"x.heic", ImageFormat::Heif}, {"x.HEIF", ImageFormat::Heif},
        {"x.avif", ImageFormat::Avif}, {"x.jxl", ImageFormat::Jxl}}) {
    EXPECT_EQ(formatOfExtension(name), format) << name;
    EXPECT_EQ(formatOfExtension(std::string("y") + std::string(extensionOf(format))), format);
  }
}

// ---------------------------------------------------------------------------
// Reading, against Debian's decoders and Pillow.

struct ReadCase {
  const char* name;
  Samples picture;
  std::vector<std::string> encode;     // IN is a PNG, OUT the file read
  std::string encoded;                 // the file's name, its extension telling the tool
  std::vector<std::string> reference;  // IN is the file, OUT a PNG; none: the source PNG itself
  const char* pillowScript = nullptr;  // instead of `encode`
  ImageFormat format = ImageFormat::Gif;
};

TEST(FormatsRead, AsDebiansDecodersAndPillowReadThem) {
  const Samples rgb = gradient(61, 37, 3);
  const Samples rgba = gradient(61, 37, 4);
  const std::vector<std::string> heifConvert = {"heif-convert", "IN", "OUT"};
  const std::vector<ReadCase> cases = {
      {"HEIC", rgb, {"heif-enc", "-q", "70", "IN", "-o", "OUT"}, "f.heic", heifConvert, nullptr, ImageFormat::Heif},
      {"HEIC with alpha", rgba, {"heif-enc", "-q", "70", "IN", "-o", "OUT"}, "f.heic", heifConvert, nullptr,
       ImageFormat::Heif},
      {"AVIF lossy", rgb, {"avifenc", "-s", "10", "--min", "20", "--max", "20", "IN", "OUT"}, "f.avif", heifConvert,
       nullptr, ImageFormat::Avif},
      {"AVIF lossless", rgb, {"avifenc", "-s", "10", "-l", "IN", "OUT"}, "f.avif", {}, nullptr, ImageFormat::Avif},
      {"AVIF lossless with alpha", rgba, {"avifenc", "-s", "10", "-l", "IN", "OUT"}, "f.avif", {}, nullptr,
       ImageFormat::Avif},
      {"JPEG XL lossy", rgb, {"cjxl", "IN", "OUT", "-d", "2"}, "f.jxl", {"djxl", "IN", "OUT"}, nullptr,
       ImageFormat::Jxl},
      {"JPEG XL lossless with alpha", rgba, {"cjxl", "IN", "OUT", "-d", "0"}, "f.jxl", {}, nullptr, ImageFormat::Jxl},
      {"GIF", rgb, {}, "f.gif", {}, kPillowGif, ImageFormat::Gif},
      {"GIF interlaced", rgb, {}, "interlaced.gif", {}, kPillowGif, ImageFormat::Gif},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes png = pngOf(c.picture);
    const Bytes file = c.pillowScript != nullptr ? throughPillow(png, "in.png", c.encoded, c.pillowScript)
                                                 : throughTool(png, "in.png", c.encoded, c.encode);
    const Bytes reference = c.pillowScript != nullptr ? throughPillow(file, c.encoded, "ref.png", kPillowToRgbaPng)
                            : c.reference.empty()     ? png
                                                      : throughTool(file, c.encoded, "ref.png", c.reference);
    const DecodedPicture got = decode(file);
    EXPECT_EQ(got.format, c.format);
    EXPECT_EQ(largestDifference(got.picture, decode(reference).picture), 0);
  }
}

TEST(FormatsRead, TheIccProfileComesThrough) {
  const Bytes icc = fixtures::srgbIccProfile();
  const Bytes png = pngOf(gradient(20, 10, 3), icc);
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"f.heic", {"heif-enc", "IN", "-o", "OUT"}},
      {"f.avif", {"avifenc", "-s", "10", "IN", "OUT"}},
      {"f.jxl", {"cjxl", "IN", "OUT", "-d", "0"}},
  };
  for (const auto& [name, encode] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decode(throughTool(png, "in.png", name, encode)).iccProfile, icc);
  }
  // A JPEG XL file of plain sRGB, as cjxl writes one from a PNG without a
  // profile, gives none.
  EXPECT_TRUE(decode(throughTool(pngOf(gradient(20, 10, 3)), "in.png", "f.jxl", {"cjxl", "IN", "OUT", "-d", "1"}))
                  .iccProfile.empty());
}

TEST(FormatsRead, TheTurnOfAJpegXlFileIsApplied) {
  // A JPEG turned a quarter clockwise (6), recompressed by cjxl, keeps its
  // orientation; djxl's transform of the JPEG coefficients differs from
  // libjpeg's by a few steps.
  const Bytes jpeg = fixtures::writeJpeg(fixtures::randomSamples(24, 16, 3, 8, 9),
                                         {.quality = 95, .exif = fixtures::exifBlock(6, false)});
  const Picture shown = decode(jpeg).picture;
  ASSERT_EQ(shown.width(), 16);
  ASSERT_EQ(shown.height(), 24);
  const Bytes jxl = throughTool(jpeg, "in.jpg", "f.jxl", {"cjxl", "IN", "OUT"});
  EXPECT_LE(largestDifference(decode(jxl).picture, shown), 4);
}

// Python that gives a HEIF file's primary item the turns and mirrors named
// after its input and output ("irot=N" for N quarter turns anticlockwise,
// "imir=A" for a mirror about axis A), as cameras write them: no Debian
// tool writes them.
const char* const kHeifTurned = R"(
import struct, sys
# Gives a HEIF file's primary item the property boxes named on the command
# line ("irot" with a quarter-turn count, "imir" with an axis): each goes at
# the end of ipco, its index into the item's ipma entry, and every box
# around them, and every file offset past them in iloc, grows to match.
data = bytearray(open(sys.argv[1], 'rb').read())
props = [(b'irot', int(a[5:])) if a.startswith('irot=') else (b'imir', int(a[5:])) for a in sys.argv[3:]]
def box(at):
    size, kind = struct.unpack('>I4s', data[at:at + 8])
    return size, kind
def child(start, end, want):
    at = start
    while at < end:
        size, kind = box(at)
        if kind == want: return at
        at += size
    raise SystemExit('no ' + want.decode())
meta = child(0, len(data), b'meta')
inner = meta + 12
end = meta + box(meta)[0]
pitm = child(inner, end, b'pitm')
primary = struct.unpack('>H', data[pitm + 12:pitm + 14])[0]
iprp = child(inner, end, b'iprp')
ipco = child(iprp + 8, iprp + box(iprp)[0], b'ipco')
ipma = child(iprp + 8, iprp + box(iprp)[0], b'ipma')
count = 0
at = ipco + 8
while at < ipco + box(ipco)[0]:
    count += 1
    at += box(at)[0]
added = b''.join(struct.pack('>I4sB', 9, kind, value) for kind, value in props)
# The ipma entry of the primary item: version 0 (16-bit ids), flags 0
# (7-bit indices).
assert data[ipma + 8] == 0 and data[ipma + 11] & 1 == 0
entries = struct.unpack('>I', data[ipma + 12:ipma + 16])[0]
at = ipma + 16
for _ in range(entries):
    item, n = struct.unpack('>HB', data[at:at + 3])
    if item == primary: break
    at += 3 + n
else:
    raise SystemExit('primary item has no properties')
indices = bytes(0x80 | (count + 1 + i) for i in range(len(props)))
grown = len(added) + len(indices)
# iloc's offsets are of the file: those of data past meta move.
iloc = child(inner, end, b'iloc')
version = data[iloc + 8]
sizes = data[iloc + 12] << 8 | data[iloc + 13]
offset_size, length_size, base_size = sizes >> 12, sizes >> 8 & 15, sizes >> 4 & 15
index_size = sizes & 15 if version in (1, 2) else 0
p = iloc + 14
def read(n):
    global p
    v = int.from_bytes(data[p:p + n], 'big') if n else 0
    p += n
    return v
def bump(n):
    v = int.from_bytes(data[p - n:p], 'big')
    if n and v >= end: data[p - n:p] = (v + grown).to_bytes(n, 'big')
items = read(2 if version < 2 else 4)
for _ in range(items):
    read(2 if version < 2 else 4)
    method = read(2) & 15 if version in (1, 2) else 0
    read(2)
    read(base_size)
    if method == 0: bump(base_size)
    for _ in range(read(2)):
        read(index_size)
        read(offset_size)
        if method == 0 and base_size == 0: bump(offset_size)
        read(length_size)
data[at + 2] += len(props)
data[at + 3 + data[at + 2] - len(props):at + 3 + data[at + 2] - len(props)] = indices
ipco_end = ipco + box(ipco)[0]
data[ipco_end:ipco_end] = added
for start, extra in ((meta, grown), (iprp, grown), (ipco, len(added))):
    struct.pack_into('>I', data, start, box(start)[0] + extra)
ipma += len(added)
struct.pack_into('>I', data, ipma, box(ipma)[0] + len(indices))
open(sys.argv[2], 'wb').write(data)
)";

TEST(FormatsRead, TheTurnsAndMirrorsOfAHeifFileAreApplied) {
  const Bytes heic = throughTool(pngOf(gradient(40, 24, 3)), "in.png", "f.heic", {"heif-enc", "-q", "90", "IN", "-o", "OUT"});
  const std::vector<std::vector<std::string>> cases = {{"irot=1"}, {"irot=2"}, {"irot=3", "imir=0"}, {"imir=1"}};
  for (const std::vector<std::string>& properties : cases) {
    SCOPED_TRACE(properties.front());
    std::vector<std::string> edit = {"/usr/bin/python3", "-c", kHeifTurned, "IN", "OUT"};
    edit.insert(edit.end(), properties.begin(), properties.end());
    const Bytes turned = throughTool(heic, "f.heic", "turned.heic", edit);
    const Picture got = decode(turned).picture;
    const bool quarter = properties.front() == "irot=1" || properties.front() == "irot=3";
    EXPECT_EQ(got.width(), quarter ? 24 : 40);
    EXPECT_EQ(got.height(), quarter ? 40 : 24);
    EXPECT_EQ(largestDifference(got, decode(throughTool(turned, "f.heic", "ref.png", {"heif-convert", "IN", "OUT"})).picture),
              0);
  }
}

// A GIF written by giflib: `body` puts its records.
template <typename Body>
Bytes gifOf(Body body) {
  Bytes file;
  const OutputFunc write = [](GifFileType* gif, const GifByteType* bytes, int length) {
    static_cast<Bytes*>(gif->UserData)->insert(static_cast<Bytes*>(gif->UserData)->end(), bytes, bytes + length);
    return length;
  };
  int error = 0;
  GifFileType* gif = EGifOpen(&file, write, &error);
  body(gif);
  EGifCloseFile(gif, &error);
  return file;
}

// A GIF of `canvas` x `canvas` pixels whose one frame of 3 x 2 lies at
// (`left`, `top`), in colours 0 to 3 of a table of 4 (red, green, blue,
// white), colour 2 transparent.
Bytes gifWithFrameAt(int canvas, int left, int top, bool interlaced) {
  return gifOf([&](GifFileType* gif) {
    const GifColorType colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, canvas, canvas, 2, 0, map);
    GraphicsControlBlock control{0, false, 0, 2};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    EGifPutImageDesc(gif, left, top, 3, 2, interlaced, nullptr);
    GifPixelType rows[2][3] = {{0, 1, 2}, {3, 2, 0}};
    EGifPutLine(gif, rows[0], 3);
    EGifPutLine(gif, rows[1], 3);
    GifFreeMapObject(map);
  });
}

TEST(FormatsRead, AGifFrameLiesOnItsCanvasOverTheBackground) {
  const Colour red = makeColour(255, 0, 0);
  const Colour green = makeColour(0, 255, 0);
  const Colour white = makeColour(255, 255, 255);
  const Colour shown[2][3] = {{red, green, kBackground}, {white, kBackground, red}};
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    const DecodedPicture got = decode(gifWithFrameAt(6, 2, 3, interlaced));
    ASSERT_EQ(got.picture.width(), 6);
    ASSERT_EQ(got.picture.height(), 6);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 6; ++x) {
        const bool inFrame = x >= 2 && x < 5 && y >= 3 && y < 5;
        EXPECT_EQ(got.picture.pixel(x, y), inFrame ? shown[y - 3][x - 2] : kBackground) << x << "," << y;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Writing, read back by Debian's decoders and Pillow.

// A picture of few colours, as stripes are: `colours` of them.
Picture stripes(int width, int height, int colours) {
  PictureFormat format;
  format.width = width;
  format.height = height;
  Picture picture = Picture::blank(format);
  for (int x = 0; x < width; ++x) {
    const int i = x % colours;
    picture.fillRect(x, 0, x + 1, height,
                     makeColour(static_cast<std::uint8_t>(i * 97), static_cast<std::uint8_t>(i * 31),
                                static_cast<std::uint8_t>(255 - i)));
  }
  return picture;
}

Picture pictureOf(const Samples& samples) { return decode(pngOf(samples)).picture; }

TEST(FormatsWrite, LosslessFilesReadBackExactlyByTheirOwnDecoders) {
  const Picture picture = stripes(300, 7, 256);
  struct Case {
    WriteOptions options;
    std::string name;
    std::vector<std::string> reference;  // IN the file, OUT a PNG
  };
  const Case cases[] = {
      {{.format = ImageFormat::Gif}, "f.gif", {"/usr/bin/python3", "-c", kPillowToRgbaPng, "IN", "OUT"}},
      {{.format = ImageFormat::Avif}, "f.avif", {"avifdec", "IN", "OUT"}},
      {{.format = ImageFormat::Jxl}, "f.jxl", {"djxl", "IN", "OUT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = encodePicture(picture, c.options);
    EXPECT_EQ(decode(file).format, c.options.format);
    EXPECT_EQ(largestDifference(decode(file).picture, picture), 0);
    EXPECT_EQ(largestDifference(decode(throughTool(file, c.name, "ref.png", c.reference)).picture, picture), 0);
  }
}

TEST(FormatsWrite, AQualityMakesAvifAndJpegXlLossyAndSmaller) {
  const Picture picture = pictureOf(noisy(96, 64));
  for (const ImageFormat format : {ImageFormat::Avif, ImageFormat::Jxl}) {
    SCOPED_TRACE(std::string(formatName(format)));
    EXPECT_TRUE(takesQuality(format));
    const Bytes lossless = encodePicture(picture, {.format = format});
    const Bytes good = encodePicture(picture, {.format = format, .quality = 90});
    const Bytes poor = encodePicture(picture, {.format = format, .quality = 20});
    EXPECT_LT(good.size(), lossless.size());
    EXPECT_LT(poor.size(), good.size());
    EXPECT_EQ(largestDifference(decode(lossless).picture, picture), 0);
    EXPECT_GT(largestDifference(decode(good).picture, picture), 0);
    EXPECT_LT(meanDifference(decode(good).picture, picture), 8.0);
    EXPECT_LT(meanDifference(decode(good).picture, picture), meanDifference(decode(poor).picture, picture));
  }
}

TEST(FormatsWrite, AvifAndJpegXlKeepTheIccProfile) {
  const Bytes icc = fixtures::srgbIccProfile();
  for (const ImageFormat format : {ImageFormat::Avif, ImageFormat::Jxl}) {
    SCOPED_TRACE(std::string(formatName(format)));
    EXPECT_EQ(decode(encodePicture(stripes(20, 4, 5), {.format = format, .iccProfile = icc})).iccProfile, icc);
  }
}

TEST(FormatsWrite, AGifOfManyColoursKeeps256WithoutDithering) {
  // 1000 colours in runs of 3 columns: each run takes one palette colour,
  // so every column of a run stays alike (dithering would mix them).
  PictureFormat format;
  format.width = 3000;
  format.height = 2;
  Picture picture = Picture::blank(format);
  for (int run = 0; run < 1000; ++run) {
    picture.fillRect(run * 3, 0, run * 3 + 3, 2,
                     makeColour(static_cast<std::uint8_t>(run % 256), static_cast<std::uint8_t>(run / 4),
                                static_cast<std::uint8_t>(255 - run / 4)));
  }
  const Bytes gif = encodePicture(picture, {.format = ImageFormat::Gif});
  const Picture back = decode(gif).picture;
  std::set<Colour> used;
  for (int run = 0; run < 1000; ++run) {
    for (int x = run * 3; x < run * 3 + 3; ++x) {
      used.insert(back.pixel(x, 0));
      EXPECT_EQ(back.pixel(x, 1), back.pixel(run * 3, 0));
      EXPECT_EQ(back.pixel(x, 0), back.pixel(run * 3, 0));
    }
  }
  EXPECT_LE(used.size(), 256u);
  EXPECT_GT(used.size(), 100u);
  EXPECT_LE(largestDifference(back, picture), 64);
}

TEST(FormatsWrite, HeifIsReadNotWritten) {
  EXPECT_FALSE(canWrite(ImageFormat::Heif));
  try {
    encodePicture(stripes(4, 4, 2), {.format = ImageFormat::Heif});
    ADD_FAILURE() << "a HEIF file was written";
  } catch (const ECodecError& error) {
    EXPECT_EQ(error.failure(), CodecFailure::Unsupported);
  }
}

// ---------------------------------------------------------------------------
// Broken files: one line naming the file, the format and the cause.

std::string errorOf(const Bytes& file, const ReadLimits& limits = {}) {
  try {
    MemorySource source(file, "bad-file");
    auto rows = openRowSource(source, kBackground, limits);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rows->width()) * kBytesPerPixel);
    while (rows->rowsRead() < rows->height()) rows->readRow(row.data());
  } catch (const ECodecError& error) {
    return error.what();
  }
  return "";
}

Bytes cut(Bytes file, std::size_t keep) {
  file.resize(keep);
  return file;
}

TEST(FormatsBadInput, EachGivesOneClearLine) {
  const Bytes png = pngOf(gradient(61, 37, 3));
  const Bytes gif = throughPillow(png, "in.png", "f.gif", kPillowGif);
  const Bytes heic = throughTool(png, "in.png", "f.heic", {"heif-enc", "IN", "-o", "OUT"});
  const Bytes avif = throughTool(png, "in.png", "f.avif", {"avifenc", "-s", "10", "IN", "OUT"});
  const Bytes jxl = throughTool(png, "in.png", "f.jxl", {"cjxl", "IN", "OUT", "-d", "1"});
  const std::pair<Bytes, std::string> cases[] = {
      {cut(gif, gif.size() / 2), "bad-file: GIF: the file ends early"},
      {cut(gif, 13), "bad-file: GIF: "},
      {gifWithFrameAt(4, 2, 3, false), "bad-file: GIF: frame 1 lies outside the 4 x 4 canvas"},
      {cut(heic, heic.size() / 2), "bad-file: HEIF: "},
      {cut(avif, avif.size() - 40), "bad-file: AVIF: "},
      {cut(jxl, jxl.size() / 2), "bad-file: JPEG XL: the file ends early"},
      {cut(jxl, 12), "bad-file: JPEG XL: the file ends early"},
  };
  for (const auto& [file, says] : cases) {
    SCOPED_TRACE(says);
    const std::string error = errorOf(file);
    EXPECT_EQ(error.rfind(says, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // The memory budget holds for each.
  for (const Bytes* file : {&heic, &avif, &jxl}) {
    EXPECT_NE(errorOf(*file, {.memoryBytes = 16384}).find("more than the budget of 16 KiB"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Metadata.

TEST(Metadata, ExifAndXmpAreCarriedWithTheOrientationSetTo1) {
  // EXIF as Pillow writes it: turned a quarter clockwise, and a camera.
  const Bytes exif = throughPillow({}, "none", "exif",
                                   "import sys\n"
                                   "from PIL import Image\n"
                                   "exif = Image.Exif()\n"
                                   "exif[274] = 6\n"
                                   "exif[271] = 'Test camera'\n"
                                   "open(sys.argv[2], 'wb').write(exif.tobytes())\n");
  const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/"
                             "02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
  const Bytes xmp(packet.begin(), packet.end());
  const test::ScratchDirectory dir;
  test::writeFile(dir / "in.jpg",
                  fixtures::writeJpeg(fixtures::randomSamples(24, 16, 3, 8, 11), {.exif = exif, .xmp = xmp}));
  // What Pillow reads of each output: the orientation, the camera, and
  // whether the XMP packet came through whole.
  const char* const facts =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "xmp = im.info.get('xmp', im.info.get('XML:com.adobe.xmp', b''))\n"
      "for marker, content in getattr(im, 'applist', []):\n"
      "    if marker == 'APP1' and content.startswith(b'http://ns.adobe.com/xap/1.0/\\0'):\n"
      "        xmp = content[29:]\n"
      "xmp = xmp.encode() if isinstance(xmp, str) else xmp\n"
      "e = im.getexif()\n"
      "open(sys.argv[2], 'w').write('%s|%s|%s' % (e.get(274), e.get(271), xmp.startswith(b'<x:xmpmeta')))\n";
  for (const char* name : {"out.jpg", "out.png", "out.webp", "out.avif"}) {
    SCOPED_TRACE(name);
    const clitest::RunResult result = clitest::runCli({"--mode", "none", (dir / "in.jpg").string(), (dir / name).string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const Bytes out = test::readFile(dir / name);
    if (std::string_view(name) == "out.avif") {
      MemorySource source(out, name);
      const auto rows = openRowSource(source, kBackground);
      EXPECT_EQ(exifOrientationOf(rows->exif()), 1);
      EXPECT_EQ(Bytes(rows->xmp().begin(), rows->xmp().end()), xmp);
      continue;
    }
    const Bytes said = throughPillow(out, name, "facts", facts);
    EXPECT_EQ(std::string(said.begin(), said.end()), "1|Test camera|True");
  }
}

// What exiftool reads of a file: "orientation|camera|date taken|ISO
// speed|exposure time|creator tool", each "-" when missing. The date,
// speed and time (text, a SHORT, a RATIONAL) lie in the EXIF directory the
// first one points at.
const char* const kExiftoolFacts =
    "import subprocess, sys\n"
    "out = subprocess.run(['exiftool', '-f', '-s3', '-n', '-EXIF:Orientation', '-EXIF:Make',\n"
    "                      '-EXIF:DateTimeOriginal', '-EXIF:ISO', '-EXIF:ExposureTime',\n"
    "                      '-XMP-xmp:CreatorTool', sys.argv[1]],\n"
    "                     capture_output=True, check=True).stdout\n"
    "open(sys.argv[2], 'w').write('|'.join(out.decode().splitlines()))\n";

// A small picture in the format its output's name says (JPEG XL through
// cjxl), given metadata by exiftool: an XMP creator tool, and for
// 'exif' in the name an EXIF camera, date taken, ISO speed, exposure time
// and orientation 6.
const char* const kExiftoolInput =
    "import subprocess, sys\n"
    "from PIL import Image\n"
    "out = sys.argv[2]\n"
    "ext = out[out.rindex('.'):]\n"
    "base = out + '.base' + ('.png' if ext == '.jxl' else ext)\n"
    "Image.new('RGB', (24, 16), (10, 200, 30)).save(base)\n"
    "if ext == '.jxl':\n"
    "    subprocess.run(['cjxl', base, base + '.jxl', '-d', '0', '--quiet'], check=True, capture_output=True)\n"
    "    base += '.jxl'\n"
    "tags = ['-XMP-xmp:CreatorTool=Strivane test']\n"
    "if 'exif' in out:\n"
    "    tags += ['-EXIF:Make=Test camera', '-EXIF:Orientation#=6', '-EXIF:DateTimeOriginal=2024:01:02 03:04:05',\n"
    "             '-EXIF:ISO=400', '-EXIF:ExposureTime=0.01']\n"
    "subprocess.run(['exiftool', '-m', '-q'] + tags + ['-o', out, base], check=True)\n";

// The metadata read from each format reach every output that holds them,
// as exiftool reads them on both sides. A PNG's EXIF orientation is not
// applied, so it is carried as it is; JPEG XL's is the codestream's, and
// a TIFF's its own tag, both applied: the EXIF carried out says 1. A TIFF
// output keeps the EXIF as its own entries and states its own
// orientation, 1, as it always does; GIF takes the XMP only.
TEST(Metadata, EachFormatsMetadataReachEveryOutput) {
  struct Input {
    const char* name;
    const char* facts;  // as exiftool reads the input
    const char* exifOut;  // orientation|camera|date|speed|time carried where the output holds EXIF
  };
  const char* const kTaken = "2024:01:02 03:04:05|400|0.01";
  const std::string exifIn = std::string("6|Test camera|") + kTaken + "|Strivane test";
  const std::string shown = std::string("1|Test camera|") + kTaken;
  const std::string stored = std::string("6|Test camera|") + kTaken;
  const Input inputs[] = {
      {"in-exif.png", exifIn.c_str(), stored.c_str()},
      {"in-exif.jxl", exifIn.c_str(), shown.c_str()},
      {"in-exif.tif", exifIn.c_str(), shown.c_str()},
      {"in.gif", "-|-|-|-|-|Strivane test", "-|-|-|-|-"},
  };
  struct Output {
    const char* name;
    bool holdsExif;
    bool ownOrientation;  // states 1 whatever the EXIF says
  };
  const Output outputs[] = {{"out.jpg", true, false},  {"out.png", true, false}, {"out.webp", true, false},
                            {"out.avif", true, false}, {"out.jxl", true, false}, {"out.tif", true, true},
                            {"out.gif", false, false}};
  const test::ScratchDirectory dir;
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const Bytes file = throughPillow({}, "none", input.name, kExiftoolInput);
    const Bytes inFacts = throughPillow(file, input.name, "facts", kExiftoolFacts);
    ASSERT_EQ(std::string(inFacts.begin(), inFacts.end()), input.facts);
    test::writeFile(dir / input.name, file);
    for (const Output& output : outputs) {
      SCOPED_TRACE(output.name);
      const clitest::RunResult result =
          clitest::runCli({"--mode", "none", (dir / input.name).string(), (dir / output.name).string()});
      ASSERT_EQ(result.status, 0) << result.err;
      const Bytes said = throughPillow(test::readFile(dir / output.name), output.name, "facts", kExiftoolFacts);
      // The EXIF directories a TIFF gains lie before its strips: the
      // picture is still the input's.
      if (output.ownOrientation) {
        EXPECT_EQ(largestDifference(decode(test::readFile(dir / output.name)).picture, decode(file).picture), 0);
      }
      std::string want = output.holdsExif ? input.exifOut : "-|-|-|-|-";
      if (output.ownOrientation) want[0] = '1';
      EXPECT_EQ(std::string(said.begin(), said.end()), want + "|Strivane test");
    }
  }
}

// Two frames in the format its output's name says (an animated GIF or
// WebP, a TIFF of two pages), given metadata by exiftool: an XMP creator
// tool, and but for GIF an EXIF camera, date taken, ISO speed and exposure
// time.
const char* const kExiftoolFrames =
    "import subprocess, sys\n"
    "from PIL import Image\n"
    "out = sys.argv[2]\n"
    "ext = out[out.rindex('.'):]\n"
    "frames = [Image.new('RGB', (24, 16), c) for c in ((10, 200, 30), (200, 10, 30))]\n"
    "tags = ['-XMP-xmp:CreatorTool=Strivane test']\n"
    "if ext != '.gif':\n"
    "    tags += ['-EXIF:Make=Test camera', '-EXIF:DateTimeOriginal=2024:01:02 03:04:05', '-EXIF:ISO=400',\n"
    "             '-EXIF:ExposureTime=0.01']\n"
    "if ext == '.webp':\n"
    "    # exiftool does not write WebP: Pillow carries what it wrote into a JPEG.\n"
    "    frames[0].save(out + '.jpg')\n"
    "    subprocess.run(['exiftool', '-m', '-q', '-overwrite_original'] + tags + [out + '.jpg'], check=True)\n"
    "    xmp = subprocess.run(['exiftool', '-b', '-XMP', out + '.jpg'], capture_output=True, check=True).stdout\n"
    "    exif = Image.open(out + '.jpg').info['exif']\n"
    "    frames[0].save(out, save_all=True, append_images=frames[1:], duration=100, loop=0, lossless=True,\n"
    "                   exif=exif, xmp=xmp)\n"
    "else:\n"
    "    base = out + '.base' + ext\n"
    "    frames[0].save(base, save_all=True, append_images=frames[1:], duration=100, loop=0)\n"
    "    subprocess.run(['exiftool', '-m', '-q'] + tags + ['-o', out, base], check=True)\n";

// The metadata of animations and of a TIFF's first page reach every output,
// every frame kept or one taken, as exiftool reads them on both sides (the
// orientation aside: each format states its own).
TEST(Metadata, AnAnimationsMetadataReachEveryOutput) {
  const std::string exif = "Test camera|2024:01:02 03:04:05|400|0.01|Strivane test";
  const std::string xmpOnly = "-|-|-|-|Strivane test";
  const std::pair<const char*, bool> inputs[] = {{"in.webp", true}, {"in.gif", false}, {"in.tif", true}};
  const std::pair<const char*, bool> outputs[] = {
      {"out.webp", true}, {"out.gif", false}, {"out.tif", true}, {"out.jpg", true}};
  const auto withoutOrientation = [](const Bytes& facts) {
    const std::string text(facts.begin(), facts.end());
    return text.substr(text.find('|') + 1);
  };
  const test::ScratchDirectory dir;
  for (const auto& [input, inputHoldsExif] : inputs) {
    SCOPED_TRACE(input);
    const Bytes file = throughPillow({}, "none", input, kExiftoolFrames);
    ASSERT_EQ(withoutOrientation(throughPillow(file, input, "facts", kExiftoolFacts)), inputHoldsExif ? exif : xmpOnly);
    test::writeFile(dir / input, file);
    for (const auto& [output, outputHoldsExif] : outputs) {
      SCOPED_TRACE(output);
      const clitest::RunResult result =
          clitest::runCli({"-q", "--mode", "none", (dir / input).string(), (dir / output).string()});
      ASSERT_EQ(result.status, 0) << result.err;
      const Bytes written = test::readFile(dir / output);
      EXPECT_EQ(withoutOrientation(throughPillow(written, output, "facts", kExiftoolFacts)),
                inputHoldsExif && outputHoldsExif ? exif : xmpOnly);
    }
  }
}

// A classic TIFF file's bytes, for the EXIF its directories make: a
// header pointing at 8, and entries and values where the case puts them.
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;  // inline (left-aligned) or an offset
};
struct TiffPart {
  std::size_t at;
  std::vector<TiffEntry> directory;  // written when not empty
  std::string bytes;                 // else these
};

Bytes tiffOf(bool bigEndian, const std::vector<TiffPart>& parts) {
  Bytes file;
  const auto put = [&](std::size_t at, std::uint64_t v, int bytes) {
    if (file.size() < at + bytes) file.resize(at + bytes, 0);
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
      file[at + i] = static_cast<std::uint8_t>(v >> shift);
    }
  };
  file = {static_cast<std::uint8_t>(bigEndian ? 'M' : 'I'), static_cast<std::uint8_t>(bigEndian ? 'M' : 'I')};
  put(2, 42, 2);
  put(4, 8, 4);
  for (const TiffPart& part : parts) {
    if (part.directory.empty()) {
      if (file.size() < part.at + part.bytes.size()) file.resize(part.at + part.bytes.size(), 0);
      std::copy(part.bytes.begin(), part.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(part.at));
      continue;
    }
    put(part.at, part.directory.size(), 2);
    std::size_t at = part.at + 2;
    for (const TiffEntry& e : part.directory) {
      put(at, e.tag, 2);
      put(at + 2, e.type, 2);
      put(at + 4, e.count, 4);
      // A SHORT inline sits in the first two bytes of the field.
      if (e.type == 3 && e.count == 1) {
        put(at + 8, e.value, 2);
      } else {
        put(at + 8, e.value, 4);
      }
      at += 12;
    }
    put(at, 0, 4);
  }
  return file;
}

// The EXIF block a TIFF file's directories make, as Pillow reads it: the
// camera, the orientation, the x resolution, the date taken (in the EXIF
// directory), whether that directory still points at an
// interoperability directory, and its number of entries.
std::string pillowFactsOfTiffExif(const Bytes& tiff) {
  const Bytes block = detail::exifOfTiff(
      [&](std::uint64_t at, std::span<std::uint8_t> out) {
        if (at > tiff.size() || tiff.size() - at < out.size()) return false;
        std::copy_n(tiff.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
        return true;
      },
      8);
  if (block.empty()) return "none";
  const Bytes said = throughPillow(block, "exif", "facts",
                                   "import sys\n"
                                   "from PIL import Image\n"
                                   "e = Image.Exif()\n"
                                   "e.load(open(sys.argv[1], 'rb').read())\n"
                                   "d = e.get_ifd(0x8769)\n"
                                   "facts = [e.get(271), e.get(274), e.get(282), d.get(36867), 0xA005 in d, len(d)]\n"
                                   "open(sys.argv[2], 'w').write('|'.join(str(f) for f in facts))\n");
  return std::string(said.begin(), said.end());
}

// A TIFF file's descriptive entries and EXIF directory make a block that
// keeps their values; what the file cannot hold, or the limit does not
// allow, is left out, never read past.
TEST(Metadata, ATiffFilesEntriesMakeAnExifBlock) {
  constexpr std::uint16_t kAscii = 2;
  constexpr std::uint16_t kShort = 3;
  constexpr std::uint16_t kLong = 4;
  constexpr std::uint16_t kRational = 5;
  const std::string date = std::string("2024:01:02 03:04:05") + '\0';
  const std::string make = std::string("Test camera") + '\0';
  // The first directory at 8 (5 entries: 66 bytes), values from 100, the
  // EXIF directory at 200, the interoperability directory at 300.
  const auto first = [&](std::uint32_t exifAt, std::uint32_t makeCount, std::uint32_t makeAt) {
    return TiffPart{8,
                    {{271, kAscii, makeCount, makeAt},
                     {274, kShort, 1, 6},
                     {282, kRational, 1, 120},
                     {296, kShort, 1, 2},
                     {0x8769, kLong, 1, exifAt}},
                    {}};
  };
  const std::vector<TiffPart> rest = {
      {100, {}, make},
      {120, {}, std::string("\0\0\0\x48\0\0\0\x01", 8)},
      {200, {{36867, kAscii, 20, 140}, {0x8769, kLong, 1, 200}, {0xA005, kLong, 1, 300}}, {}},
      {140, {}, date},
      {300, {{1, kAscii, 4, 0x52393800}}, {}},
  };
  const auto with = [&](TiffPart head) {
    std::vector<TiffPart> parts = {head};
    parts.insert(parts.end(), rest.begin(), rest.end());
    return parts;
  };
  struct Case {
    const char* name;
    bool bigEndian;
    std::vector<TiffPart> parts;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"little-endian", false, with(first(200, 12, 100)), "Test camera|6|None|2024:01:02 03:04:05|False|1"},
      {"big-endian", true, with(first(200, 12, 100)), "Test camera|6|None|2024:01:02 03:04:05|False|1"},
      {"EXIF directory past the file", false, with(first(100000, 12, 100)), "Test camera|6|None|None|False|0"},
      {"a value past the file", false, with(first(200, 12, 100000)), "None|6|None|2024:01:02 03:04:05|False|1"},
      {"a value past the limit", false, with(first(200, 0xFFFFFFFF, 100)), "None|6|None|2024:01:02 03:04:05|False|1"},
      {"the orientation alone", false, {{8, {{274, kShort, 1, 6}, {282, kRational, 1, 120}}, {}}}, "none"},
      {"a directory past the limit", false, {{8, std::vector<TiffEntry>(6000, {271, kAscii, 2, 0x41000000}), {}}},
       "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pillowFactsOfTiffExif(tiffOf(c.bigEndian, c.parts)), c.want);
  }
}

// A 4 x 4 JPEG XL file as libjxl writes it with `exif` (after its 4-byte
// offset) and `xmp` in boxes compressed with Brotli ("brob").
Bytes jxlWithCompressedBoxes(const Bytes& exif, const Bytes& xmp) {
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = 4;
  info.ysize = 4;
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.uses_original_profile = JXL_TRUE;
  JxlColorEncoding srgb{};
  JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
  Bytes exifBox(4, 0);
  exifBox.insert(exifBox.end(), exif.begin(), exif.end());
  const Bytes pixels(4 * 4 * 3, 90);
  const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlEncoderFrameSettings* settings = nullptr;
  const bool ready = JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS &&
                     JxlEncoderSetColorEncoding(encoder, &srgb) == JXL_ENC_SUCCESS &&
                     JxlEncoderUseBoxes(encoder) == JXL_ENC_SUCCESS &&
                     JxlEncoderAddBox(encoder, "Exif", exifBox.data(), exifBox.size(), JXL_TRUE) == JXL_ENC_SUCCESS &&
                     JxlEncoderAddBox(encoder, "xml ", xmp.data(), xmp.size(), JXL_TRUE) == JXL_ENC_SUCCESS &&
                     (settings = JxlEncoderFrameSettingsCreate(encoder, nullptr)) != nullptr &&
                     JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS &&
                     JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) == JXL_ENC_SUCCESS;
  EXPECT_TRUE(ready);
  JxlEncoderCloseInput(encoder);
  Bytes file(1 << 16);
  std::uint8_t* next = file.data();
  std::size_t room = file.size();
  EXPECT_EQ(JxlEncoderProcessOutput(encoder, &next, &room), JXL_ENC_SUCCESS);
  file.resize(file.size() - room);
  JxlEncoderDestroy(encoder);
  return file;
}

// Compressed boxes are read as they expand, within the budget: a packet
// that expands past it fails the file rather than growing without end.
TEST(Metadata, JpegXlBoxesCompressedWithBrotliAreRead) {
  const Bytes exif = [] {
    const Bytes block = fixtures::exifBlock(6, false);
    return Bytes(block.begin() + 6, block.end());
  }();
  const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + std::string(1 << 20, ' ') + "</x:xmpmeta>";
  const Bytes xmp(packet.begin(), packet.end());
  const Bytes file = jxlWithCompressedBoxes(exif, xmp);
  ASSERT_LT(file.size(), xmp.size() / 100);  // the packet is stored compressed
  {
    MemorySource source(file, "boxes.jxl");
    const auto rows = openRowSource(source, kBackground);
    EXPECT_EQ(exifOrientationOf(rows->exif()), 1);
    EXPECT_EQ(rows->exif().size(), exif.size());
    EXPECT_EQ(Bytes(rows->xmp().begin(), rows->xmp().end()), xmp);
  }
  MemorySource source(file, "boxes.jxl");
  try {
    openRowSource(source, kBackground, {.memoryBytes = 256 << 10});
    ADD_FAILURE() << "a packet past the budget was read";
  } catch (const ECodecError& error) {
    EXPECT_EQ(error.failure(), CodecFailure::OverBudget);
    EXPECT_NE(std::string(error.what()).find("a metadata box needs more than the memory budget of 256 KiB"),
              std::string::npos)
        << error.what();
  }
}

// ---------------------------------------------------------------------------
// Frames: animations Pillow makes, composed as Pillow composes them.

// Five frames of 40 x 30 in which a square moves over a changing ground,
// with transparency, each frame's disposal in turn (GIF: Pillow crops each
// frame to what changed, so frames lie inside the canvas) and delays of
// their own; loops 3 times.
const char* const kPillowAnimation =
    "import sys\n"
    "from PIL import Image, ImageDraw\n"
    "frames = []\n"
    "for i in range(5):\n"
    "    im = Image.new('RGBA', (40, 30), (20 * i, 100, 200 - 30 * i, 255 if i % 2 else 0))\n"
    "    ImageDraw.Draw(im).rectangle([i * 5, 5, i * 5 + 10, 20], fill=(255, 255, 0, 255))\n"
    "    frames.append(im)\n"
    "out = sys.argv[2]\n"
    "if out.endswith('.gif'):\n"
    "    frames = [f.convert('RGB').quantize(colors=32, dither=Image.Dither.NONE) for f in frames]\n"
    "    frames[0].save(out, save_all=True, append_images=frames[1:], duration=[100, 200, 50, 300, 70], loop=2,\n"
    "                   disposal=[0, 1, 2, 3, 1], transparency=0)\n"
    "else:\n"
    "    frames[0].save(out, save_all=True, append_images=frames[1:], duration=[100, 200, 50, 300, 70], loop=3,\n"
    "                   lossless=True)\n";

// Every frame as Pillow shows it: for each, its delay in 4 bytes (little
// end first), then its RGBA pixels.
const char* const kPillowFrames =
    "import sys\n"
    "from PIL import Image, ImageSequence\n"
    "im = Image.open(sys.argv[1])\n"
    "with open(sys.argv[2], 'wb') as out:\n"
    "    for frame in ImageSequence.Iterator(im):\n"
    "        out.write(int(frame.info.get('duration', 0)).to_bytes(4, 'little'))\n"
    "        out.write(frame.convert('RGBA').tobytes())\n";

struct ShownFrame {
  Picture picture;
  int delayMs = 0;
};

// Pillow's frames of `file`, their alpha over the background.
std::vector<ShownFrame> pillowFrames(const Bytes& file, const std::string& name, int width, int height) {
  const Bytes raw = throughPillow(file, name, "frames", kPillowFrames);
  const std::size_t frameBytes = 4 + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  std::vector<ShownFrame> frames;
  for (std::size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
    ShownFrame frame;
    frame.delayMs = raw[at] | raw[at + 1] << 8 | raw[at + 2] << 16;
    frame.picture = test::solid(width, height, 0);
    const std::uint8_t* p = raw.data() + at + 4;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x, p += 4) {
        frame.picture.fillRect(x, y, x + 1, y + 1,
                               makeColour(compositeOver(p[0], p[3], redOf(kBackground)),
                                          compositeOver(p[1], p[3], greenOf(kBackground)),
                                          compositeOver(p[2], p[3], blueOf(kBackground))));
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<ShownFrame> ourFrames(const Bytes& file, ImageFormat format, int& loops, Colour background = kBackground) {
  const auto frames = openFrameSource(file, "test-file", format, background);
  loops = frames->loops();
  std::vector<ShownFrame> shown;
  while (auto frame = frames->next()) shown.push_back({std::move(frame->picture), frame->delayMs});
  EXPECT_EQ(static_cast<std::int32_t>(shown.size()), frames->frameCount());
  return shown;
}

TEST(Frames, AreComposedAsPillowComposesThem) {
  for (const auto& [name, format, loops] :
       {std::tuple{"a.gif", ImageFormat::Gif, 3}, std::tuple{"a.webp", ImageFormat::WebP, 3}}) {
    SCOPED_TRACE(name);
    const Bytes file = throughPillow({}, "none", name, kPillowAnimation);
    int found = -1;
    const std::vector<ShownFrame> ours = ourFrames(file, format, found);
    const std::vector<ShownFrame> pillow = pillowFrames(file, name, 40, 30);
    EXPECT_EQ(found, loops);
    ASSERT_EQ(ours.size(), 5u);
    ASSERT_EQ(pillow.size(), 5u);
    const int delays[] = {100, 200, 50, 300, 70};
    for (std::size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(ours[i].delayMs, delays[i]);
      EXPECT_EQ(largestDifference(ours[i].picture, pillow[i].picture), 0);
    }
  }
}

TEST(Frames, WrittenAsGifAndWebPTheyReadBackWithTheirDelaysAndLoops) {
  const Bytes gif = throughPillow({}, "none", "a.gif", kPillowAnimation);
  int loops = -1;
  const std::vector<ShownFrame> frames = ourFrames(gif, ImageFormat::Gif, loops);
  for (const ImageFormat format : {ImageFormat::Gif, ImageFormat::WebP}) {
    for (const int wantLoops : {0, 1, 3}) {
      SCOPED_TRACE(std::string(formatName(format)) + " playing " + std::to_string(wantLoops));
      MemorySink sink;
      const auto out = openFrameSink(sink, 40, 30, wantLoops, {.format = format});
      for (const ShownFrame& frame : frames) out->add(frame.picture, frame.delayMs);
      out->finish();
      int back = -1;
      const std::vector<ShownFrame> read = ourFrames(sink.bytes(), format, back);
      EXPECT_EQ(back, wantLoops);
      ASSERT_EQ(read.size(), frames.size());
      // Pillow reads the same frames and delays.
      const std::vector<ShownFrame> pillow =
          pillowFrames(sink.bytes(), format == ImageFormat::Gif ? "b.gif" : "b.webp", 40, 30);
      ASSERT_EQ(pillow.size(), frames.size());
      for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(read[i].delayMs, frames[i].delayMs);
        EXPECT_EQ(largestDifference(read[i].picture, frames[i].picture), 0);
        EXPECT_EQ(largestDifference(pillow[i].picture, frames[i].picture), 0);
        if (format == ImageFormat::Gif) {
          EXPECT_EQ(pillow[i].delayMs, frames[i].delayMs);
        }
      }
    }
  }
}

// A GIF of `frames` frames of 1 x 1 on a `side` x `side` canvas.
Bytes gifOfManyFrames(int side, int frames) {
  return gifOf([&](GifFileType* gif) {
    const GifColorType colours[] = {{255, 0, 0}, {0, 255, 0}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifPutScreenDesc(gif, side, side, 1, 0, map);
    GifPixelType pixel = 1;
    for (int i = 0; i < frames; ++i) {
      EGifPutImageDesc(gif, i % side, 0, 1, 1, false, nullptr);
      EGifPutLine(gif, &pixel, 1);
    }
    GifFreeMapObject(map);
  });
}

TEST(Frames, ThroughTheToolEachFrameIsTransformedOrOneIsPicked) {
  using clitest::runCli;
  const test::ScratchDirectory dir;
  const Bytes gif = throughPillow({}, "none", "a.gif", kPillowAnimation);
  test::writeFile(dir / "a.gif", gif);
  const std::string in = (dir / "a.gif").string();

  // Into WebP, every frame transformed as a picture of its own.
  const clitest::RunResult all = runCli({"--period", "4", in, (dir / "out.webp").string()});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  int loops = -1;
  const std::vector<ShownFrame> frames = ourFrames(test::readFile(dir / "out.webp"), ImageFormat::WebP, loops);
  EXPECT_EQ(loops, 3);
  ASSERT_EQ(frames.size(), 5u);
  // The tool's background is white unless the fields say otherwise.
  const std::vector<ShownFrame> shown = ourFrames(gif, ImageFormat::Gif, loops, makeColour(255, 255, 255));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i + 1);
    test::writeFile(dir / "frame.png", encodePicture(shown[i].picture, {.format = ImageFormat::Png}));
    ASSERT_EQ(runCli({"--period", "4", (dir / "frame.png").string(), (dir / "frame-out.png").string()}).status, 0);
    EXPECT_EQ(largestDifference(frames[i].picture, decode(test::readFile(dir / "frame-out.png")).picture), 0);
    EXPECT_EQ(frames[i].delayMs, shown[i].delayMs);
  }

  // Into PNG, the first frame and a warning; --frame picks another, silently.
  const clitest::RunResult first = runCli({"--mode", "none", in, (dir / "first.png").string()});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "strivane-cli: warning: " + in + ": GIF: 4 frames of 5 left out: PNG holds one (--frame N picks another)\n");
  clitest::RunSetup japanese;
  japanese.environment = {"LC_ALL=ja_JP.UTF-8"};
  EXPECT_EQ(runCli({"--mode", "none", in, (dir / "first.png").string()}, japanese).err,
            "strivane-cli: 警告: " + in +
                ": GIF: 全 5 フレームのうち 4 フレームを省きました: PNG が保持できるのは 1 フレームだけです "
                "(--frame N で別のフレームを選べます)\n");
  EXPECT_EQ(largestDifference(decode(test::readFile(dir / "first.png")).picture, shown[0].picture), 0);
  const clitest::RunResult third = runCli({"--mode", "none", "--frame", "3", in, (dir / "third.png").string()});
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.err, "");
  EXPECT_EQ(largestDifference(decode(test::readFile(dir / "third.png")).picture, shown[2].picture), 0);

  // Refusals: one line, OUTPUT as it was.
  test::writeFile(dir / "bomb.gif", gifOfManyFrames(4000, 100000));
  const Bytes old = {'o', 'l', 'd'};
  for (const auto& [args, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--frame", "6", in}, "strivane-cli: " + in + ": GIF: frame 6 was asked for, but the file holds 5 frames\n"},
           {{(dir / "bomb.gif").string()},
            "strivane-cli: " + (dir / "bomb.gif").string() +
                ": GIF: 269 frames of 4000 x 4000 pixels are more work than the limit of 4294967296 pixels in all "
                "frames\n"},
           {{"--frame", "0", in}, "--frame takes a frame's number, from 1, not \"0\""}}) {
    SCOPED_TRACE(says);
    test::writeFile(dir / "old.webp", old);
    std::vector<std::string> command = args;
    command.push_back((dir / "old.webp").string());
    const clitest::RunResult refused = runCli(command);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find(says), std::string::npos) << refused.err;
    EXPECT_EQ(test::readFile(dir / "old.webp"), old);
  }
}

// ---------------------------------------------------------------------------
// TIFF pages.

// Three pages by Pillow: 40 x 30 red, 40 x 30 green with a square, and
// 20 x 10 blue; with `sameSize`, the first two alone.
Bytes tiffPages(bool sameSize) {
  return throughPillow({}, "none", "pages.tif",
                       std::string("import sys\n"
                                   "from PIL import Image, ImageDraw\n"
                                   "a = Image.new('RGB', (40, 30), (200, 10, 10))\n"
                                   "b = Image.new('RGB', (40, 30), (10, 200, 10))\n"
                                   "ImageDraw.Draw(b).rectangle([5, 5, 12, 20], fill=(255, 255, 0))\n"
                                   "c = Image.new('RGB', (20, 10), (10, 10, 200))\n"
                                   "more = [b] if ") +
                           (sameSize ? "True" : "False") +
                           " else [b, c]\n"
                           "a.save(sys.argv[2], save_all=True, append_images=more, compression='tiff_deflate')\n");
}

// Every page of a TIFF file as Pillow reads it.
std::vector<Picture> pillowPages(const Bytes& file) {
  const Bytes raw = throughPillow(file, "in.tif", "pages",
                                  "import sys\n"
                                  "from PIL import Image, ImageSequence\n"
                                  "with open(sys.argv[2], 'wb') as out:\n"
                                  "    for page in ImageSequence.Iterator(Image.open(sys.argv[1])):\n"
                                  "        page = page.convert('RGB')\n"
                                  "        out.write(page.width.to_bytes(4, 'little') + page.height.to_bytes(4, 'little'))\n"
                                  "        out.write(page.tobytes())\n");
  std::vector<Picture> pages;
  for (std::size_t at = 0; at + 8 <= raw.size();) {
    const int width = raw[at] | raw[at + 1] << 8;
    const int height = raw[at + 4] | raw[at + 5] << 8;
    at += 8;
    Picture page = test::solid(width, height, 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x, at += 3) page.fillRect(x, y, x + 1, y + 1, makeColour(raw[at], raw[at + 1], raw[at + 2]));
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

TEST(TiffPages, GoPageByPageIntoTiffGifAndWebP) {
  using clitest::runCli;
  const test::ScratchDirectory dir;
  const Bytes pages = tiffPages(false);
  test::writeFile(dir / "pages.tif", pages);
  test::writeFile(dir / "two.tif", tiffPages(true));
  const std::vector<Picture> shown = pillowPages(pages);
  ASSERT_EQ(shown.size(), 3u);

  // Into TIFF, each page of its own size.
  ASSERT_EQ(runCli({"--mode", "none", (dir / "pages.tif").string(), (dir / "out.tif").string()}).status, 0);
  const std::vector<Picture> written = pillowPages(test::readFile(dir / "out.tif"));
  ASSERT_EQ(written.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(largestDifference(written[i], shown[i]), 0) << i;

  // Into WebP, pages of one size become frames.
  ASSERT_EQ(runCli({"--mode", "none", (dir / "two.tif").string(), (dir / "two.webp").string()}).status, 0);
  int loops = -1;
  const std::vector<ShownFrame> frames = ourFrames(test::readFile(dir / "two.webp"), ImageFormat::WebP, loops);
  ASSERT_EQ(frames.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(largestDifference(frames[i].picture, shown[i]), 0) << i;

  // --frame picks a page; a page of another size cannot join a GIF.
  ASSERT_EQ(runCli({"--mode", "none", "--frame", "3", (dir / "pages.tif").string(), (dir / "third.png").string()}).status,
            0);
  EXPECT_EQ(largestDifference(decode(test::readFile(dir / "third.png")).picture, shown[2]), 0);
  const Bytes old = {'o', 'l', 'd'};
  test::writeFile(dir / "old.gif", old);
  const clitest::RunResult refused = runCli({"--mode", "none", (dir / "pages.tif").string(), (dir / "old.gif").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "strivane-cli: " + (dir / "old.gif").string() +
                             ": GIF: a frame of 20 x 10 pixels cannot join frames of 40 x 30: GIF frames share one "
                             "canvas\n");
  EXPECT_EQ(test::readFile(dir / "old.gif"), old);
}

}  // namespace
}  // namespace strivane::codecs

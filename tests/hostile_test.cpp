// Files made to cost far more than they hold: each is refused in one line
// (or converted), in a few tens of MiB, leaving OUTPUT as it was. Every
// file is made here from a small honest one, so none is stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

#include <gtest/gtest.h>

#include "cli_test_files.h"
#include "codecs_fixtures.h"

namespace strivane::clitest {
namespace {

// The most a refused file may make the tool hold. The sanitizers' own
// books and shadow take more than the tool does.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakKiB = 256 << 10;
// An allocation of gigabytes that is never written still costs the
// sanitizer's shadow of it: a bound far below the frames' 6.4 GB each.
constexpr long kUnwrittenPeakKiB = 2 << 20;
#else
constexpr long kPeakKiB = 64 << 10;
#if defined(STRIVANE_TESTS_EMULATED)
// qemu-user keeps books on every page the guest maps, written or not: about
// 2% of the mapping, some 115 MiB for the frames of 6.4 GB. Still far below
// what writing the frames would take.
constexpr long kUnwrittenPeakKiB = 256 << 10;
#else
constexpr long kUnwrittenPeakKiB = kPeakKiB;
#endif
#endif

void putBig16(Bytes& file, std::size_t at, std::uint32_t v) {
  file[at] = static_cast<std::uint8_t>(v >> 8);
  file[at + 1] = static_cast<std::uint8_t>(v);
}

void putLittle24(Bytes& file, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::size_t findMarker(const Bytes& file, std::uint8_t marker, std::size_t from = 2) {
  for (std::size_t i = from; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == marker) return i;
  }
  throw std::runtime_error("no marker");
}

// A JPEG claiming `width` x `height` whose data end at once: its first
// scan's header, then the end-of-image marker.
Bytes jpegEndingAtOnce(std::uint16_t width, std::uint16_t height, bool progressive) {
  Bytes file = fixtures::writeJpeg(fixtures::randomSamples(16, 16, 3, 8, 1), {.progressive = progressive});
  const std::size_t sof = findMarker(file, progressive ? 0xC2 : 0xC0);
  putBig16(file, sof + 5, height);
  putBig16(file, sof + 7, width);
  const std::size_t sos = findMarker(file, 0xDA);
  file.resize(sos + 2 + (std::size_t{file[sos + 2]} << 8 | file[sos + 3]));
  file.insert(file.end(), {0xFF, 0xD9});
  return file;
}

// A progressive JPEG whose first scan comes `copies` times over.
Bytes jpegWithScanRepeated(int copies) {
  Bytes file = fixtures::writeJpeg(fixtures::randomSamples(64, 64, 3, 8, 2), {.progressive = true});
  const std::size_t first = findMarker(file, 0xDA);
  std::size_t next = first + 2;
  while (!(file[next] == 0xFF && file[next + 1] != 0 && (file[next + 1] < 0xD0 || file[next + 1] > 0xD7))) ++next;
  const Bytes scan(file.begin() + static_cast<std::ptrdiff_t>(first), file.begin() + static_cast<std::ptrdiff_t>(next));
  Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(next));
  for (int i = 1; i < copies; ++i) out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(next), file.end());
  return out;
}

// An honest progressive grey JPEG of many scans: the DC, then each AC
// coefficient on its own, each in `bits` steps of successive approximation.
Bytes jpegOfManyScans(int bits) {
  constexpr int kSide = 8;
  std::vector<jpeg_scan_info> scans;
  const auto add = [&](int ss, int se, int ah, int al) { scans.push_back({1, {0, 0, 0, 0}, ss, se, ah, al}); };
  add(0, 0, 0, bits - 1);
  for (int al = bits - 2; al >= 0; --al) add(0, 0, al + 1, al);
  for (int k = 1; k < DCTSIZE2; ++k) {
    add(k, k, 0, bits - 1);
    for (int al = bits - 2; al >= 0; --al) add(k, k, al + 1, al);
  }
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &bytes, &size);
  info.image_width = kSide;
  info.image_height = kSide;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  info.scan_info = scans.data();
  info.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&info, TRUE);
  std::uint8_t row[kSide];
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) row[x] = static_cast<std::uint8_t>(x * 31 + y * 17);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes file(bytes, bytes + size);
  std::free(bytes);
  return file;
}

using fixtures::pngChunk;

// A PNG's signature and header: 8-bit RGB of `width` x `height`.
Bytes pngHead(std::uint32_t width, std::uint32_t height, bool interlaced) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header(13);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  header[8] = 8;
  header[9] = 2;
  header[12] = interlaced ? 1 : 0;
  const Bytes ihdr = pngChunk("IHDR", header);
  file.insert(file.end(), ihdr.begin(), ihdr.end());
  return file;
}

// An interlaced PNG claiming `side` x `side` from a little data.
Bytes pngInterlacedClaim(std::uint32_t side) {
  Bytes file = pngHead(side, side, true);
  for (const Bytes& chunk : {pngChunk("IDAT", {0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1}), pngChunk("IEND", {})}) {
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  return file;
}

// A 16 x 16 PNG with a chunk of `type` that declares `declared` bytes
// (2^31 - 1 unless told) and holds a few.
Bytes pngWithHugeChunk(const char* type, std::uint32_t declared = 0x7FFFFFFF) {
  Bytes file = pngHead(16, 16, false);
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(declared >> (24 - 8 * i)));
  file.insert(file.end(), type, type + 4);
  for (int i = 0; i < 40; ++i) file.push_back(static_cast<std::uint8_t>('a' + i % 26));
  return file;
}

// `file` (a little-endian TIFF) with the value of `tag`, a SHORT or LONG,
// set to `value`.
Bytes tiffWithTag(Bytes file, std::uint16_t tag, std::uint32_t value) {
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8); };
  const std::size_t ifd = u16(4) | u16(6) << 16;
  for (std::size_t i = 0; i < u16(ifd); ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != tag) continue;
    const bool isShort = u16(entry + 2) == 3;
    for (std::size_t b = 0; b < (isShort ? 2u : 4u); ++b) file[entry + 8 + b] = static_cast<std::uint8_t>(value >> (8 * b));
    return file;
  }
  throw std::runtime_error("no such tag");
}

// A little-endian RGB TIFF of 4 rows in one strip of 64 bytes, whose
// header claims rows `width` pixels wide of `samples` bytes each.
Bytes tiffOfRowsClaiming(std::uint32_t width, std::uint32_t samples) {
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
      {256, width}, {257, 4}, {258, 8}, {259, 1}, {262, 2}, {273, 0}, {277, samples}, {278, 4}, {279, 64}};
  Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) file.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
  };
  const auto dataAt = static_cast<std::uint32_t>(8 + 2 + 12 * tags.size() + 4);
  put(static_cast<std::uint32_t>(tags.size()), 2);
  for (const auto& [tag, value] : tags) {
    put(tag, 2);
    put(4, 2);  // LONG
    put(1, 4);
    put(tag == 273 ? dataAt : value, 4);
  }
  put(0, 4);  // no next directory
  file.resize(file.size() + 64, 0x55);
  return file;
}

// An animation whose canvas claims `side` x `side`.
Bytes webpAnimationOnCanvas(std::uint32_t side) {
  Bytes file = fixtures::writeAnimatedWebP(fixtures::randomSamples(4, 4, 4, 8, 3));
  // VP8X: "VP8X", its length, 4 bytes of flags, then width - 1 and
  // height - 1 in 3 bytes each.
  EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8X");
  putLittle24(file, 24, side - 1);
  putLittle24(file, 27, side - 1);
  return file;
}

// A small GIF by Pillow whose screen descriptor claims a canvas of
// 40000 x 40000.
Bytes gifOnHugeCanvas() {
  Bytes gif = fixtures::throughPillow(fixtures::writePng(fixtures::randomSamples(4, 4, 3, 8, 8), {}), "in.png", "f.gif",
                                      "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])\n");
  for (const std::size_t at : {6, 8}) {
    gif[at] = 40000 & 0xFF;
    gif[at + 1] = 40000 >> 8;
  }
  return gif;
}

// A small file by heif-enc or avifenc whose "ispe" boxes (its pictures'
// sizes) claim `side` x `side`.
Bytes heifClaiming(const std::vector<std::string>& encoder, const std::string& name, std::uint32_t side) {
  Bytes file = fixtures::throughTool(fixtures::writePng(fixtures::randomSamples(16, 16, 3, 8, 9), {}), "in.png", name,
                                     encoder);
  const std::string box = "ispe";
  int found = 0;
  for (auto at = file.begin(); (at = std::search(at, file.end(), box.begin(), box.end())) != file.end(); ++at, ++found) {
    const std::size_t sizes = static_cast<std::size_t>(at - file.begin()) + 8;  // past the version and flags
    for (std::size_t i = 0; i < 8; ++i) file[sizes + i] = static_cast<std::uint8_t>(side >> (24 - 8 * (i % 4)));
  }
  EXPECT_GT(found, 0);
  return file;
}

Bytes cutShort(Bytes file) {
  file.resize(file.size() / 2);
  return file;
}

struct HostileCase {
  std::string name;
  Bytes file;
  std::vector<std::string> options;
  std::string says;  // what the one line says
};

TEST(HostileFiles, AreRefusedInOneLineAndLittleMemoryLeavingTheOutputAsItWas) {
  const Bytes tiledTiff = fixtures::writeTiff(fixtures::randomSamples(16, 16, 3, 8, 4), {.tiled = true});
  const std::vector<HostileCase> cases = {
      {"raw frames of a typo", Bytes(300, 7), {"--raw", "46341x46341"}, "more than the budget of 2 GiB (--max-memory raises it)"},
      {"raw frames of one long row", Bytes(300, 7), {"--raw", "2147483647x1"}, "more than the budget of 2 GiB"},
      {"baseline JPEG ending at once", jpegEndingAtOnce(65500, 43000, false), {}, "JPEG: the data end early"},
      {"progressive JPEG ending at once", jpegEndingAtOnce(30000, 30000, true), {}, "is too short for a picture of 30000 x 30000"},
      {"progressive JPEG with a scan 20000 times", jpegWithScanRepeated(20000), {}, "JPEG: corrupt data"},
      {"progressive JPEG of 641 scans", jpegOfManyScans(10), {}, "JPEG: more than 500 scans"},
      {"interlaced PNG claiming 46000 x 46000", pngInterlacedClaim(46000), {}, "is too short for a picture of 46000 x 46000"},
      {"TIFF strips of rows of 600 MiB", tiffOfRowsClaiming(16'000'000, 40), {},
       "TIFF: the file is too short for a picture of 16000000 x 4"},
      {"TIFF tile claiming 16384 x 16384",
       tiffWithTag(tiffWithTag(tiledTiff, 322, 16384), 323, 16384), {}, "TIFF: "},
      {"WebP animation on a 23170 x 23170 canvas", webpAnimationOnCanvas(23170), {}, "more than the budget of 2 GiB (--max-memory raises it)"},
      {"PNG tEXt of 2 GiB", pngWithHugeChunk("tEXt"), {}, "PNG: the file ends early"},
      {"PNG zTXt of 2 GiB", pngWithHugeChunk("zTXt"), {}, "PNG: the file ends early"},
      {"PNG iTXt of 2 GiB", pngWithHugeChunk("iTXt"), {}, "PNG: the file ends early"},
      {"PNG eXIf of 2 GiB", pngWithHugeChunk("eXIf"), {}, "PNG: the file ends early"},
      {"PNG eXIf of 15 MiB", pngWithHugeChunk("eXIf", 15 << 20), {}, "PNG: the file ends early"},
      {"PNG sPLT of 2 GiB", pngWithHugeChunk("sPLT"), {}, "PNG: the file ends early"},
      {"PNG pCAL of 2 GiB", pngWithHugeChunk("pCAL"), {}, "PNG: the file ends early"},
      {"PNG sCAL of 2 GiB", pngWithHugeChunk("sCAL"), {}, "PNG: the file ends early"},
      {"PNG iCCP of 2 GiB", pngWithHugeChunk("iCCP"), {}, "PNG: "},
      {"GIF canvas of 40000 x 40000", gifOnHugeCanvas(), {}, "GIF: the file is too short for a picture of 40000 x 40000"},
      {"HEIC claiming 30000 x 30000", heifClaiming({"heif-enc", "IN", "-o", "OUT"}, "f.heic", 30000), {},
       "HEIF: a picture of 30000 x 30000 pixels needs"},
      {"AVIF claiming 30000 x 30000", heifClaiming({"avifenc", "-s", "10", "IN", "OUT"}, "f.avif", 30000), {},
       "AVIF: a picture of 30000 x 30000 pixels needs"},
      {"JPEG XL cut short",
       cutShort(fixtures::throughTool(fixtures::writePng(fixtures::randomSamples(64, 64, 3, 8, 10), {}), "in.png",
                                      "f.jxl", {"cjxl", "IN", "OUT", "-d", "1"})),
       {}, "JPEG XL: the file ends early"},
  };
  const ScratchDirectory dir;
  const Bytes old = {'o', 'l', 'd'};
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "in", c.file);
    writeFile(dir / "out.png", old);
    std::vector<std::string> args = c.options;
    args.push_back((dir / "in").string());
    args.push_back((dir / (c.options.empty() ? "out.png" : "out.png.raw")).string());
    if (!c.options.empty()) writeFile(dir / "out.png.raw", old);
    const RunResult result = runCli(args);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_LT(result.peakKiB, kPeakKiB);
    EXPECT_EQ(readFile(dir / "out.png"), old);
    if (!c.options.empty()) {
      EXPECT_EQ(readFile(dir / "out.png.raw"), old);
    }
  }
}

TEST(HostileFiles, TheBudgetGoesBothWays) {
  const ScratchDirectory dir;
  // An honest interlaced 2000 x 1000 PNG needs about 12 MiB to read whole.
  writeFile(dir / "in.png", fixtures::writePng(fixtures::randomSamples(2000, 1000, 3, 8, 5), {.interlaced = true}));
  const RunResult low = runCli({"--max-memory", "8M", (dir / "in.png").string(), (dir / "low.png").string()});
  EXPECT_EQ(low.status, 1);
  EXPECT_NE(low.err.find("more than the budget of 8 MiB (--max-memory raises it)"), std::string::npos) << low.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "low.png"));
  EXPECT_EQ(runCli({"--max-memory", "16M", (dir / "in.png").string(), (dir / "high.png").string()}).status, 0);

  // Raw frames past the default, allowed by a larger budget: a wrong size
  // then costs what the input holds, not what the size names.
  writeFile(dir / "short.raw", Bytes(300, 7));
  const RunResult raised = runCli({"--max-memory", "32G", "--raw", "46341x46341", (dir / "short.raw").string(),
                                   (dir / "out.raw").string()});
  EXPECT_EQ(raised.status, 1);
  EXPECT_NE(raised.err.find("frame 1 is cut short"), std::string::npos) << raised.err;
  EXPECT_LT(raised.peakKiB, kUnwrittenPeakKiB);

  for (const char* wrong : {"0", "1", "512", "12X", "G", "-1G", "1.5.2G"}) {
    SCOPED_TRACE(wrong);
    const RunResult result = runCli({"--max-memory", wrong, (dir / "in.png").string(), (dir / "x.png").string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("--max-memory takes a size"), std::string::npos) << result.err;
  }
}

// Writes `bytes`, then zeros, into the FIFO at `path` until its reader
// goes or `limit` bytes have gone.
void feed(const std::filesystem::path& path, const Bytes& bytes, std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::uint64_t sent = 0;
  if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    const Bytes zeros(std::size_t{1} << 20, 0);
    while (sent < limit && ::write(fd, zeros.data(), zeros.size()) > 0) sent += zeros.size();
  }
  ::close(fd);
}

TEST(HostileFiles, StandardInputIsReadOnlyAsFarAsTheWebPFileSays) {
  std::signal(SIGPIPE, SIG_IGN);  // the feeder learns of the tool's end by EPIPE
  const ScratchDirectory dir;
  const Bytes webp = fixtures::writeWebP(fixtures::randomSamples(8, 8, 4, 8, 6), {});
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::thread feeder(feed, dir / "pipe", webp, std::uint64_t{2} << 30);
  RunSetup setup;
  setup.input = (dir / "pipe").string();
  const RunResult result = runCli({"--mode", "none", "-", (dir / "out.png").string()}, setup);
  feeder.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_LT(result.peakKiB, kPeakKiB);
}

TEST(HostileFiles, ABmpWrittenToAPipeTakesFlatMemoryAndTheSameBytes) {
  const ScratchDirectory dir;
  writeFile(dir / "in.png", fixtures::writeFlatPng(4000, 4000));  // a BMP of 48 MB
  ASSERT_EQ(runCli({(dir / "in.png").string(), (dir / "file.bmp").string()}).status, 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  Bytes piped;
  std::thread reader([&] {
    const int fd = ::open((dir / "pipe").c_str(), O_RDONLY | O_CLOEXEC);
    Bytes buffer(std::size_t{1} << 20);
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      piped.insert(piped.end(), buffer.begin(), buffer.begin() + got);
    }
    ::close(fd);
  });
  RunSetup setup;
  setup.output = (dir / "pipe").string();
  const RunResult result = runCli({"--format", "bmp", (dir / "in.png").string(), "-"}, setup);
  reader.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_LT(result.peakKiB, kPeakKiB);
  EXPECT_TRUE(piped == readFile(dir / "file.bmp"));
}

}  // namespace
}  // namespace strivane::clitest

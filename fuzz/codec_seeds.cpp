// Writes small pictures in every format and option the codecs write, to
// seed the codec fuzzers: codec_seeds DIR makes DIR/png, DIR/jpeg,
// DIR/tiff, DIR/webp, DIR/gif, DIR/avif, DIR/jxl, and DIR/heif from the
// AVIF files. Beside them, one bomb of each kind: a few bytes
// that claim a picture of gigabytes, so that the fuzzers start where a
// reader that trusts a header would take gigabytes or minutes.
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "codecs/codecs.h"

namespace {

using strivane::codecs::ImageFormat;
using strivane::codecs::TiffCompression;
using strivane::codecs::WriteOptions;

// Gives each pixel a colour worked out from its place, so a size yields the same picture on each
// run. The casts keep the low eight bits: at x = 18 the first channel is 720, stored as 208.
strivane::Picture picture(int width, int height) {
  strivane::PictureFormat format;
  format.width = width;
  format.height = height;
  strivane::Picture p = strivane::Picture::blank(format);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      p.fillRect(x, y, x + 1, y + 1,
                 strivane::makeColour(static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 30),
                                      static_cast<std::uint8_t>((x ^ y) * 17)));
    }
  }
  return p;
}

using Bytes = std::vector<std::uint8_t>;

// The CRC that ends a PNG chunk, worked out bit by bit without a table. 0 - (crc & 1) is all ones
// when the low bit is set and zero otherwise, so the polynomial is applied only for a set bit.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Appends the low `bytes` bytes of v, highest first, as PNG wants: 46000 in four bytes becomes 00
// 00 B3 B0.
void putBig(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The same with the lowest byte first, for TIFF and RIFF: 23169 in three bytes becomes 81 5A 00.
void putLittle(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// `declared` goes into the length field as given and need not match data.size(); that is how a
// chunk can claim more than it holds. `type` must have at least four characters.
void pngChunk(Bytes& out, const char* type, const Bytes& data, std::uint32_t declared) {
  putBig(out, declared, 4);
  // Taken after the length field, because a PNG CRC covers the type and the data but not the
  // length.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putBig(out, crc32(out.data() + start, out.size() - start), 4);
}

// Makes one of two bombs. Without hugeChunk the claim lies in the picture's size; with it the
// picture is a modest 16 x 16 and the claim lies in the length of that one chunk.
Bytes pngBomb(bool interlaced, const char* hugeChunk) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  putBig(header, interlaced ? 46000 : 16, 4);
  putBig(header, interlaced ? 46000 : 16, 4);
  // Eight bits per channel, RGB, then the interlace flag last. At 46000 x 46000 that claims 46000
  // * 46000 * 3 = 6,348,000,000 bytes of pixels.
  header.insert(header.end(), {8, 2, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  pngChunk(file, "IHDR", header, static_cast<std::uint32_t>(header.size()));
  if (hugeChunk != nullptr) {
    // Declares 2^31 - 1 bytes, the largest length PNG allows, but brings 40. The CRC is over those
    // 40, and the file ends here without IDAT or IEND.
    pngChunk(file, hugeChunk, Bytes(40, 'a'), 0x7FFFFFFF);
    return file;
  }
  const Bytes deflated = {0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1};
  pngChunk(file, "IDAT", deflated, static_cast<std::uint32_t>(deflated.size()));
  pngChunk(file, "IEND", {}, 0);
  return file;
}

// A JPEG of the codecs' claiming 46000 x 46000 (progressive when asked),
// its first scan `copies` times over, then the end at once.
Bytes jpegBomb(bool progressive, int copies) {
  WriteOptions options;
  options.format = ImageFormat::Jpeg;
  Bytes file = strivane::codecs::encodePicture(picture(16, 16), options);
  // Starts behind the two-byte start marker. Neither search has an end test, so the encoder must
  // write a baseline frame header (FF C0) and, after it, a scan header (FF DA).
  std::size_t sof = 2;
  while (!(file[sof] == 0xFF && file[sof + 1] == 0xC0)) ++sof;
  // Only the marker changes; the tables and the scan header stay as the baseline encoder wrote
  // them.
  if (progressive) file[sof + 1] = 0xC2;
  for (int i = 0; i < 2; ++i) {
    // Behind the marker come two bytes of length and one of precision, so the height is at sof + 5
    // and the width at sof + 7, both high byte first: 46000 is B3 B0.
    file[sof + 5 + 2 * i] = 46000 >> 8;
    file[sof + 6 + 2 * i] = 46000 & 0xFF;
  }
  std::size_t sos = sof;
  while (!(file[sos] == 0xFF && file[sos + 1] == 0xDA)) ++sos;
  // The segment length counts its own two bytes but not the marker, so this is the first byte of
  // compressed data. A length of 12 puts it at sos + 14.
  const std::size_t data = sos + 2 + (std::size_t{file[sos + 2]} << 8 | file[sos + 3]);
  // Header and compressed data of the scan, without the two-byte end marker. It must be copied
  // before the resize below cuts that data off.
  const Bytes scan(file.begin() + static_cast<std::ptrdiff_t>(sos), file.end() - 2);
  file.resize(data);
  // The scan left in the file is a bare header, so one copy gives a scan without data, and 200
  // give that one followed by 199 whole ones.
  for (int i = 1; i < copies; ++i) file.insert(file.end(), scan.begin(), scan.end());
  file.insert(file.end(), {0xFF, 0xD9});
  return file;
}

// A 16 x 16 tiled TIFF whose one tile claims 16384 x 16384 pixels.
Bytes tiffBomb() {
  Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Tags stand in ascending order, as TIFF asks. The tile claims 16384 * 16384 * 3 = 805,306,368
  // bytes uncompressed, while its byte count says 100, found at offset 200.
  const std::pair<std::uint16_t, std::uint32_t> entries[] = {
      {256, 16}, {257, 16}, {258, 8}, {259, 1}, {262, 2}, {277, 3}, {322, 16384}, {323, 16384}, {324, 200}, {325, 100}};
  putLittle(file, std::size(entries), 2);
  for (const auto& [tag, value] : entries) {
    putLittle(file, tag, 2);
    putLittle(file, 4, 2);  // LONG
    putLittle(file, 1, 4);
    putLittle(file, value, 4);
  }
  putLittle(file, 0, 4);
  // The directory ends at 8 + 2 + 10 * 12 + 4 = 134. Filling up to 300 covers the gap and the
  // tile's 100 bytes from 200 on.
  file.resize(300, 0x55);
  return file;
}

// A 2 x 2 uncompressed TIFF whose directory holds a camera and points at
// an EXIF directory holding the date taken: the entries the reader makes
// an EXIF block of.
Bytes tiffWithExif() {
  Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Fixed places for the parts, each of which must end before the next begins, since resize()
  // would otherwise cut it short. The main directory has 12 entries and ends at 8 + 2 + 144 + 4 =
  // 158, the EXIF one at 218.
  constexpr std::uint32_t kExifAt = 200;
  constexpr std::uint32_t kMakeAt = 240;
  constexpr std::uint32_t kDateAt = 260;
  constexpr std::uint32_t kPixelsAt = 290;
  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
  };
  const Entry entries[] = {{256, 4, 1, 2},       {257, 4, 1, 2},           {258, 3, 1, 8},  {259, 3, 1, 1},
                           {262, 3, 1, 2},       {271, 2, 12, kMakeAt},    {273, 4, 1, kPixelsAt},
                           {274, 3, 1, 6},       {277, 3, 1, 3},           {278, 4, 1, 2},  {279, 4, 1, 12},
                           {34665, 4, 1, kExifAt}};
  const auto directory = [&](std::span<const Entry> list) {
    putLittle(file, static_cast<std::uint32_t>(list.size()), 2);
    for (const Entry& e : list) {
      putLittle(file, e.tag, 2);
      putLittle(file, e.type, 2);
      putLittle(file, e.count, 4);
      // Four bytes serve a SHORT too: in little-endian order its two bytes come first in the
      // field, where TIFF expects them.
      putLittle(file, e.value, 4);
    }
    putLittle(file, 0, 4);
  };
  directory(entries);
  file.resize(kExifAt, 0);
  const Entry exif[] = {{36867, 2, 20, kDateAt}};
  directory(exif);
  file.resize(kMakeAt, 0);
  const std::string make = "Test camera";
  file.insert(file.end(), make.begin(), make.end());
  // The zero fill also ends the text: the entry counts 12 characters, the 11 of the name and a
  // NUL. The date gets its twentieth the same way.
  file.resize(kDateAt, 0);
  const std::string date = "2024:01:02 03:04:05";
  file.insert(file.end(), date.begin(), date.end());
  file.resize(kPixelsAt, 0);
  // Two rows of two RGB pixels, 2 * 2 * 3 = 12 bytes, as tag 279 declares.
  file.resize(kPixelsAt + 12, 0x80);
  return file;
}

// An animation of one small frame on a 23170 x 23170 canvas.
Bytes webpBomb() {
  WriteOptions options;
  options.format = ImageFormat::WebP;
  const Bytes still = strivane::codecs::encodePicture(picture(5, 3), options);
  const Bytes frame(still.begin() + 12, still.end());  // the VP8L chunk
  Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  putLittle(body, 10, 4);
  putLittle(body, 0x12, 4);  // animation and alpha
  // WebP stores canvas and frame sizes less one. At four bytes a pixel this canvas takes
  // 2,147,395,600 bytes, just under 2^31.
  putLittle(body, 23170 - 1, 3);
  putLittle(body, 23170 - 1, 3);
  body.insert(body.end(), {'A', 'N', 'I', 'M'});
  putLittle(body, 6, 4);
  putLittle(body, 0, 4);
  putLittle(body, 0, 2);
  body.insert(body.end(), {'A', 'N', 'M', 'F'});
  // The 16 are the frame's own header: place, size and duration at three bytes each, and one byte
  // of flags. A change to the fields below must change this number too.
  putLittle(body, static_cast<std::uint32_t>(16 + frame.size()), 4);
  putLittle(body, 0, 3);
  putLittle(body, 0, 3);
  putLittle(body, 5 - 1, 3);
  putLittle(body, 3 - 1, 3);
  putLittle(body, 100, 3);
  body.push_back(0);
  body.insert(body.end(), frame.begin(), frame.end());
  if (body.size() % 2 != 0) body.push_back(0);
  Bytes file = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out the tag and the size field itself, but counts "WEBP", with which body
  // begins.
  putLittle(file, static_cast<std::uint32_t>(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// A GIF claiming a 65535 x 65535 canvas for one frame of 2 x 2.
Bytes gifBomb() {
  WriteOptions options;
  options.format = ImageFormat::Gif;
  Bytes file = strivane::codecs::encodePicture(picture(2, 2), options);
  // The canvas width and height, two bytes each, follow the six-byte signature. The frame has its
  // own size further on, which stays 2 x 2.
  file[6] = file[7] = file[8] = file[9] = 0xFF;
  return file;
}

// A file that cannot be opened gives an empty result, which the size test in main() lets through
// unpatched.
Bytes readSeed(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeSeed(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: codec_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::vector<std::uint8_t> icc(200, 0x42);
  // An EXIF block of one entry (orientation 6) and a short XMP packet.
  const std::vector<std::uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0,
                                          1,   0,   0,  0, 6, 0, 0, 0, 0, 0, 0,    0};
  const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  const std::vector<std::uint8_t> xmp(packet.begin(), packet.end());
  // The options are filled by position, so every row names a TIFF compression, also for the other
  // formats.
  struct Seed {
    const char* folder;
    const char* name;
    WriteOptions options;
  };
  const std::vector<Seed> seeds = {
      {"png", "plain.png", {ImageFormat::Png, std::nullopt, TiffCompression::Deflate, {}, {}, {}, {}}},
      {"jpeg", "q95.jpg", {ImageFormat::Jpeg, std::nullopt, TiffCompression::Deflate, {}, {}, {}, {}}},
      {"jpeg", "q30-icc.jpg", {ImageFormat::Jpeg, 30, TiffCompression::Deflate, icc, {}, {}, {}}},
      {"tiff", "deflate.tif", {ImageFormat::Tiff, std::nullopt, TiffCompression::Deflate, {}, {}, {}, {}}},
      {"tiff", "none-icc.tif", {ImageFormat::Tiff, std::nullopt, TiffCompression::None, icc, {}, {}, {}}},
      {"webp", "lossless.webp", {ImageFormat::WebP, std::nullopt, TiffCompression::Deflate, {}, {}, {}, {}}},
      {"webp", "lossy-icc.webp", {ImageFormat::WebP, 50, TiffCompression::Deflate, icc, {}, {}, {}}},
      {"gif", "plain.gif", {ImageFormat::Gif, std::nullopt, TiffCompression::Deflate, {}, {}, {}, {}}},
      {"avif", "lossless.avif", {ImageFormat::Avif, std::nullopt, TiffCompression::Deflate, {}, {}, {}, {}}},
      {"avif", "lossy-icc.avif", {ImageFormat::Avif, 50, TiffCompression::Deflate, icc, {}, {}, {}}},
      {"jxl", "lossless.jxl", {ImageFormat::Jxl, std::nullopt, TiffCompression::Deflate, {}, {}, {}, {}}},
      {"jxl", "lossy.jxl", {ImageFormat::Jxl, 50, TiffCompression::Deflate, {}, {}, {}, {}}},
      {"png", "metadata.png", {ImageFormat::Png, std::nullopt, TiffCompression::Deflate, {}, exif, xmp, {}}},
      {"tiff", "metadata.tif", {ImageFormat::Tiff, std::nullopt, TiffCompression::None, {}, exif, xmp, {}}},
      {"gif", "metadata.gif", {ImageFormat::Gif, std::nullopt, TiffCompression::Deflate, {}, exif, xmp, {}}},
      {"jxl", "metadata.jxl", {ImageFormat::Jxl, std::nullopt, TiffCompression::Deflate, {}, exif, xmp, {}}},
  };
  for (const Seed& seed : seeds) {
    // The width goes in front of the name, which keeps the two sizes apart: 5-plain.png and
    // 19-plain.png.
    for (const auto& [width, height] : {std::pair{5, 3}, std::pair{19, 9}}) {
      std::filesystem::create_directories(root / seed.folder);
      const std::vector<std::uint8_t> bytes = strivane::codecs::encodePicture(picture(width, height), seed.options);
      std::ofstream out(root / seed.folder / (std::to_string(width) + "-" + seed.name), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  writeSeed(root / "png" / "bomb-interlaced.png", pngBomb(true, nullptr));
  for (const char* chunk : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf"}) {
    writeSeed(root / "png" / (std::string("bomb-") + chunk + ".png"), pngBomb(false, chunk));
  }
  writeSeed(root / "jpeg" / "bomb-baseline.jpg", jpegBomb(false, 1));
  writeSeed(root / "jpeg" / "bomb-progressive.jpg", jpegBomb(true, 1));
  writeSeed(root / "jpeg" / "bomb-scans.jpg", jpegBomb(true, 200));
  writeSeed(root / "tiff" / "bomb-tile.tif", tiffBomb());
  writeSeed(root / "tiff" / "exif.tif", tiffWithExif());
  writeSeed(root / "webp" / "bomb-canvas.webp", webpBomb());
  writeSeed(root / "gif" / "bomb-canvas.gif", gifBomb());
  // HEIF files are not written here: AVIF files under a HEIF brand lead
  // libheif through the same boxes.
  for (const auto& entry : std::filesystem::directory_iterator(root / "avif")) {
    Bytes file = readSeed(entry.path());
    // An AVIF file opens with its ftyp box: four bytes of size, four of type, then the major brand
    // at offset 8. Only that brand is replaced; the compatible brands after it stay.
    if (file.size() >= 12) std::copy_n("mif1", 4, file.begin() + 8);
    // This loop must come after the seeds are written, as it reads them back from the avif folder.
    // Whatever else lies in that folder is converted too.
    writeSeed(root / "heif" / (entry.path().stem().string() + ".heic"), file);
  }
  return 0;
}

#include "fuzz/codec_fuzz.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.h"

namespace strivane::fuzz {
namespace {

using codecs::ImageFormat;

// Pictures above this size are skipped after their header, so that a run
// stays within the fuzzer's memory and time limits; the codecs' own limit
// is far larger and is checked from the headers, which every input reaches.
constexpr std::uint64_t kFuzzMaxPixelBytes = std::uint64_t{16} << 20;
// What one input may make the codecs hold, well inside the fuzzer's
// -malloc_limit_mb and -rss_limit_mb (fuzz/run.sh): a file that takes
// more than its budget fails the run.
constexpr codecs::ReadLimits kFuzzLimits{.memoryBytes = std::uint64_t{64} << 20};
constexpr Colour kBackground = makeColour(12, 200, 99);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "codec fuzzer: %s\n", what.c_str());
  std::abort();
}

std::vector<std::uint8_t> withSignature(ImageFormat format, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> bytes;
  if (codecs::detectFormat(data.first(std::min(data.size(), codecs::kSignatureBytes))) != format) {
    switch (format) {
      case ImageFormat::Png:
        bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        break;
      case ImageFormat::Jpeg:
        bytes = {0xFF, 0xD8, 0xFF};
        break;
      case ImageFormat::Tiff:
        bytes = {'I', 'I', 42, 0};
        break;
      case ImageFormat::WebP: {
        const auto size = static_cast<std::uint32_t>(data.size() + 4);
        bytes = {'R', 'I', 'F', 'F', static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                 static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24), 'W', 'E', 'B', 'P'};
        break;
      }
      case ImageFormat::Gif:
        bytes = {'G', 'I', 'F', '8', '9', 'a'};
        break;
      case ImageFormat::Jxl:
        bytes = {0xFF, 0x0A};
        break;
      case ImageFormat::Heif:
      case ImageFormat::Avif: {
        // The box structure starts at the first byte: the brand is set in
        // place, or a "ftyp" box of its own comes first.
        const char* const box = format == ImageFormat::Heif ? "ftypheic" : "ftypavif";
        const std::array<std::uint8_t, 8> ftyp = {std::uint8_t(box[0]), std::uint8_t(box[1]), std::uint8_t(box[2]),
                                                  std::uint8_t(box[3]), std::uint8_t(box[4]), std::uint8_t(box[5]),
                                                  std::uint8_t(box[6]), std::uint8_t(box[7])};
        if (data.size() >= codecs::kSignatureBytes) {
          bytes.assign(data.begin(), data.end());
          // A first byte of 0 (a box under 16 MiB) starts no other format.
          bytes[0] = 0;
          std::copy(ftyp.begin(), ftyp.end(), bytes.begin() + 4);
          return bytes;
        }
        bytes = {0, 0, 0, 12};
        bytes.insert(bytes.end(), ftyp.begin(), ftyp.end());
        break;
      }
      case ImageFormat::Bmp:
        break;
    }
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// Every row of `bytes`, or false for a file the codecs refuse (or one too
// large for a fuzzing run).
bool readRows(std::span<const std::uint8_t> bytes, std::int32_t& width, std::int32_t& height,
              std::vector<std::uint8_t>& rows, std::vector<std::uint8_t>& icc, ImageFormat& format) {
  try {
    codecs::MemorySource source(bytes, "fuzz");
    std::unique_ptr<codecs::RowSource> reader = codecs::openRowSource(source, kBackground, kFuzzLimits);
    width = reader->width();
    height = reader->height();
    format = reader->format();
    if (width <= 0 || height <= 0) fail("a picture without pixels was opened");
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * codecs::kBytesPerPixel;
    if (rowBytes * static_cast<std::uint64_t>(height) > kFuzzMaxPixelBytes) return false;
    rows.resize(rowBytes * static_cast<std::uint64_t>(height));
    for (std::int32_t y = 0; y < height; ++y) reader->readRow(rows.data() + y * rowBytes);
    icc.assign(reader->iccProfile().begin(), reader->iccProfile().end());
    return true;
  } catch (const codecs::ECodecError& error) {
    if (std::strchr(error.what(), '\n') != nullptr) fail("an error of more than one line");
    return false;
  } catch (const EOutOfMemory&) {
    return false;
  }
}

std::vector<std::uint8_t> writeRows(const std::vector<std::uint8_t>& rows, std::int32_t width, std::int32_t height,
                                    const codecs::WriteOptions& options) {
  codecs::MemorySink sink("fuzz-out");
  std::unique_ptr<codecs::RowSink> writer = codecs::openRowSink(sink, width, height, options);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * codecs::kBytesPerPixel;
  for (std::int32_t y = 0; y < height; ++y) writer->writeRow(rows.data() + y * rowBytes);
  writer->finish();
  return sink.take();
}

}  // namespace

int fuzzCodec(ImageFormat format, std::span<const std::uint8_t> data) {
  const std::vector<std::uint8_t> bytes = withSignature(format, data);
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> icc;
  ImageFormat found = format;
  if (!readRows(bytes, width, height, rows, icc, found)) return 0;
  if (found != format) fail("another format was read");

  // Written again, in the same format and in PNG, with the profile. AV1
  // and JPEG XL encoding take far longer than the decoding fuzzed here:
  // HEIF, AVIF and JPEG XL are written in PNG only, for more inputs a
  // second (the writers have tests of their own).
  const bool slowToWrite = format == ImageFormat::Heif || format == ImageFormat::Avif || format == ImageFormat::Jxl;
  const auto fits = [&](std::int32_t side) { return width <= side && height <= side; };
  const bool fitsFormat = !(format == ImageFormat::WebP && !fits(codecs::kMaxWebPSide)) &&
                          !(format == ImageFormat::Jpeg && !fits(codecs::kMaxJpegSide)) &&
                          !(format == ImageFormat::Gif && !fits(codecs::kMaxGifSide));
  for (const ImageFormat out : {format, ImageFormat::Png}) {
    if (out == format && (slowToWrite || !fitsFormat)) continue;
    codecs::WriteOptions options;
    options.format = out;
    options.iccProfile = icc;
    std::vector<std::uint8_t> written;
    try {
      written = writeRows(rows, width, height, options);
    } catch (const Exception& error) {
      fail(std::string("writing what was read failed: ") + error.what());
    }
    std::int32_t backWidth = 0;
    std::int32_t backHeight = 0;
    std::vector<std::uint8_t> back;
    std::vector<std::uint8_t> backIcc;
    ImageFormat backFormat = out;
    if (!readRows(written, backWidth, backHeight, back, backIcc, backFormat)) fail("what was written does not read back");
    if (backFormat != out || backWidth != width || backHeight != height) fail("the size changed by writing");
    // GIF keeps 256 colours of more.
    const bool lossless = out != ImageFormat::Jpeg && out != ImageFormat::Gif;
    if (lossless && back != rows) fail("pixels changed by writing");
  }
  return 0;
}

}  // namespace strivane::fuzz

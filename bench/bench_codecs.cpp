// Decoding and encoding each format at 4000 x 3000 through the codec
// module's rows, beside a plain copy of the same rows, so that the cost of
// the stripe transform (bench_transform.cpp) can be set against the
// codecs' own.
//
//   CodecDecode/<format>/photo   a photograph-like file, read row by row from memory
//   CodecEncode/<format>/photo   the same picture written to memory
//   CodecEncode/<format>/stripes a transform's result (cells of three stripes)
//   RowCopy/4000x3000            memcpy of the 24-bit rows, for scale
//
// The photograph-like picture is smooth colour with a little noise, so
// that the compressors neither find it trivial nor incompressible.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "picture/picture.h"

namespace {

using strivane::Picture;
using strivane::codecs::ImageFormat;
using strivane::codecs::WriteOptions;

constexpr std::int32_t kWidth = 4000;
constexpr std::int32_t kHeight = 3000;
constexpr std::size_t kRowBytes = std::size_t{kWidth} * strivane::codecs::kBytesPerPixel;

// A 24-bit top-down picture from a colour rule.
template <typename Rule>
Picture makePicture(Rule rule) {
  strivane::PictureFormat format;
  format.width = kWidth;
  format.height = kHeight;
  format.rowOrder = strivane::RowOrder::TopDown;
  Picture picture = Picture::blank(format);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* row = picture.drawableRow(y);
    for (std::int32_t x = 0; x < kWidth; ++x) rule(x, y, row + x * 3);
  }
  return picture;
}

struct Fixture {
  Picture photo;
  Picture stripes;
  std::map<ImageFormat, std::vector<std::uint8_t>> photoFiles;

  Fixture() {
    std::uint32_t state = 1;
    photo = makePicture([&](int x, int y, std::uint8_t* bgr) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 30);
      const double v = 128 + 60 * std::sin(x / 150.0) * std::cos(y / 90.0) + 40 * std::sin((x + y) / 37.0);
      bgr[2] = static_cast<std::uint8_t>(v + noise);
      bgr[1] = static_cast<std::uint8_t>(v * 0.8 + noise + 20);
      bgr[0] = static_cast<std::uint8_t>(255 - v + noise);
    });
    // Cells 15 pixels wide (stripes of 5) and 10 high, as the default
    // fields paint them.
    stripes = makePicture([](int x, int y, std::uint8_t* bgr) {
      const auto v = static_cast<std::uint8_t>((x / 15 * 37 + y / 10 * 11) & 0xFF);
      const int stripe = x % 15 / 5;
      bgr[2] = stripe == 0 ? v : 255;
      bgr[1] = stripe == 1 ? v : 255;
      bgr[0] = stripe == 2 ? v : 255;
    });
  }

  const std::vector<std::uint8_t>& photoFile(const WriteOptions& options) {
    auto found = photoFiles.find(options.format);
    if (found == photoFiles.end()) {
      found = photoFiles.emplace(options.format, strivane::codecs::encodePicture(photo, options)).first;
    }
    return found->second;
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void decode(benchmark::State& state, WriteOptions options) {
  const std::vector<std::uint8_t>& file = fixture().photoFile(options);
  std::vector<std::uint8_t> row(kRowBytes);
  for (auto _ : state) {
    strivane::codecs::MemorySource source(file, "bench");
    const auto rows = strivane::codecs::openRowSource(source, strivane::makeColour(255, 255, 255));
    while (rows->rowsRead() < rows->height()) rows->readRow(row.data());
    benchmark::DoNotOptimize(row.data());
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kHeight * static_cast<std::int64_t>(kRowBytes));
}

void encode(benchmark::State& state, WriteOptions options, bool stripes) {
  const Picture& picture = stripes ? fixture().stripes : fixture().photo;
  std::size_t size = 0;
  for (auto _ : state) {
    strivane::codecs::MemorySink sink("bench");
    const auto rows = strivane::codecs::openRowSink(sink, kWidth, kHeight, options);
    for (std::int32_t y = 0; y < kHeight; ++y) rows->writeRow(picture.row(y));
    rows->finish();
    size = sink.bytes().size();
  }
  state.counters["file_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kHeight * static_cast<std::int64_t>(kRowBytes));
}

void rowCopy(benchmark::State& state) {
  const Picture& picture = fixture().photo;
  std::vector<std::uint8_t> row(kRowBytes);
  for (auto _ : state) {
    for (std::int32_t y = 0; y < kHeight; ++y) std::memcpy(row.data(), picture.row(y), kRowBytes);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kHeight * static_cast<std::int64_t>(kRowBytes));
}

// Each step takes from a few milliseconds to seconds: real time.
void configure(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

[[maybe_unused]] const bool kRegistered = [] {
  struct Entry {
    const char* name;
    WriteOptions options;
    bool decodes;  // lossy WebP is decoded like lossless: only one is timed
  };
  const Entry entries[] = {
      {"BMP", {ImageFormat::Bmp, std::nullopt, strivane::codecs::TiffCompression::Deflate, {}, {}, {}, {}}, true},
      {"PNG", {ImageFormat::Png, std::nullopt, strivane::codecs::TiffCompression::Deflate, {}, {}, {}, {}}, true},
      {"JPEG", {ImageFormat::Jpeg, std::nullopt, strivane::codecs::TiffCompression::Deflate, {}, {}, {}, {}}, true},
      {"TIFF", {ImageFormat::Tiff, std::nullopt, strivane::codecs::TiffCompression::Deflate, {}, {}, {}, {}}, true},
      {"TIFFNone", {ImageFormat::Tiff, std::nullopt, strivane::codecs::TiffCompression::None, {}, {}, {}, {}}, false},
      {"WebP", {ImageFormat::WebP, std::nullopt, strivane::codecs::TiffCompression::Deflate, {}, {}, {}, {}}, true},
      {"WebPLossy", {ImageFormat::WebP, 90, strivane::codecs::TiffCompression::Deflate, {}, {}, {}, {}}, false},
  };
  const std::string size = "/" + std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (const Entry& e : entries) {
    if (e.decodes) {
      configure(benchmark::RegisterBenchmark(("CodecDecode/" + std::string(e.name) + "/photo").c_str(), decode, e.options));
    }
    configure(benchmark::RegisterBenchmark(("CodecEncode/" + std::string(e.name) + "/photo").c_str(), encode, e.options, false));
    configure(benchmark::RegisterBenchmark(("CodecEncode/" + std::string(e.name) + "/stripes").c_str(), encode, e.options, true));
  }
  configure(benchmark::RegisterBenchmark(("RowCopy" + size).c_str(), rowCopy));
  return true;
}();

}  // namespace

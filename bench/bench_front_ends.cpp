// The transform as each front end runs it, on one 4000 x 3000 picture, so
// that their rows pair with Floor/4000x3000 (bench_transform.cpp):
//   window   a picture transformed into a picture (stripeTransform);
//   pixels   RGB pixels in memory into RGB pixels (stripePixels, what the
//            Python module and the web page call);
//   rows     rows read from a decoder and written to an encoder, both stubs
//            that copy rows (the path every codec streams through);
//   bmpFile  a BMP file into a BMP file through the streamed path, in
//            /dev/shm so that no disk is timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bmp/bmp.h"
#include "convert/convert.h"
#include "convert/rows.h"
#include "picture/picture.h"
#include "render/render.h"

namespace {

using strivane::FieldTexts;
using strivane::Picture;
using strivane::StripeMode;

constexpr std::int32_t kWidth = 4000;
constexpr std::int32_t kHeight = 3000;

FieldTexts fieldsNamed(const std::string& name) {
  FieldTexts fields;  // period 10, gap 0, thickness 5
  if (name == "p1t1") {
    fields.period = "1";
    fields.thickness = "1";
  }
  return fields;
}

std::vector<std::uint8_t> randomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

Picture randomPicture() {
  strivane::PictureFormat format;
  format.width = kWidth;
  format.height = kHeight;
  Picture picture = Picture::blank(format);
  const std::vector<std::uint8_t> bytes = randomBytes(picture.pixelRows().size());
  std::memcpy(picture.mutablePixelRows().data(), bytes.data(), bytes.size());
  return picture;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

void window(benchmark::State& state, std::string fieldsName) {
  const Picture reference = randomPicture();
  Picture displayed = randomPicture();  // a store of its own, as after the window's first transform
  const FieldTexts fields = fieldsNamed(fieldsName);
  for (auto _ : state) {
    strivane::stripeTransform(StripeMode::Rgb, displayed, kWidth, kHeight, reference, fields);
    benchmark::DoNotOptimize(displayed.row(0));
  }
  setBytes(state);
}

void pixels(benchmark::State& state, std::string fieldsName) {
  const std::vector<std::uint8_t> in = randomBytes(std::size_t{3} * kWidth * kHeight);
  std::vector<std::uint8_t> out = randomBytes(in.size());
  const strivane::ConvertedFields fields = strivane::convertFields(fieldsNamed(fieldsName));
  const strivane::PixelRows<const std::uint8_t> source{in.data(), kWidth, kHeight, 3 * kWidth,
                                                       strivane::PixelOrder::Rgb};
  const strivane::PixelRows<std::uint8_t> target{out.data(), kWidth, kHeight, 3 * kWidth, strivane::PixelOrder::Rgb};
  for (auto _ : state) {
    strivane::stripePixels(StripeMode::Rgb, fields, source, target);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}

// Rows copied out of a picture, as a decoder gives them.
class PictureRowSource final : public strivane::codecs::RowSource {
 public:
  explicit PictureRowSource(const Picture& picture)
      : RowSource(strivane::codecs::ImageFormat::Png, picture.width(), picture.height(), true, {}),
        picture_(picture) {}

 private:
  void doReadRow(std::uint8_t* out) override {
    std::memcpy(out, picture_.row(rowsRead()), std::size_t{3} * static_cast<std::size_t>(width()));
  }
  const Picture& picture_;
};

// Rows copied into a picture, as an encoder takes them.
class PictureRowSink final : public strivane::codecs::RowSink {
 public:
  explicit PictureRowSink(Picture& picture) : picture_(picture) {}
  void writeRow(const std::uint8_t* row) override {
    std::memcpy(picture_.drawableRow(next_++), row, std::size_t{3} * static_cast<std::size_t>(picture_.width()));
  }
  void finish() override {}

 private:
  Picture& picture_;
  std::int32_t next_ = 0;
};

void rows(benchmark::State& state, std::string fieldsName) {
  const Picture reference = randomPicture();
  Picture output = randomPicture();
  const strivane::ConvertedFields fields = strivane::convertFields(fieldsNamed(fieldsName));
  const strivane::detail::RowStream stream(StripeMode::Rgb, strivane::Size{kWidth, kHeight}, fields, {});
  strivane::StreamBuffers buffers;
  for (auto _ : state) {
    PictureRowSource source(reference);
    PictureRowSink sink(output);
    stream.paint(source, sink, buffers.band(2 * std::size_t{3} * kWidth));
    benchmark::DoNotOptimize(output.row(0));
  }
  setBytes(state);
}

void bmpFile(benchmark::State& state, std::string fieldsName) {
  const std::string folder = "/dev/shm/strivane-bench-" + std::to_string(getpid());
  const std::string input = folder + "-in.bmp";
  const std::string output = folder + "-out.bmp";
  strivane::writeBmpFile(randomPicture(), input);
  const FieldTexts fields = fieldsNamed(fieldsName);
  strivane::StreamBuffers buffers;
  for (auto _ : state) strivane::convertFile(input, output, StripeMode::Rgb, fields, buffers);
  unlink(input.c_str());
  unlink(output.c_str());
  setBytes(state);
}

const bool registered = [] {
  for (const char* fields : {"defaults", "p1t1"}) {
    const std::string tag = std::string("/4000x3000/");
    benchmark::RegisterBenchmark(("FrontEnd" + tag + "window/" + fields).c_str(), window, std::string(fields))->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("FrontEnd" + tag + "pixels/" + fields).c_str(), pixels, std::string(fields))->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("FrontEnd" + tag + "rows/" + fields).c_str(), rows, std::string(fields))->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("FrontEnd" + tag + "bmpFile/" + fields).c_str(), bmpFile, std::string(fields))->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

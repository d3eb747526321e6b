// The stripe transform beside two baselines of the same picture's size, so
// that scripts can pair Transform/<size>/... with them: Memcpy/<size>, a
// plain memcpy of its bytes, and Floor/<size>, what no transform can beat
// (two threads read the whole reference, then write the whole output).
#include <benchmark/benchmark.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "picture/picture.h"
#include "render/render.h"

namespace {

using strivane::FieldTexts;
using strivane::Picture;
using strivane::PictureFormat;
using strivane::StripeMode;

struct Size {
  std::int32_t width;
  std::int32_t height;
};
constexpr Size kSizes[] = {{510, 637}, {4000, 3000}, {10000, 10000}};

// A 24-bit picture with varied content, allocated and touched once.
Picture makePicture(Size size) {
  PictureFormat format;
  format.width = size.width;
  format.height = size.height;
  Picture picture = Picture::blank(format);
  std::uint32_t state = 12345;
  for (std::int32_t y = 0; y < size.height; ++y) {
    std::uint8_t* row = picture.drawableRow(y);
    for (std::size_t i = 0; i < picture.rowStride(); ++i) {
      state = state * 1664525u + 1013904223u;
      row[i] = static_cast<std::uint8_t>(state >> 24);
    }
  }
  return picture;
}

FieldTexts fieldsFor(const std::string& name) {
  FieldTexts fields;  // period 10, gap 0, thickness 5
  if (name == "p1t1") {
    fields.period = "1";
    fields.thickness = "1";
  } else if (name == "thickness2e9") {
    fields.thickness = "2000000000";
  } else if (name == "whole2e9") {  // one cell for the whole picture
    fields.period = "2000000000";
    fields.thickness = "2000000000";
  }
  return fields;
}

// The style options, each alone with the default fields.
strivane::StripeStyle styleFor(const std::string& name) {
  strivane::StripeStyle style;
  if (name == "bgr") style.terms = strivane::parseStripeSpec("bgr");
  if (name == "4terms") style.terms = strivane::parseStripeSpec("r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,g:000000-00ff00");
  if (name == "horizontal") style.orientation = strivane::Orientation::Horizontal;
  if (name == "linear") style.linear = true;
  if (name == "inside") style.edge = strivane::Edge::Inside;
  if (name == "scale3") style.scale = 3;
  return style;
}

void transform(benchmark::State& state, Size size, std::string fieldsName) {
  const Picture reference = makePicture(size);
  Picture displayed = makePicture(size);  // a store of its own: no copy-on-write in the loop
  const FieldTexts fields = fieldsFor(fieldsName);
  const strivane::StripeStyle style = styleFor(fieldsName);
  for (auto _ : state) {
    // A scaled transform makes a larger picture: each run starts from the
    // picture as the command line does, a copy of the reference.
    if (style.scale != 1) displayed = reference;
    strivane::stripeTransform(StripeMode::Rgb, displayed, size.width, size.height, reference, fields, style);
    benchmark::DoNotOptimize(displayed.row(0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(reference.pixelRows().size()));
}

// A picture of `bits` per pixel with random pixel bytes: a random colour
// table of every index at 1, 4 and 8 bits, 5-6-5 bit fields at 16.
Picture randomPictureOfDepth(Size size, int bits) {
  std::uint32_t state = 4242;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  };
  PictureFormat format;
  format.width = size.width;
  format.height = size.height;
  format.bitsPerPixel = bits;
  if (bits == 16) format.masks = strivane::ChannelMasks{0xF800, 0x07E0, 0x001F};
  if (bits <= 8) {
    for (int i = 0; i < (1 << bits); ++i) format.colourTable.push_back(strivane::makeColour(next(), next(), next()));
  }
  Picture picture = Picture::blank(format);
  for (std::uint8_t& byte : picture.mutablePixelRows()) byte = next();
  return picture;
}

// The window's transform on a loaded picture of `bits` per pixel: the
// displayed picture is painted in the picture's own format, over a store
// of its own (as after the window's first transform).
void transformOfDepth(benchmark::State& state, Size size, int bits) {
  const Picture reference = randomPictureOfDepth(size, bits);
  Picture displayed = reference;
  displayed.mutablePixelRows();
  const FieldTexts fields;
  for (auto _ : state) {
    strivane::stripeTransform(StripeMode::Rgb, displayed, size.width, size.height, reference, fields);
    benchmark::DoNotOptimize(displayed.row(0));
  }
}

// The first transform after a copy, which pays for the displayed picture's
// own pixel store.
void firstAfterCopy(benchmark::State& state, Size size) {
  const Picture reference = makePicture(size);
  const FieldTexts fields;
  for (auto _ : state) {
    Picture displayed = reference;
    strivane::stripeTransform(StripeMode::Rgb, displayed, size.width, size.height, reference, fields);
    benchmark::DoNotOptimize(displayed.row(0));
  }
}

// A second thread kept waiting for work, so that the floor pays for no
// thread start.
class Helper {
 public:
  Helper() : thread_([this] { loop(); }) {}
  ~Helper() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Runs `task` on the helper and `own` here, and returns when both are done.
  void runBeside(const std::function<void()>& task, const std::function<void()>& own) {
    {
      const std::lock_guard lock(mutex_);
      task_ = &task;
    }
    wake_.notify_all();
    own();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return task_ == nullptr; });
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || task_ != nullptr; });
      if (stopping_) return;
      lock.unlock();
      (*task_)();
      lock.lock();
      task_ = nullptr;
      done_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void()>* task_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

// Reads every byte of [begin, end) and returns a value that depends on all
// of them, at the speed of the widest plain loads.
std::uint64_t readAll(const std::uint8_t* begin, const std::uint8_t* end) {
  std::uint64_t folded = 0;
#if defined(__SSE2__)
  __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
  for (; begin + 64 <= end; begin += 64) {
    a = _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin)));
    b = _mm_xor_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + 16)));
    c = _mm_xor_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + 32)));
    d = _mm_xor_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + 48)));
  }
  const __m128i all = _mm_xor_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
  std::uint64_t halves[2];
  std::memcpy(halves, &all, sizeof halves);
  folded = halves[0] ^ halves[1];
#endif
  for (; begin != end; ++begin) folded = folded * 31 + *begin;
  return folded;
}

// Two threads each read half of the reference and then write half of the
// output (memset picks the stores that suit the size), on two pictures
// made as the transform's are.
void floorOfTransform(benchmark::State& state, Size size) {
  const Picture reference = makePicture(size);
  Picture displayed = makePicture(size);
  const std::span<const std::uint8_t> in = reference.pixelRows();
  const std::span<std::uint8_t> out = displayed.mutablePixelRows();
  const std::size_t half = in.size() / 2;
  Helper helper;
  std::uint64_t folded[2] = {0, 0};
  const std::function<void()> second = [&] {
    folded[1] = readAll(in.data() + half, in.data() + in.size());
    std::memset(out.data() + half, static_cast<int>(folded[1] & 0x7F), out.size() - half);
  };
  const std::function<void()> first = [&] {
    folded[0] = readAll(in.data(), in.data() + half);
    std::memset(out.data(), static_cast<int>(folded[0] & 0x7F), half);
  };
  for (auto _ : state) {
    helper.runBeside(second, first);
    benchmark::DoNotOptimize(folded);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size()));
}

void plainMemcpy(benchmark::State& state, Size size) {
  const Picture source = makePicture(size);
  const std::span<const std::uint8_t> bytes = source.pixelRows();
  std::vector<std::uint8_t> target(bytes.size(), 1);
  for (auto _ : state) {
    std::memcpy(target.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

// Square pictures from a quarter to four million pixels: the time per pixel
// should never rise with the size.
constexpr Size kSweepSizes[] = {{500, 500}, {800, 800}, {1000, 1000}, {1100, 1100}, {1414, 1414}, {2000, 2000}};

const int registered = [] {
  for (const Size size : kSweepSizes) {
    const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
    for (const char* fields : {"defaults", "p1t1"}) {
      benchmark::RegisterBenchmark(("Transform/" + tag + "/" + fields).c_str(), transform, size, std::string(fields))
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  for (const Size size : kSizes) {
    const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
    for (const char* fields : {"defaults", "p1t1", "thickness2e9", "whole2e9"}) {
      benchmark::RegisterBenchmark(("Transform/" + tag + "/" + fields).c_str(), transform, size,
                                   std::string(fields))
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    if (size.width == 4000) {
      for (const char* style : {"bgr", "4terms", "horizontal", "linear", "inside"}) {
        benchmark::RegisterBenchmark(("Transform/" + tag + "/" + style).c_str(), transform, size, std::string(style))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      for (const int bits : {24, 16, 8, 4, 1}) {
        benchmark::RegisterBenchmark(("TransformOfDepth/" + tag + "/" + std::to_string(bits)).c_str(),
                                     transformOfDepth, size, bits)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      // K = 3 on a third of the size: the same output as 4000 x 3000.
      benchmark::RegisterBenchmark("Transform/1333x1000/scale3", transform, Size{1333, 1000}, std::string("scale3"))
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("TransformAfterCopy/" + tag).c_str(), firstAfterCopy, size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Memcpy/" + tag).c_str(), plainMemcpy, size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Floor/" + tag).c_str(), floorOfTransform, size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return 0;
}();

}  // namespace

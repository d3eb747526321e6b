// The window's speed on the built-in picture: start-up to the first painted
// window, and a click on "transform to RGB" to the repainted picture (the
// goal: within one frame, 16 ms). Then the same click with a 10000 x 10000
// picture loaded from a file (the goal: 100 ms), with the memory the window
// holds after the load and at its peak during the click, as multiples of
// the picture's pixel bytes above the empty window; and the transform of
// pictures of fewer bits per pixel beside that of a 24-bit one.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another
// (xcb under xvfb-run, say).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/form1.h"
#include "app/picture_view.h"
#include "bmp/bmp.h"

namespace {

using strivane::app::PictureView;
using strivane::app::TForm1;

// Counts the paints of one widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints() const { return paints_; }

  // Handles events until the widget has been painted once more than
  // `before`: the paint is over when the call that delivered it returns.
  void waitBeyond(int before) const {
    QElapsedTimer waited;
    waited.start();
    while (paints_ <= before && waited.elapsed() < 10000) QCoreApplication::processEvents();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_;
    return false;
  }

 private:
  int paints_ = 0;
};

PictureView* image1(TForm1& form) { return form.findChild<PictureView*>(QStringLiteral("Image1")); }

// The first start-up in the process, from the top of main(), measured once
// before the benchmarks run: it pays for loading Qt's platform and fonts.
double coldStartSeconds = 0;

void BM_ColdStartToFirstPaint(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(coldStartSeconds);
}
BENCHMARK(BM_ColdStartToFirstPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A new window, with FormCreate reading the built-in picture, shown and
// painted, in a process that has shown one before.
void BM_StartUpToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    auto form = std::make_unique<TForm1>();
    const PaintCounter counter(image1(*form));
    form->show();
    counter.waitBeyond(0);
    state.PauseTiming();
    form.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartUpToFirstPaint)->Unit(benchmark::kMillisecond);

// A click on "transform to RGB" with the initial fields, to the repainted
// Image1.
void BM_ClickTransformToRgbToRepaint(benchmark::State& state) {
  TForm1 form;
  const PaintCounter counter(image1(form));
  form.show();
  counter.waitBeyond(0);
  auto* button = form.findChild<QPushButton*>(QStringLiteral("Button1"));
  for (auto _ : state) {
    const int before = counter.paints();
    QTest::mouseClick(button, Qt::LeftButton);
    counter.waitBeyond(before);
  }
}
BENCHMARK(BM_ClickTransformToRgbToRepaint)->Unit(benchmark::kMillisecond);

// The same transform without the window, for the share of a click that
// the window adds: reading the fields, converting the picture, painting.
void BM_TransformAlone(benchmark::State& state) {
  TForm1 form;
  strivane::PicturePair pair = form.pair();
  for (auto _ : state) {
    strivane::transform(pair, strivane::StripeMode::Rgb, strivane::FieldTexts{});
    benchmark::DoNotOptimize(pair.displayed);
  }
}
BENCHMARK(BM_TransformAlone)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// A 10000 x 10000 picture in the window.

constexpr std::int32_t kLargeSide = 10000;
// 24 bits per pixel; 10000 pixels fill whole 4-byte words, so no row has
// filler bytes.
constexpr std::int64_t kLargePixelBytes = std::int64_t{3} * kLargeSide * kLargeSide;

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes.
double statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024;
  }
  throw std::runtime_error("no " + field + " in /proc/self/status");
}

// Starts VmHWM again from the present VmRSS.
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  if (!clear) throw std::runtime_error("cannot reset the peak through /proc/self/clear_refs");
}

// A 24-bit BMP file of kLargeSide x kLargeSide varied pixels in the
// temporary folder, made once and kept for later runs. Written without a
// Picture, so that the process has held no picture of that size before
// the window loads it.
std::string largeBmpFile() {
  const std::string path = QDir::tempPath().toStdString() + "/strivane-bench-window-10000x10000.bmp";
  strivane::PictureFormat format;
  format.width = kLargeSide;
  format.height = kLargeSide;
  const std::vector<std::uint8_t> headers = strivane::encodeBmpHeaders(format);
  const auto fileBytes = static_cast<std::streamoff>(headers.size()) + kLargePixelBytes;
  if (std::ifstream(path, std::ios::ate | std::ios::binary).tellg() == fileBytes) {
    return path;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(headers.data()), static_cast<std::streamsize>(headers.size()));
  std::vector<char> row(std::size_t{3} * kLargeSide);
  std::uint32_t state = 12345;
  for (std::int32_t y = 0; y < kLargeSide; ++y) {
    for (char& byte : row) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

// The window with the large picture loaded through "新規ファイル読み込み",
// made once for the benchmarks below. Its making measures the memory
// figures and the first click after the load, which pays for the displayed
// picture's own store.
class LargeWindow {
 public:
  LargeWindow() : counter_(image1(form_)) {
    const std::string path = largeBmpFile();
    form_.show();
    counter_.waitBeyond(0);
    emptyRss_ = statusBytes("VmRSS");
    form_.setOpenFileChooser([path] { return std::optional<std::string>(path); });
    click("Button5");
    if (form_.pair().displayed.width() != kLargeSide) throw std::runtime_error("the large picture did not load");
    afterLoad_ = (statusBytes("VmRSS") - emptyRss_) / static_cast<double>(kLargePixelBytes);
    resetPeak();
    firstClickSeconds_ = click("Button1");
    peakDuringFirstClick_ = (statusBytes("VmHWM") - emptyRss_) / static_cast<double>(kLargePixelBytes);
  }

  // Clicks `button` and returns the seconds until Image1 is repainted.
  double click(const char* name) {
    auto* button = form_.findChild<QPushButton*>(QLatin1String(name));
    const int before = counter_.paints();
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(button, Qt::LeftButton);
    counter_.waitBeyond(before);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // VmHWM above the empty window, in pixel bytes.
  double peak() const { return (statusBytes("VmHWM") - emptyRss_) / static_cast<double>(kLargePixelBytes); }

  const strivane::PicturePair& pair() const { return form_.pair(); }
  double afterLoad() const { return afterLoad_; }
  double firstClickSeconds() const { return firstClickSeconds_; }
  double peakDuringFirstClick() const { return peakDuringFirstClick_; }

 private:
  TForm1 form_;
  PaintCounter counter_;
  double emptyRss_ = 0;
  double afterLoad_ = 0;
  double firstClickSeconds_ = 0;
  double peakDuringFirstClick_ = 0;
};

LargeWindow& largeWindow() {
  static LargeWindow* const window = new LargeWindow;  // lives until the process ends
  return *window;
}

// The first click on "transform to RGB" after the load, measured once;
// counters: memory after the load and the peak during the click, both in
// pixel bytes above the empty window (goals: 1.2 and 2.2).
void BM_Large_FirstClickAfterLoad(benchmark::State& state) {
  LargeWindow& window = largeWindow();
  for (auto _ : state) state.SetIterationTime(window.firstClickSeconds());
  state.counters["after_load_x"] = window.afterLoad();
  state.counters["peak_x"] = window.peakDuringFirstClick();
}
BENCHMARK(BM_Large_FirstClickAfterLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// "元に戻す" (not timed), then a click on "transform to RGB" to the
// repainted Image1: the displayed picture again needs a store of its own.
void BM_Large_ClickAfterRestore(benchmark::State& state) {
  LargeWindow& window = largeWindow();
  double peak = 0;
  for (auto _ : state) {
    window.click("Button3");
    resetPeak();
    const double seconds = window.click("Button1");
    peak = std::max(peak, window.peak());
    state.SetIterationTime(seconds);
  }
  state.counters["peak_x"] = peak;
}
BENCHMARK(BM_Large_ClickAfterRestore)->UseManualTime()->Unit(benchmark::kMillisecond);

// A click on "transform to RGB" right after another one.
void BM_Large_ClickAgain(benchmark::State& state) {
  LargeWindow& window = largeWindow();
  for (auto _ : state) state.SetIterationTime(window.click("Button1"));
}
BENCHMARK(BM_Large_ClickAgain)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same transform without the window, repeated on a copy of its pair,
// for the share of a click that the window adds.
void BM_Large_TransformAlone(benchmark::State& state) {
  strivane::PicturePair pair = largeWindow().pair();
  strivane::transform(pair, strivane::StripeMode::Rgb, strivane::FieldTexts{});  // its own store
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    strivane::transform(pair, strivane::StripeMode::Rgb, strivane::FieldTexts{});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_Large_TransformAlone)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The window's transform on pictures of each depth.

// A picture of `bits` per pixel and random pixels, with a random colour
// table at 8 bits or fewer.
strivane::Picture randomPicture(std::int32_t width, std::int32_t height, int bits) {
  std::mt19937 random(4242);
  strivane::PictureFormat format;
  format.width = width;
  format.height = height;
  format.bitsPerPixel = bits;
  if (bits <= 8) {
    for (int i = 0; i < (1 << bits); ++i) format.colourTable.push_back(static_cast<strivane::Colour>(random()) & 0xFFFFFFu);
  }
  strivane::Picture picture = strivane::Picture::blank(format);
  for (std::uint8_t& byte : picture.mutablePixelRows()) byte = static_cast<std::uint8_t>(random());
  return picture;
}

// "transform to RGB" with the initial fields on a loaded picture of
// state.range(0) bits per pixel, 4000 x 3000; the displayed picture has its
// own store after the first run.
void BM_TransformOfDepth(benchmark::State& state) {
  strivane::PicturePair pair;
  strivane::loadPicture(pair, randomPicture(4000, 3000, static_cast<int>(state.range(0))));
  strivane::transform(pair, strivane::StripeMode::Rgb, strivane::FieldTexts{});
  for (auto _ : state) {
    strivane::transform(pair, strivane::StripeMode::Rgb, strivane::FieldTexts{});
    benchmark::DoNotOptimize(pair.displayed);
  }
}
BENCHMARK(BM_TransformOfDepth)->Arg(24)->Arg(16)->Arg(8)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  strivane::app::Application application(argc, argv);
  {
    TForm1 form;
    const PaintCounter counter(image1(form));
    form.show();
    counter.waitBeyond(0);
    coldStartSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

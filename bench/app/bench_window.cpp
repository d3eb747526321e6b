// The window's speed on the built-in picture: start-up to the first painted
// window, and a click on "transform to RGB" to the repainted picture (the
// goal: within one frame, 16 ms).
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another
// (xcb under xvfb-run, say).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <memory>

#include "app/application.h"
#include "app/form1.h"
#include "app/picture_view.h"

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

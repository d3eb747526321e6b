#include "app/picture_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <cstdint>
#include <vector>

namespace strivane::app {

QImage toQImage(const Picture& picture) {
  if (picture.empty()) return QImage();
  const std::int32_t width = picture.width();
  QImage image(width, picture.height(), QImage::Format_RGB32);
  if (image.isNull()) return image;  // no memory for it: nothing is shown
  // A 24-bit row is already blue, green, red: it is read in place. Every
  // other format is decoded into one scratch row.
  const bool inPlace = picture.bitsPerPixel() == 24;
  std::vector<std::uint8_t> scratch(inPlace ? 0 : std::size_t{3} * width);
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    const std::uint8_t* bgr = picture.row(y);
    if (!inPlace) {
      picture.readRowBgr(y, scratch.data());
      bgr = scratch.data();
    }
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (std::int32_t x = 0; x < width; ++x, bgr += 3) out[x] = qRgb(bgr[2], bgr[1], bgr[0]);
  }
  return image;
}

PictureView::PictureView(QWidget* parent) : QWidget(parent) {}

void PictureView::setPicture(const Picture& picture) {
  image_ = toQImage(picture);
  update();
}

void PictureView::paintEvent(QPaintEvent* event) {
  if (image_.isNull()) return;
  QPainter painter(this);
  const QRect area = event->rect() & image_.rect();
  painter.drawImage(area.topLeft(), image_, area);
}

}  // namespace strivane::app

/*
 * Turns pictures into 32-bit Qt pixels through one row-by-row conversion, used both for a whole
 * image and for painting. The control stores just a pointer and requests a repaint. Each paint
 * then clips the exposed rectangles to the picture, converts them into a shared buffer and draws
 * from it.
 */
#include "app/picture_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace strivane::app {

void convertArea(const Picture& picture, const QRect& area, QImage& image) {
  const std::int32_t begin = area.left();
  const std::int32_t width = area.width();
  // A 24-bit row is already blue, green, red: it is read in place. Every
  // other format is decoded into one scratch row.
  const bool inPlace = picture.bitsPerPixel() == 24;
  std::vector<std::uint8_t> scratch(inPlace ? 0 : std::size_t{3} * width);
  for (std::int32_t y = 0; y < area.height(); ++y) {
    const std::int32_t row = area.top() + y;
    const std::uint8_t* bgr = nullptr;
    if (inPlace) {
      // Three bytes per pixel: an area starting at column 10 begins 30 bytes into the row.
      bgr = picture.row(row) + std::size_t{3} * begin;
    } else {
      picture.readRowBgr(row, begin, begin + width, scratch.data());
      bgr = scratch.data();
    }
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (std::int32_t x = 0; x < width; ++x, bgr += 3) out[x] = qRgb(bgr[2], bgr[1], bgr[0]);
  }
}

QImage toQImage(const Picture& picture) {
  if (picture.empty()) return QImage();
  QImage image(picture.width(), picture.height(), QImage::Format_RGB32);
  if (image.isNull()) return image;  // no memory for it: nothing is shown
  convertArea(picture, image.rect(), image);
  return image;
}

PictureView::PictureView(QWidget* parent) : QWidget(parent) {}

void PictureView::setPicture(const Picture* picture) {
  picture_ = picture;
  // Requested even for an unchanged pointer, because TForm1 passes the same address after every
  // command although the pixels may differ.
  update();
}

QImage PictureView::image() const { return picture_ != nullptr ? toQImage(*picture_) : QImage(); }

void PictureView::paintEvent(QPaintEvent* event) {
  if (picture_ == nullptr || picture_->empty()) return;
  const QRect whole(0, 0, picture_->width(), picture_->height());
  QPainter painter(this);
  for (const QRect& exposed : event->region()) {
    const QRect area = exposed & whole;
    if (area.isEmpty()) continue;
    // Width and height grow separately: after areas of 300 x 20 and 100 x 200 the buffer is 300 x
    // 200.
    if (converted_.width() < area.width() || converted_.height() < area.height()) {
      converted_ = QImage(std::max(converted_.width(), area.width()), std::max(converted_.height(), area.height()),
                          QImage::Format_RGB32);
      if (converted_.isNull()) return;  // no memory for it: nothing is shown
    }
    convertArea(*picture_, area, converted_);
    // The buffer can be larger than the area, so the source rectangle keeps out pixels left from
    // earlier conversions.
    painter.drawImage(area.topLeft(), converted_, QRect(QPoint(0, 0), area.size()));
  }
}

}  // namespace strivane::app

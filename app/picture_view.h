// The picture controls Image1 and Image2, and the one conversion from the
// core's Picture to what Qt paints.
#pragma once

#include <QImage>
#include <QWidget>

#include "picture/picture.h"

namespace strivane::app {

// `picture` as a QImage in the window's own pixel format (opaque RGB32),
// top row first; the null image for the empty picture. Any pixel format.
QImage toQImage(const Picture& picture);

// Shows a picture at its own size, its top-left pixel at the control's
// top-left corner, never scaled. The control's size is set by its owner.
class PictureView : public QWidget {
 public:
  explicit PictureView(QWidget* parent);

  // Shows `picture` from the next repaint on.
  void setPicture(const Picture& picture);

  // What the control shows.
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

}  // namespace strivane::app

// The picture controls Image1 and Image2, and the one conversion from the
// core's Picture to what Qt paints.
#pragma once

#include <QImage>
#include <QWidget>

#include "picture/picture.h"

class QRect;

namespace strivane::app {

// Writes the pixels of `picture` inside `area` into `image` (opaque RGB32),
// the area's top-left pixel at the image's top-left corner. Any pixel
// format. Requires `area` inside the picture and no larger than `image`.
void convertArea(const Picture& picture, const QRect& area, QImage& image);

// `picture` as a QImage in the window's own pixel format (opaque RGB32),
// top row first; the null image for the empty picture. Any pixel format.
QImage toQImage(const Picture& picture);

// Shows a picture at its own size, its top-left pixel at the control's
// top-left corner, never scaled. The control's size is set by its owner.
// Only the part of the picture being painted is converted, at paint time:
// however large the picture, the control holds no more than one
// conversion of what fits in the window.
class PictureView : public QWidget {
 public:
  explicit PictureView(QWidget* parent);

  // Shows `*picture` from the next repaint on, as it is at each repaint;
  // nullptr shows nothing. The picture is read, never copied: it must
  // outlive the control or be replaced first.
  void setPicture(const Picture* picture);

  // What the control shows, converted whole (a large picture makes a large
  // image); the null image when it shows nothing.
  QImage image() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const Picture* picture_ = nullptr;
  // The conversion of the last area painted, kept so that the next paint
  // reuses its memory; it grows to the largest area painted.
  QImage converted_;
};

}  // namespace strivane::app

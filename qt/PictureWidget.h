#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

#include "components/Components.h"

namespace mivrel::qt {

// The logic's panel and picture are in the screen's own (device) pixels, so
// a slide is fitted to what the screen can show and drawn one bitmap pixel
// to one device pixel at any scale. A widget of `logical` size covers this
// many device pixels, rounded as Qt rounds a window's backing store.
QSize DeviceSize(QSize logical, qreal devicePixelRatio);
// The smallest widget rectangle that covers a rectangle of device pixels.
QRect LogicalBounds(const QRect& device, qreal devicePixelRatio);

// Image1: draws the model's current bitmap stretched to the model's bounds,
// which are in device pixels; the widget covers them.
class PictureWidget : public QWidget {
  Q_OBJECT
 public:
  PictureWidget(const TImage& image, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const TImage& image_;
};

}  // namespace mivrel::qt

#include "qt/PictureWidget.h"

#include <QPainter>

#include <cmath>

#include "qt/QtConvert.h"

namespace mivrel::qt {

QSize DeviceSize(QSize logical, qreal devicePixelRatio) {
  return QSize(qRound(logical.width() * devicePixelRatio), qRound(logical.height() * devicePixelRatio));
}

QRect LogicalBounds(const QRect& device, qreal devicePixelRatio) {
  const int left = static_cast<int>(std::floor(device.x() / devicePixelRatio));
  const int top = static_cast<int>(std::floor(device.y() / devicePixelRatio));
  const int right = static_cast<int>(std::ceil((device.x() + device.width()) / devicePixelRatio));
  const int bottom = static_cast<int>(std::ceil((device.y() + device.height()) / devicePixelRatio));
  return QRect(left, top, right - left, bottom - top);
}

PictureWidget::PictureWidget(const TImage& image, QWidget* parent) : QWidget(parent), image_(image) {
  hide();
}

void PictureWidget::paintEvent(QPaintEvent*) {
  // Wrapped afresh at every paint: the model may have replaced its bitmap
  // since the last mirror, and a stale wrap would point at freed pixels.
  QImage picture = WrapBitmap(image_.Picture());
  if (picture.isNull()) return;
  QPainter painter(this);
  // Device pixels per logical one on what is painted now: the screen's
  // scale in a window's backing store, the image's when rendered to one.
  const qreal dpr = painter.deviceTransform().m11();
  picture.setDevicePixelRatio(dpr);
  // The model's bounds, in device pixels from the panel's corner, as this
  // widget's logical coordinates: at a fractional scale the widget covers
  // them with a part of a pixel to spare.
  const QRectF target(image_.Left / dpr - x(), image_.Top / dpr - y(), image_.Width / dpr, image_.Height / dpr);
  if (image_.Stretch)
    painter.drawImage(target, picture);  // nearest neighbour: no smooth transform
  else
    painter.drawImage(target.topLeft(), picture);
}

}  // namespace mivrel::qt

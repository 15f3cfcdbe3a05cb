#include "qt/PictureWidget.h"

#include <QPainter>

#include "qt/QtConvert.h"

namespace mivrel::qt {

PictureWidget::PictureWidget(const TImage& image, QWidget* parent) : QWidget(parent), image_(image) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
}

void PictureWidget::paintEvent(QPaintEvent*) {
  // Wrapped afresh at every paint: the model may have replaced its bitmap
  // since the last mirror, and a stale wrap would point at freed pixels.
  const QImage picture = WrapBitmap(image_.Picture());
  if (picture.isNull()) return;
  QPainter painter(this);
  if (image_.Stretch)
    painter.drawImage(rect(), picture);  // nearest neighbour: no smooth transform
  else
    painter.drawImage(0, 0, picture);
}

}  // namespace mivrel::qt

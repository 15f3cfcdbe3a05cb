#pragma once

#include <QWidget>

#include "components/Components.h"

namespace mivrel::qt {

// Image1: draws the model's current bitmap stretched to its own bounds.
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

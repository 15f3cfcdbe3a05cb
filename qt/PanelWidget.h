#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

#include <functional>

namespace mivrel::qt {

// Panel1: fills the client area above the status bar, carries the picture
// and opens the pop-up menu on a right click.
class PanelWidget : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  std::function<void(QSize)> onResize;
  std::function<void(QPoint)> onContextMenu;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace mivrel::qt

#include "qt/PanelWidget.h"

#include <QContextMenuEvent>
#include <QResizeEvent>

namespace mivrel::qt {

void PanelWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (onResize) onResize(size());
}

void PanelWidget::contextMenuEvent(QContextMenuEvent* event) {
  if (onContextMenu) onContextMenu(event->globalPos());
  event->accept();
}

}  // namespace mivrel::qt

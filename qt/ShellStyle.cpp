#include "qt/ShellStyle.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPainter>
#include <QStyleOption>

#include <algorithm>

namespace mivrel::qt {

namespace {
// A dotted rectangle in the text colour, as the desktop the window was
// made for marks the focused control: plain to see on any theme.
void DrawFocusMark(QPainter* painter, const QRect& r, const QPalette& palette) {
  painter->save();
  QPen pen(palette.color(QPalette::WindowText), 1, Qt::DotLine);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(r.adjusted(0, 0, -1, -1));
  painter->restore();
}
}  // namespace

ShellStyle::ShellStyle() : QProxyStyle() {}

int ShellStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
  // The program's boxes carry plain buttons (OK, はい, いいえ).
  if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void ShellStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  QProxyStyle::drawControl(element, option, painter, widget);
  if (element == CE_PushButton && (option->state & State_HasFocus))
    DrawFocusMark(painter, option->rect.adjusted(4, 4, -4, -4), option->palette);
}

void ShellStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
  QProxyStyle::drawComplexControl(control, option, painter, widget);
  if ((control == CC_Slider || control == CC_ToolButton) && (option->state & State_HasFocus))
    DrawFocusMark(painter, option->rect.adjusted(1, 1, -1, -1), option->palette);
}

void UseShellStyle() {
  if (!qobject_cast<ShellStyle*>(QApplication::style())) QApplication::setStyle(new ShellStyle);
}

void MakeRoomForTitle(QDialog& dialog) {
  // The title bar's face is the window manager's; the application's bold
  // face is a fair stand-in, with room for an icon and three buttons.
  QFont font = dialog.font();
  font.setBold(true);
  const int room = QFontMetrics(font).horizontalAdvance(dialog.windowTitle()) * 6 / 5 + 130;
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  QWidget* text = dialog.findChild<QWidget*>(QStringLiteral("qt_msgbox_label"));
  const int at = grid && text ? grid->indexOf(text) : -1;
  if (at >= 0) {
    // A box sizes itself to its contents when shown: the room goes in as
    // one, below its text, so the text keeps its place at the left.
    int row, column, rows, columns;
    grid->getItemPosition(at, &row, &column, &rows, &columns);
    grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), column, 1,
                  columns);
  } else {
    dialog.setMinimumWidth(std::max(dialog.minimumWidth(), room));
  }
}

void PrepareBox(QMessageBox& box) {
  // Without an icon Qt still indents the text by a fixed spacer where the
  // icon would go: taken out, the text lines up with the box's edge.
  if (box.icon() == QMessageBox::NoIcon)
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
      for (int i = grid->count() - 1; i >= 0; --i) {
        int row, column, rows, columns;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        if (QLayoutItem* item = grid->itemAt(i); item->spacerItem() && column == 0 && row == 0) {
          grid->removeItem(item);
          delete item;
        }
      }
  MakeRoomForTitle(box);
}

}  // namespace mivrel::qt

// The look of the shell beyond the toolkit's own style: no icons on the
// buttons of boxes, a focus mark that can be seen on every control that
// takes the keyboard, boxes whose text starts at their edge when they show
// no icon, and titles with room to be read whole.
#pragma once

#include <QProxyStyle>

class QDialog;
class QMessageBox;

namespace mivrel::qt {

class ShellStyle : public QProxyStyle {
  Q_OBJECT
 public:
  ShellStyle();

  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
};

// Sets the style on the application (once it exists).
void UseShellStyle();

// Widens a box or dialog so that the window manager's title bar has room
// for the whole title.
void MakeRoomForTitle(QDialog& dialog);

// A box made ready to show: the room for its title, and no empty icon
// column before its text when it shows no icon.
void PrepareBox(QMessageBox& box);

}  // namespace mivrel::qt

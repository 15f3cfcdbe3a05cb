// The shell's style: focus marks that can be seen.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyleOption>
#include <QToolButton>

#include "QtTestSupport.h"
#include "qt/ShellStyle.h"

namespace mivrel::qt {
namespace {

TEST(QtShellStyle, FocusedButtonsSlidersAndToolButtonsCarryAMarkThatCanBeSeen) {
  App();
  const auto render = [](QWidget& w, bool focused) {
    w.resize(120, 32);
    QImage image(w.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    QStyleOptionComplex* complex = nullptr;
    QStyleOptionButton button;
    QStyleOptionSlider slider;
    QStyleOptionToolButton tool;
    QStyleOption* option = nullptr;
    if (qobject_cast<QPushButton*>(&w)) option = &button;
    if (qobject_cast<QSlider*>(&w)) option = complex = &slider;
    if (qobject_cast<QToolButton*>(&w)) option = complex = &tool;
    option->initFrom(&w);
    option->state.setFlag(QStyle::State_HasFocus, focused);
    image.fill(Qt::white);
    if (complex)
      w.style()->drawComplexControl(option == &slider ? QStyle::CC_Slider : QStyle::CC_ToolButton, complex, &painter,
                                    &w);
    else
      w.style()->drawControl(QStyle::CE_PushButton, option, &painter, &w);
    painter.end();
    return image;
  };
  QPushButton push(QStringLiteral("設　定"));
  QSlider slider(Qt::Horizontal);
  QToolButton tool;
  for (QWidget* w : {static_cast<QWidget*>(&push), static_cast<QWidget*>(&slider), static_cast<QWidget*>(&tool)}) {
    const QImage plain = render(*w, false);
    const QImage marked = render(*w, true);
    int differ = 0;
    for (int y = 0; y < plain.height(); ++y)
      for (int x = 0; x < plain.width(); ++x) differ += plain.pixel(x, y) != marked.pixel(x, y);
    // A ring of dots, not a faint tint of a few pixels.
    EXPECT_GT(differ, 60) << w->metaObject()->className();
  }
}

}  // namespace
}  // namespace mivrel::qt

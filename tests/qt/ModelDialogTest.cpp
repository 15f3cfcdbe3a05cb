// The model dialogs' layout and keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "QtTestSupport.h"
#include "protect/UserGet.h"
#include "qt/MainWindow.h"
#include "qt/ModelDialog.h"
#include "slideshow/TimeSet.h"

namespace mivrel::qt {
namespace {

// The next widget that Tab moves to (labels are in the chain but take no focus).
QWidget* NextTabStop(QWidget* from) {
  QWidget* w = from->nextInFocusChain();
  while (w != from && !(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
  return w;
}

TEST(QtModelDialogs, TimesetIsLaidOutFromTheModelAndEscDoesNotCloseIt) {
  Shell s;
  s.window.show();
  TTimeset model;
  model.tbSlideShow.SetPosition(3000);
  model.SetChosenInterval(3000);
  WhenModalOpens([&](QWidget* w) {
    auto* d = qobject_cast<ModelDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->parentWidget(), &s.window);
    EXPECT_EQ(d->windowTitle().toStdString(), "Mivrel\u3000時間間隔の設定");
    EXPECT_EQ(d->size(), QSize(403, 149));
    EXPECT_EQ(d->minimumSize(), d->maximumSize());
    EXPECT_TRUE(d->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    auto* slider = d->findChild<QSlider*>("tbSlideShow");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->geometry(), QRect(8, 24, 385, 33));
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->minimum(), 1000);
    EXPECT_EQ(slider->maximum(), 10000);
    EXPECT_EQ(slider->singleStep(), 100);
    EXPECT_EQ(slider->pageStep(), 1000);
    EXPECT_EQ(slider->tickInterval(), 500);
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(slider->value(), 3000);

    struct Text {
      const char* name;
      QPoint at;
      const char* text;
    };
    for (const Text& t : {Text{"Label1", {14, 64}, "1秒"}, Text{"Label2", {195, 64}, "5秒"},
                          Text{"Label3", {372, 64}, "10秒"}}) {
      auto* label = d->findChild<QLabel*>(t.name);
      ASSERT_NE(label, nullptr) << t.name;
      EXPECT_EQ(label->pos(), t.at) << t.name;
      EXPECT_EQ(label->text().toStdString(), t.text);
      EXPECT_GE(label->width(), label->sizeHint().width()) << t.name << " is not clipped";
    }
    auto* update = d->findChild<QPushButton*>("Update1");
    auto* cancel = d->findChild<QPushButton*>("Cancel1");
    ASSERT_TRUE(update && cancel);
    EXPECT_EQ(update->geometry(), QRect(48, 104, 129, 25));
    EXPECT_EQ(update->text().toStdString(), "設\u3000定");
    EXPECT_TRUE(update->isDefault());
    EXPECT_EQ(cancel->geometry(), QRect(216, 104, 129, 25));
    EXPECT_EQ(cancel->text().toStdString(), "キャンセル");
    EXPECT_FALSE(cancel->isDefault());
    EXPECT_EQ(NextTabStop(slider), update);
    EXPECT_EQ(NextTabStop(update), cancel);

    SendKey(d, Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible()) << "Esc must not close the dialog";
    EXPECT_FALSE(model.Closed());

    // The keys move the thumb as the window's design does: Page Up towards
    // 1秒, Page Down towards 10秒; each move reaches the model.
    struct Move {
      int key;
      int want;
    };
    for (const Move& m : {Move{Qt::Key_PageUp, 2000}, Move{Qt::Key_PageDown, 3000}, Move{Qt::Key_PageDown, 4000},
                          Move{Qt::Key_Right, 4100}, Move{Qt::Key_Left, 4000}, Move{Qt::Key_Home, 1000},
                          Move{Qt::Key_PageUp, 1000}, Move{Qt::Key_End, 10000}, Move{Qt::Key_PageDown, 10000}}) {
      SendKey(slider, m.key);
      EXPECT_EQ(slider->value(), m.want) << m.key;
      EXPECT_EQ(model.ChosenInterval(), m.want) << m.key;
    }

    // Every move of the slider reaches the model; Enter presses "設　定".
    slider->setValue(4500);
    EXPECT_EQ(model.ChosenInterval(), 4500);
    SendKey(d, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_FALSE(d->isVisible());
  });
  s.ui.ShowModal(model);
  EXPECT_EQ(model.ModalResult, TModalResult::Ok);
  EXPECT_EQ(model.ChosenInterval(), 4500);

  // The close box is a cancel.
  TTimeset again;
  WhenModalOpens([](QWidget* w) {
    w->close();
    EXPECT_FALSE(w->isVisible());
  });
  s.ui.ShowModal(again);
  EXPECT_EQ(again.ModalResult, TModalResult::Cancel);
  s.window.close();
}

TEST(QtModelDialogs, UserGetIsLaidOutFromTheModelWithNoWayOutButItsButtonAndTheWindowSystem) {
  Shell s;
  s.window.show();
  TUserGet model;
  WhenModalOpens([&](QWidget* w) {
    auto* d = qobject_cast<ModelDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle().toStdString(), "Mivrel\u3000ユーザＩＤ入力");
    EXPECT_EQ(d->size(), QSize(369, 187));
    EXPECT_EQ(d->minimumSize(), d->maximumSize());
    EXPECT_FALSE(d->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                                     Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    struct Text {
      const char* name;
      const TLabel& model;
    };
    for (const Text& t : {Text{"Label1", model.Label1}, Text{"Label2", model.Label2}, Text{"Label3", model.Label3}}) {
      SCOPED_TRACE(t.name);
      auto* label = d->findChild<QLabel*>(t.name);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->pos(), QPoint(t.model.Left, t.model.Top));
      EXPECT_EQ(label->text(), Utf8(t.model.Caption));
      // Whole, and inside the dialog, whatever face stands in for the layout's.
      EXPECT_GE(label->width(), label->sizeHint().width());
      EXPECT_LE(label->x() + label->sizeHint().width(), d->width());
      EXPECT_EQ(label->font().bold(), t.model.Bold);
      EXPECT_GE(label->font().pixelSize(), t.model.FontHeight - 1);
      const QColor colour = label->palette().color(QPalette::WindowText);
      if (t.model.FontColor != 0) {
        EXPECT_EQ(colour.rgb() & 0xFFFFFF, t.model.FontColor);
      }
    }
    EXPECT_EQ(d->findChild<QLabel*>("Label2")->palette().color(QPalette::WindowText), QColor(Qt::red));
    // The long red line fits by narrower glyphs, never by closer ones: its
    // glyphs keep the gaps between them (runs of columns with ink; squeezed,
    // 33 glyphs made 14 runs).
    QLabel* red = d->findChild<QLabel*>("Label2");
    EXPECT_GE(red->font().letterSpacing(), 0);
    const QImage shot = red->grab().toImage();
    int runs = 0;
    bool inked = false;
    for (int x = 0; x < shot.width(); ++x) {
      bool any = false;
      for (int y = 0; y < shot.height() && !any; ++y) {
        const QColor c = shot.pixelColor(x, y);
        any = c.red() - c.green() > 64;
      }
      runs += any && !inked;
      inked = any;
    }
    // Less the two long-vowel bars "ー", drawn to meet their neighbours.
    const int glyphs = static_cast<int>(red->text().size()) - 2;
    EXPECT_GE(runs, glyphs) << "glyphs touch: " << runs << " runs of ink for " << glyphs << " glyphs";
    EXPECT_TRUE(d->findChild<QLabel*>("Label1")->font().bold());

    auto* edit = d->findChild<QLineEdit*>("Edit1");
    auto* button = d->findChild<QPushButton*>("Button1");
    ASSERT_TRUE(edit && button);
    EXPECT_EQ(edit->geometry(), QRect(112, 86, 209, 20));
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(button->geometry(), QRect(112, 136, 121, 33));
    EXPECT_EQ(button->text().toStdString(), "完\u3000\u3000\u3000了");
    EXPECT_TRUE(button->isDefault());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(NextTabStop(edit), button);

    // Esc does not close it.
    SendKey(d, Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible());

    // Every change of the text reaches the model; the button follows it.
    edit->setText(QStringLiteral("a"));
    EXPECT_EQ(model.Edit1.Text, "a");
    EXPECT_TRUE(button->isEnabled());
    edit->setText(QString());
    EXPECT_FALSE(button->isEnabled());
    SendKey(d, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_TRUE(d->isVisible()) << "Enter does nothing while the button is off";
    edit->setText(QStringLiteral("秘密ID"));
    SendKey(d, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_FALSE(d->isVisible());
  });
  s.ui.ShowModal(model);
  EXPECT_EQ(model.ModalResult, TModalResult::Ok);
  EXPECT_EQ(model.Edit1.Text, "秘密ID");

  // Closed by the window system (where it offers a close anyway): the
  // dialog ends as Cancel with its text as it stands, empty or not.
  for (const char* typed : {"", "途中"}) {
    TUserGet closed;
    WhenModalOpens([&](QWidget* w) {
      if (*typed) w->findChild<QLineEdit*>("Edit1")->setText(QString::fromUtf8(typed));
      QCloseEvent request;
      QApplication::sendEvent(w, &request);
      EXPECT_TRUE(request.isAccepted());
      EXPECT_FALSE(w->isVisible());
    });
    s.ui.ShowModal(closed);
    EXPECT_TRUE(closed.Closed());
    EXPECT_EQ(closed.ModalResult, TModalResult::Cancel);
    EXPECT_EQ(closed.Edit1.Text, typed);
  }
  s.window.close();
}

}  // namespace
}  // namespace mivrel::qt

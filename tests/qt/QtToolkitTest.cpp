// The toolkit's boxes and its help window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTextBrowser>

#include <algorithm>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "app/SlideForm.h"
#include "base/Errors.h"
#include "qt/MainWindow.h"
#include "qt/QtToolkit.h"

namespace mivrel::qt {
namespace {

TEST(QtToolkitBoxes, ErrorReportIsACriticalBoxWithOk) {
  Shell s;
  s.window.show();
  WhenModalOpens([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), &s.window);
    EXPECT_EQ(box->windowTitle().toStdString(), "Mivrel ZededUzuv");
    EXPECT_EQ(box->text().toStdString(), "壊れています.");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons()[0]->text().toStdString(), "OK");
    box->buttons()[0]->click();
  });
  s.window.Dispatch([] { throw Exception("壊れています"); });
  s.window.close();
}

TEST(QtToolkitBoxes, MessageBoxesHaveTheCaptionIconAndJapaneseButtons) {
  struct Case {
    MsgButtons buttons;
    MsgIcon icon;
    QMessageBox::Icon qtIcon;
    std::vector<std::string> labels;
    const char* press;
    MsgResult result;
  };
  const std::vector<Case> cases = {
      {MsgButtons::Ok, MsgIcon::None, QMessageBox::NoIcon, {"OK"}, "OK", MsgResult::Ok},
      {MsgButtons::YesNo, MsgIcon::None, QMessageBox::NoIcon, {"はい", "いいえ"}, "はい", MsgResult::Yes},
      {MsgButtons::YesNo, MsgIcon::None, QMessageBox::NoIcon, {"はい", "いいえ"}, "いいえ", MsgResult::No},
      {MsgButtons::Ok, MsgIcon::Error, QMessageBox::Critical, {"OK"}, "OK", MsgResult::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press);
    Shell s;
    WhenModalOpens([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      EXPECT_TRUE(box->isModal());
      EXPECT_EQ(box->windowTitle().toStdString(), "Mivrel");
      EXPECT_EQ(box->text().toStdString(), "<b>続けますか</b>") << "shown as plain text";
      EXPECT_EQ(box->icon(), c.qtIcon);
      std::vector<std::string> labels;
      QAbstractButton* press = nullptr;
      // Qt orders the buttons for the platform; compare them as a set.
      for (QAbstractButton* b : box->buttons()) {
        labels.push_back(b->text().toStdString());
        if (b->text() == QString::fromUtf8(c.press)) press = b;
      }
      std::sort(labels.begin(), labels.end());
      std::vector<std::string> want = c.labels;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(labels, want);
      for (QAbstractButton* b : box->buttons()) {
        box->ensurePolished();
        EXPECT_TRUE(b->icon().isNull()) << "plain buttons: " << b->text().toStdString();
      }
      if (c.qtIcon == QMessageBox::NoIcon) {
        // The text starts at the box's margin: no empty room for an icon
        // (Qt's indent for one was wider than a layout's spacing).
        box->layout()->activate();
        auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(text, nullptr);
        EXPECT_LE(text->x(), box->layout()->contentsMargins().left() +
                                 box->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing) + 1);
      }
      if (c.buttons == MsgButtons::YesNo) {
        EXPECT_EQ(box->defaultButton()->text().toStdString(), "はい");
      }
      ASSERT_NE(press, nullptr);
      press->click();
    });
    EXPECT_EQ(s.ui.MessageBox("<b>続けますか</b>", "Mivrel", c.buttons, c.icon), c.result);
  }
}

TEST(QtHelp, HelpOpensTheBundledJapaneseHelpInANonModalWindow) {
  Shell s;
  s.window.show();
  s.window.ActionFor(&s.form.MivrelSlideShow1)->trigger();
  QDialog* help = s.ui.HelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_FALSE(help->isModal());
  auto* browser = help->findChild<QTextBrowser*>("HelpText");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->source(), QUrl(QStringLiteral("qrc:/help/index.html")));
  const QString text = browser->toPlainText();
  // Every command the menus offer is explained, and every key.
  for (TMenuItem* item : s.form.AllMenuItems())
    if (!item->IsSeparator()) {
      EXPECT_TRUE(text.contains(Utf8(item->Caption))) << item->Caption;
    }
  EXPECT_TRUE(text.contains(QStringLiteral("スペース")));
  EXPECT_TRUE(text.contains(QStringLiteral("Esc")));
  EXPECT_TRUE(text.contains(QStringLiteral("F10")));
  EXPECT_TRUE(text.contains(QStringLiteral("Shift+F10")));

  // Opening it again reuses the window; closing the main window closes it.
  s.window.ActionFor(&s.form.MivrelSlideShow1)->trigger();
  EXPECT_EQ(s.ui.HelpWindow(), help);
  s.window.close();
  EXPECT_FALSE(help->isVisible());
}

}  // namespace
}  // namespace mivrel::qt

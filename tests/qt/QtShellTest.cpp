// The real window and dialogs, built on the offscreen platform: menus,
// captions, sizes and check marks against the form's tables; the model
// dialogs' layout and keys; boxes and file dialogs; errors from handlers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QSettings>
#include <QRegularExpression>
#include <QTreeView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QToolButton>
#include <QSlider>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/SlideForm.h"
#include "base/Errors.h"
#include "base/TextEncoding.h"
#include "image/jpeg/JpegCodec.h"
#include "io/DirSearch.h"
#include "io/FileStream.h"
#include "base/Progress.h"
#include "base/ThreadPool.h"
#include "qt/MainWindow.h"
#include "qt/ModelDialog.h"
#include "qt/BusyPointer.h"
#include "qt/FileDialog.h"
#include "qt/NameFilters.h"
#include "qt/PicturePreview.h"
#include "qt/QtApplication.h"
#include "qt/QtConvert.h"
#include "qt/ShellStyle.h"
#include "qt/WindowPlacer.h"
#include "protect/UserGet.h"
#include "slideshow/SlideLoader.h"
#include "slideshow/TimeSet.h"
#include "support/JpegFixtures.h"
#include "support/TestSupport.h"
#include "QtTestSupport.h"

namespace mivrel::qt {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Runs `inspect` on the modal window that the next call opens, from inside
// its own loop; whatever the inspection did, that window is closed after it
// so that a failed check cannot hang the test.
void WhenModalOpens(std::function<void(QWidget*)> inspect) {
  QTimer::singleShot(0, [inspect] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    inspect(modal);
    if (auto* d = qobject_cast<QDialog*>(modal); d && d->isVisible()) d->done(QDialog::Rejected);
  });
}

// The next widget that Tab moves to (labels are in the chain but take no focus).
QWidget* NextTabStop(QWidget* from) {
  QWidget* w = from->nextInFocusChain();
  while (w != from && !(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
  return w;
}

void SendKey(QWidget* to, int key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &press);
}

// The real window over a real form, with no timer attached until Create().
struct Shell : WithApp {
  QtToolkit ui;
  TSlideForm form{ui};
  MainWindow window{form, ui};
};

std::vector<std::string> MenuTexts(const QMenu* menu) {
  std::vector<std::string> out;
  for (const QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

TEST(QtMainWindow, MenusMatchTheFormsTablesInOrder) {
  Shell s;
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"ファイル", {"フォルダーの指定", "リストファイルの読込み", "-", "スライドショーの終了"}},
      {"オプション",
       {"暗号化されたファイルを表示", "時間間隔の設定", "画面切換えを手動にする", "画面のサイズに合わせる",
        "ランダムに画像を表示"}},
      {"ヘルプ", {"Mivrel ZededUzuv の使い方"}},
  };
  const QList<QAction*> bar = s.window.menuBar()->actions();
  ASSERT_EQ(bar.size(), static_cast<qsizetype>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(bar[static_cast<qsizetype>(i)]->text().toStdString(), expected[i].first);
    const QMenu* menu = bar[static_cast<qsizetype>(i)]->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(MenuTexts(menu), expected[i].second);
    for (const QAction* a : menu->actions()) {
      EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
      EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
      EXPECT_FALSE(a->isCheckable()) << "an unchecked item shows no box: " << a->text().toStdString();
    }
  }

  const std::vector<std::string> popup = {"画像を右回りに９０度回転", "画像をセピア色に変更", "画像をネガポジ反転",
                                          "画像をエンボス加工", "-", "現在の画像を保存"};
  EXPECT_EQ(MenuTexts(s.window.PopupMenu()), popup);
  for (const QAction* a : s.window.PopupMenu()->actions())
    if (!a->isSeparator()) {
      EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    }
}

TEST(QtMainWindow, MenuStateIsMirroredAfterEveryHandler) {
  Shell s;
  // Check marks and Enabled come from the model, whoever set them.
  for (TMenuItem* item : {&s.form.Mivrel1, &s.form.Manual, &s.form.SizeJust, &s.form.RandumDsp}) {
    SCOPED_TRACE(item->Name);
    QAction* action = s.window.ActionFor(item);
    ASSERT_NE(action, nullptr);
    s.window.Dispatch([item] { item->Checked = true; });
    EXPECT_TRUE(action->isCheckable());
    EXPECT_TRUE(action->isChecked());
    s.window.Dispatch([item] { item->Checked = false; });
    EXPECT_FALSE(action->isChecked());
  }
  s.window.Dispatch([&] { s.form.Save.Enabled = true; });
  EXPECT_TRUE(s.window.ActionFor(&s.form.Save)->isEnabled());

  // Choosing an item runs its handler, and the result shows at once: the
  // action's own toggle never wins over the model.
  QAction* manual = s.window.ActionFor(&s.form.Manual);
  int clicks = 0;
  s.form.Manual.OnClick = [&] { ++clicks; };
  manual->trigger();
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(manual->isChecked());
  s.form.Manual.OnClick = [&] { s.form.Manual.Checked = !s.form.Manual.Checked; };
  manual->trigger();
  EXPECT_TRUE(manual->isChecked());
  manual->trigger();
  EXPECT_FALSE(manual->isChecked());
}

TEST(QtMainWindow, CaptionFlagsFontAndSizes) {
  Shell s;
  s.window.ShowCentred();
  QApplication::processEvents();

  EXPECT_EQ(s.window.windowTitle().toStdString(), " Mivrel\u3000スライドショー");
  const Qt::WindowFlags flags = s.window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);

  const QFontInfo font(s.window.font());
  EXPECT_EQ(font.pixelSize(), 12);
  EXPECT_TRUE(font.family() == QStringLiteral("ＭＳ Ｐゴシック") || font.family().contains(QStringLiteral("CJK JP")) ||
              font.family().contains(QStringLiteral("Gothic")))
      << font.family().toStdString();

  // The client area below the menu bar, the panel and the status bar.
  EXPECT_EQ(s.window.width(), 800);
  EXPECT_EQ(s.window.height() - s.window.menuBar()->height(), 619);
  EXPECT_EQ(s.window.Panel()->size(), QSize(800, 600));
  EXPECT_EQ(s.window.StatusBar()->height(), 19);
  EXPECT_EQ(s.window.StatusLabel(0)->width(), 300);
  EXPECT_GE(s.window.StatusLabel(1)->width(), 50);  // the last panel takes the rest of the bar
  EXPECT_GE(s.window.StatusLabel(1)->geometry().right(), 700);
  for (int i : {0, 1}) {
    // Whole panels, frame and all, inside the bar.
    const QRect panel = s.window.StatusLabel(i)->geometry();
    EXPECT_TRUE(s.window.StatusBar()->rect().contains(panel))
        << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height();
  }
  EXPECT_EQ(s.form.Panel1.Width, 800);
  EXPECT_EQ(s.form.Panel1.Height, 600);

  // Resizing tells the logic the panel's size and nothing else.
  const uint64_t version = s.form.Image1.PictureVersion();
  s.window.resize(1000, 800);
  QApplication::processEvents();
  EXPECT_EQ(s.form.Panel1.Width, 1000);
  EXPECT_EQ(s.form.Panel1.Height, 800 - s.window.menuBar()->height() - 19);
  EXPECT_EQ(s.form.Image1.PictureVersion(), version);
  s.window.close();
}

TEST(QtMainWindow, StatusPanelsShowTheModelsTexts) {
  Shell s;
  s.window.Dispatch([&] {
    s.form.sb.Panels[0].Text = "/home/user/写真/a.jpg";
    s.form.sb.Panels[1].Text = "(640 x 480)";
  });
  EXPECT_EQ(s.window.StatusLabel(0)->text().toStdString(), "/home/user/写真/a.jpg");
  EXPECT_EQ(s.window.StatusLabel(1)->text().toStdString(), "(640 x 480)");
}

Bitmap FlatBitmap(int w, int h, PixelFormat format, uint32_t rgb) {
  Bitmap b(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b.ScanLine(y) + x * b.BytesPerPixel();
      p[0] = rgb & 0xFF;
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = (rgb >> 16) & 0xFF;
    }
  return b;
}

TEST(QtMainWindow, PictureDrawsImage1StretchedToItsBoundsInEitherFormat) {
  struct Case {
    PixelFormat format;
    uint32_t rgb;
  };
  for (const Case& c : {Case{PixelFormat::Bgrx32, 0x3366CC}, Case{PixelFormat::Bgr24, 0xC06020}}) {
    SCOPED_TRACE(static_cast<int>(c.format));
    Shell s;
    s.window.ShowCentred();
    EXPECT_FALSE(s.window.Picture()->isVisible()) << "no picture at start";

    s.window.Dispatch([&] {
      s.form.Image1.SetPicture(FlatBitmap(5, 3, c.format, c.rgb));
      s.form.Image1.Left = 100;
      s.form.Image1.Top = 50;
      s.form.Image1.Width = 40;
      s.form.Image1.Height = 20;
    });
    EXPECT_TRUE(s.window.Picture()->isVisible());
    EXPECT_EQ(s.window.Picture()->geometry(), QRect(100, 50, 40, 20));

    const QImage shot = s.window.Panel()->grab().toImage();
    for (QPoint p : {QPoint(100, 50), QPoint(120, 60), QPoint(139, 69)})
      EXPECT_EQ(shot.pixel(p) & 0xFFFFFF, c.rgb) << p.x() << "," << p.y();
    const QRgb background = s.window.Panel()->palette().color(QPalette::Button).rgb();
    for (QPoint p : {QPoint(99, 60), QPoint(140, 60), QPoint(120, 49), QPoint(120, 70)})
      EXPECT_EQ(shot.pixel(p), background) << p.x() << "," << p.y();

    s.window.Dispatch([&] { s.form.Image1.ClearPicture(); });
    EXPECT_FALSE(s.window.Picture()->isVisible());
    s.window.close();
  }
}

TEST(QtMainWindow, ErrorsEscapingHandlersReachTheReportBoxNotQt) {
  Shell s;
  std::vector<std::pair<std::string, std::string>> reports;
  s.ui.errorReportHook = [&](const std::string& text, const std::string& caption) {
    reports.emplace_back(text, caption);
  };
  const auto fail = [] { throw Exception("読めません"); };

  struct Route {
    const char* name;
    std::function<void()> arm, fire;
  };
  const std::vector<Route> routes = {
      {"main menu", [&] { s.form.DirSet.OnClick = fail; },
       [&] { s.window.ActionFor(&s.form.DirSet)->trigger(); }},
      {"pop-up menu",
       [&] {
         s.form.Sepia.Enabled = true;
         s.form.Sepia.OnClick = fail;
         s.window.Mirror();
       },
       [&] { s.window.ActionFor(&s.form.Sepia)->trigger(); }},
      {"timer tick", [&] { s.form.Timer1.OnTimer = fail; }, [&] { s.window.Tick(); }},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.name);
    reports.clear();
    r.arm();
    EXPECT_NO_THROW(r.fire());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "読めません.");
    EXPECT_EQ(reports[0].second, "Mivrel ZededUzuv");
  }
}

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

TEST(QtToolkitFileDialogs, TitleFiltersModeAndATypedNameThatNeedNotExist) {
  test::TempDir dir;
  struct Case {
    bool save;
    bool overwritePrompt;
    std::string title, filter;
    QStringList shown;
  };
  const std::vector<Case> cases = {
      {false, false, "画像ディレクトリの指定", "画像ﾌｧｲﾙ|*.jpeg;*.jpg;*.bmp", {"画像ﾌｧｲﾙ (*.jpeg *.jpg *.bmp)"}},
      {false, false, "画像ディレクトリの指定", "画像ﾌｧｲﾙ|*.jpeg;*.jpg;*.bmp;*.jmr;*.bmr",
       {"画像ﾌｧｲﾙ (*.jpeg *.jpg *.bmp *.jmr *.bmr)"}},
      {true, true, "Mivrelスライドショー\u3000画像の保存",
       "ビットマップ (*.bmp)|*.bmp|JPEG イメージファイル (*.jpg)|*.jpg",
       {"ビットマップ (*.bmp)", "JPEG イメージファイル (*.jpg)"}},
      {true, false, "保存", "JPEG|*.jpg", {"JPEG (*.jpg)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + (c.save ? " save" : " open"));
    Shell s;
    FileDialogOptions options;
    options.title = c.title;
    options.filters = ParseFilter(c.filter);
    options.overwritePrompt = c.overwritePrompt;
    const std::string typed = dir.File("まだない名前");
    WhenModalOpens([&](QWidget* w) {
      auto* d = qobject_cast<FileDialog*>(w);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->parentWidget(), &s.window);
      EXPECT_EQ(d->windowTitle().toStdString(), c.title);
      QStringList shown;
      for (int i = 0; i < d->Filters()->count(); ++i) shown << d->Filters()->itemText(i);
      EXPECT_EQ(shown, c.shown);
      EXPECT_EQ(d->Filters()->currentIndex(), 0);
      EXPECT_EQ(d->Saving(), c.save);
      EXPECT_TRUE(d->isSizeGripEnabled());
      EXPECT_TRUE(d->isModal());
      EXPECT_EQ(d->focusWidget(), d->NameEdit()) << "typing goes to the name at once";
      d->NameEdit()->setText(Q(typed));
      d->accept();
    });
    const auto chosen = c.save ? s.ui.SaveFileDialog(options) : s.ui.OpenFileDialog(options);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, typed);

    WhenModalOpens([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE((c.save ? s.ui.SaveFileDialog(options) : s.ui.OpenFileDialog(options)).has_value());
  }
}

TEST(QtToolkitFileDialogs, TheOverwriteQuestionAsksOnceWithTheWholeTitleAndNoButtonIcons) {
  test::TempDir dir;
  test::CwdGuard cwd;
  dir.Write("old.bmp", test::MakeFlatBmp24(2, 2, 0));
  std::filesystem::current_path(dir.Path());
  Shell s;
  s.window.show();
  FileDialogOptions options;
  options.title = "Mivrelスライドショー\u3000画像の保存";
  options.filters = ParseFilter("ビットマップ (*.bmp)|*.bmp");
  options.overwritePrompt = true;
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "keep");
    int asked = 0;
    WhenModalOpens([&](QWidget* w) {
      auto* d = qobject_cast<FileDialog*>(w);
      ASSERT_NE(d, nullptr);
      d->NameEdit()->setText(QStringLiteral("old.bmp"));
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ++asked;
        EXPECT_EQ(box->windowTitle().toStdString(), options.title);
        EXPECT_TRUE(box->text().contains(QStringLiteral("old.bmp")));
        EXPECT_GE(box->width(), QFontMetrics(box->font()).horizontalAdvance(box->windowTitle()) + 100)
            << "room for the whole title";
        for (QAbstractButton* b : box->buttons()) EXPECT_TRUE(b->icon().isNull()) << b->text().toStdString();
        for (QAbstractButton* b : box->buttons())
          if (b->text() == (replace ? QStringLiteral("はい") : QStringLiteral("いいえ"))) b->click();
      });
      d->accept();
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(d->isVisible(), !replace) << "a No keeps the dialog open";
    });
    const auto chosen = s.ui.SaveFileDialog(options);
    EXPECT_EQ(chosen.has_value(), replace);
    if (chosen) {
      EXPECT_EQ(*chosen, dir.File("old.bmp"));
    }
  }
  s.window.close();
}

// --- The picture-save dialog's preview pane ---------------------------------

std::vector<uint8_t> FlatJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  test::JpegLayout layout;
  layout.width = width;
  layout.height = height;
  return test::EncodeJpeg(layout, [&](int, uint8_t* row) {
    for (int x = 0; x < width; ++x) {
      row[3 * x] = r;
      row[3 * x + 1] = g;
      row[3 * x + 2] = b;
    }
  });
}

bool Near(uint32_t rgb, uint32_t want, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((rgb >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

TEST(QtPicturePreview, OnlyReadablePictureNamesArePreviewedFittedAndNeverEnlarged) {
  test::TempDir dir;
  const std::vector<uint8_t> jpeg = FlatJpeg(800, 533, 0x33, 0x99, 0x66);
  dir.Write("wide.jpg", jpeg);
  dir.Write("tall.BMP", test::MakeFlatBmp24(400, 1000, 0xCC3300));
  dir.Write("small.jpeg", FlatJpeg(20, 10, 0x33, 0x99, 0x66));
  dir.Write("locked.jpg", jpeg);
  dir.Write("named.txt", jpeg);
  dir.Write("cipher.jmr", jpeg);
  dir.Write("text.jpg", std::string("not a picture\n"));
  dir.Write("text.bmp", std::string("BM not a bitmap\n"));
  dir.Write("cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40));
  dir.Write("noimage.jpg", std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
  dir.Write("empty.bmp", std::string());
  std::filesystem::create_directory(dir.File("folder.jpg"));
  ASSERT_EQ(mkfifo(dir.File("fifo.jpg").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.File("zero.bmp"));
  {
    // Larger than a slide the loader holds in memory: a BMP header and a
    // hole, so that it costs no disk.
    std::vector<uint8_t> head = test::MakeFlatBmp24(4, 4, 0);
    dir.Write("huge.bmp", head);
    std::filesystem::resize_file(dir.File("huge.bmp"), kMaxSlideBytesInMemory + 1);
  }
  // The slide loader's own open of a file on screen: the preview must
  // neither need nor take that lock.
  TFileStream held(dir.File("locked.jpg"), TFileStream::Mode::OpenReadExclusive);

  struct Case {
    std::string name;
    int width, height;            // the picture's own size; 0: nothing shown
    int shownWidth, shownHeight;  // fitted into 100 x 80
    uint32_t rgb;
  };
  const Case cases[] = {
      {"wide.jpg", 800, 533, 100, 66, 0x339966},
      {"tall.BMP", 400, 1000, 32, 80, 0xCC3300},
      {"small.jpeg", 20, 10, 20, 10, 0x339966},
      {"locked.jpg", 800, 533, 100, 66, 0x339966},
      {"named.txt", 0, 0, 0, 0, 0},
      {"cipher.jmr", 0, 0, 0, 0, 0},
      {"text.jpg", 0, 0, 0, 0, 0},
      {"text.bmp", 0, 0, 0, 0, 0},
      {"cut.jpg", 0, 0, 0, 0, 0},
      {"noimage.jpg", 0, 0, 0, 0, 0},
      {"empty.bmp", 0, 0, 0, 0, 0},
      {"folder.jpg", 0, 0, 0, 0, 0},
      {"fifo.jpg", 0, 0, 0, 0, 0},
      {"zero.bmp", 0, 0, 0, 0, 0},
      {"huge.bmp", 0, 0, 0, 0, 0},
      {"missing.jpg", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreviewContent p = PreviewOf(dir.File(c.name), 100, 80);
    EXPECT_EQ(p.picture.Width(), c.shownWidth);
    EXPECT_EQ(p.picture.Height(), c.shownHeight);
    if (c.width == 0) {
      EXPECT_TRUE(p.picture.Empty());
      continue;
    }
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_TRUE(Near(p.picture.PixelRgb(c.shownWidth / 2, c.shownHeight / 2), c.rgb, 6));
  }
  // A set token ends the work with nothing.
  std::atomic<bool> cancelled{true};
  EXPECT_TRUE(PreviewOf(dir.File("wide.jpg"), 100, 80, &cancelled).picture.Empty());
}

// A dialog with the pane over `dir`, listing every file.
FileDialogOptions PreviewOptions(bool preview) {
  FileDialogOptions options;
  options.title = "Mivrelスライドショー\u3000画像の保存";
  options.filters = ParseFilter("すべて|*");
  options.overwritePrompt = true;
  options.picturePreview = preview;
  return options;
}

void Select(FileDialog& d, const std::string& name) {
  const int row = d.Model().RowShownAs(ShownName(name));
  ASSERT_GE(row, 0) << "not listed: " << name;
  d.List()->selectionModel()->setCurrentIndex(d.Model().index(row, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

TEST(QtPicturePreview, SelectingAFileShowsItsPictureCentredAndItsSizeOrNothing) {
  test::TempDir dir;
  dir.Write("a.jpg", FlatJpeg(800, 533, 0x33, 0x99, 0x66));
  dir.Write("b.bmp", test::MakeFlatBmp24(90, 300, 0xCC3300));
  dir.Write("c.bmp", test::MakeFlatBmp24(12, 8, 0x0033FF));
  const std::string sjis = "\x8E\xCA\x90\x5E.bmp";  // 写真.bmp in CP932: read by its own bytes
  dir.Write(sjis, test::MakeFlatBmp24(50, 40, 0x00FF00));
  dir.Write("notes.txt", std::string("text"));
  dir.Write("broken.jpg", std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
  std::filesystem::create_directory(dir.File("sub.jpg"));
  WithApp app;
  FileDialog d(nullptr, PreviewOptions(true), true, dir.Path());
  d.resize(960, 440);
  d.show();
  PicturePreview* pane = d.Preview();
  ASSERT_NE(pane, nullptr);
  auto* shown = pane->findChild<QLabel*>(QStringLiteral("previewPicture"));
  ASSERT_NE(shown, nullptr);
  const QSize box = PicturePreview::PictureBox();

  struct Case {
    std::string name;
    QSize picture;  // 0 x 0: nothing shown
    QString size;
    uint32_t rgb;
  };
  const int side = box.width();
  const std::vector<Case> cases = {
      {"a.jpg", QSize(side, 533 * side / 800), QStringLiteral("800 × 533"), 0x339966},
      {"notes.txt", QSize(0, 0), QString(), 0},
      {"b.bmp", QSize(90 * side / 300, side), QStringLiteral("90 × 300"), 0xCC3300},
      {"broken.jpg", QSize(0, 0), QString(), 0},
      {"c.bmp", QSize(12, 8), QStringLiteral("12 × 8"), 0x0033FF},
      {sjis, QSize(50, 40), QStringLiteral("50 × 40"), 0x00FF00},
      {"sub.jpg", QSize(0, 0), QString(), 0},
  };
  ASSERT_EQ(box, QSize(side, side));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Select(d, c.name);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !pane->Pending(); }));
    EXPECT_EQ(pane->Picture().size(), c.picture);
    EXPECT_EQ(pane->SizeText(), c.size);
    if (c.picture.isEmpty()) continue;
    // Centred in its box, the rest of the box left as it was.
    const QImage grab = shown->grab().toImage();
    const QPoint centre(box.width() / 2, box.height() / 2);
    EXPECT_TRUE(Near(grab.pixel(centre) & 0xFFFFFF, c.rgb, 6)) << std::hex << grab.pixel(centre);
    if (c.picture.width() < box.width() - 2) {
      EXPECT_FALSE(Near(grab.pixel(1, centre.y()) & 0xFFFFFF, c.rgb, 6)) << "only the picture is painted";
    }
  }

  // A quick run over the list ends with the last file's picture, whatever
  // order the earlier decodes end in.
  for (int round = 0; round < 5; ++round) {
    for (const char* name : {"a.jpg", "b.bmp", "notes.txt", "a.jpg", "c.bmp"}) Select(d, name);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !pane->Pending(); }));
    EXPECT_EQ(pane->Picture().size(), QSize(12, 8));
    EXPECT_EQ(pane->SizeText(), QStringLiteral("12 × 8"));
  }
  // Listing the folder anew shows nothing until a file is picked again.
  Select(d, "a.jpg");
  d.Show(dir.Path());
  EXPECT_FALSE(pane->Pending());
  EXPECT_TRUE(pane->Picture().isNull());
  EXPECT_TRUE(pane->SizeText().isEmpty());
}

TEST(QtPicturePreview, TheListKeepsTheWidthAndOnlyTheSaveDialogHasAPane) {
  test::TempDir dir;
  test::CwdGuard cwd;
  dir.Write("a.jpg", FlatJpeg(640, 480, 0x20, 0x60, 0xC0));
  std::filesystem::current_path(dir.Path());
  Shell s;
  s.window.show();
  int seen = 0;
  WhenModalOpens([&](QWidget* w) {
    auto* d = qobject_cast<FileDialog*>(w);
    ASSERT_NE(d, nullptr);
    ++seen;
    PicturePreview* pane = d->Preview();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(d->findChildren<PicturePreview*>().size(), 1);
    EXPECT_NE(pane->frameShape(), QFrame::NoFrame);
    // Wider and narrower: the pane keeps its width, the list takes the rest.
    const int paneWidth = pane->width();
    for (const int width : {d->width(), d->width() + 300}) {
      d->resize(width, 440);
      QApplication::processEvents();
      EXPECT_EQ(pane->width(), paneWidth);
      EXPECT_GE(d->List()->width(), 2 * paneWidth) << width;
      EXPECT_GE(pane->geometry().left(), d->List()->geometry().right()) << "beside the list";
    }
    d->resize(960, 440);
    d->Filters()->setCurrentIndex(1);  // the JPEG files
    Select(*d, "a.jpg");
    ASSERT_TRUE(ProcessEventsUntil([&] { return !pane->Pending(); }));
    EXPECT_EQ(pane->SizeText(), QStringLiteral("640 × 480"));
    if (const char* shots = std::getenv("MIVREL_SCREENSHOT_DIR"))
      d->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/save-dialog-preview.png"));
  });
  s.form.SaveClick();
  EXPECT_EQ(seen, 1);

  // The other file dialogs have none.
  for (const bool save : {false, true}) {
    FileDialog d(nullptr, PreviewOptions(false), save, dir.Path());
    EXPECT_EQ(d.Preview(), nullptr);
    EXPECT_TRUE(d.findChildren<PicturePreview*>().isEmpty());
  }
}

TEST(QtPicturePreview, APaneThatGoesWhileItsDecodeRunsDropsTheResultAndOneDecodeRunsAtATime) {
  test::TempDir dir;
  test::JpegLayout layout;
  layout.width = 3000;
  layout.height = 2000;
  layout.progressive = true;
  dir.Write("big.jpg", test::EncodeJpeg(layout));
  WithApp app;
  for (int round = 0; round < 20; ++round) {
    auto pane = std::make_unique<PicturePreview>();
    pane->ShowFile(dir.File("big.jpg"));
    EXPECT_TRUE(pane->Pending());
    if (round % 2) QApplication::processEvents();
    pane.reset();
  }
  // What the pool still does for panes that have gone posts nothing
  // anywhere; one pane that stays sees its own result only.
  PicturePreview pane;
  pane.ShowFile(dir.File("big.jpg"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !pane.Pending(); }, std::chrono::seconds(20)));
  EXPECT_EQ(pane.SizeText(), QStringLiteral("3000 × 2000"));
  // A selection made while a long decode runs waits for it to give up,
  // then shows.
  dir.Write("small.bmp", test::MakeFlatBmp24(30, 20, 0x102030));
  pane.ShowFile(dir.File("big.jpg"));
  QApplication::processEvents();
  pane.ShowFile(dir.File("small.bmp"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !pane.Pending(); }, std::chrono::seconds(20)));
  EXPECT_EQ(pane.SizeText(), QStringLiteral("30 × 20"));
  EXPECT_EQ(pane.Picture().size(), QSize(30, 20));
}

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
      EXPECT_EQ(label->text(), Q(t.model.Caption));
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

TEST(QtMainWindow, KeysReachFormKeyPressAsTypedCharacters) {
  App();
  struct Case {
    int key;
    QString text;
    std::string chars;
  };
  const std::vector<Case> cases = {
      {Qt::Key_Escape, QString(), "\x1b"},
      {Qt::Key_Escape, QStringLiteral("\x1b"), "\x1b"},
      {Qt::Key_Space, QStringLiteral(" "), " "},
      {Qt::Key_A, QStringLiteral("a"), "a"},
      {Qt::Key_Shift, QString(), ""},
      {Qt::Key_F1, QString(), ""},
  };
  for (const Case& c : cases) {
    const QKeyEvent event(QEvent::KeyPress, c.key, Qt::NoModifier, c.text);
    EXPECT_EQ(KeyChars(event), c.chars) << c.key;
  }

  // Esc closes the window, in manual mode too.
  Shell s;
  s.window.show();
  s.form.Manual.Checked = true;
  SendKey(&s.window, Qt::Key_Escape);
  EXPECT_FALSE(s.window.isVisible());
}

TEST(QtMainWindow, CreateStartsTheShowAndDestroyRunsFormDestroyOnce) {
  test::TempDir dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  {
    Shell s;
    s.window.Create();
    EXPECT_EQ(s.form.WorkDir, dir.Path());
    EXPECT_TRUE(s.window.TimerDriver().timer.isActive());
    EXPECT_EQ(s.window.TimerDriver().timer.interval(), 1000);
    s.form.Timer1.SetInterval(3000);
    EXPECT_EQ(s.window.TimerDriver().timer.interval(), 3000);

    // A tick while the model's timer is off does nothing.
    int ticks = 0;
    s.form.Timer1.OnTimer = [&] { ++ticks; };
    s.window.Tick();
    s.form.Timer1.SetEnabled(false);
    EXPECT_FALSE(s.window.TimerDriver().timer.isActive());
    s.window.Tick();
    EXPECT_EQ(ticks, 1);

    dir.Write("Sumtmp.bmp", std::string("x"));
    s.window.Destroy();
    EXPECT_FALSE(std::filesystem::exists(dir.File("Sumtmp.bmp")));
    dir.Write("Sumtmp.bmp", std::string("x"));
    s.window.Destroy();
    EXPECT_TRUE(std::filesystem::exists(dir.File("Sumtmp.bmp"))) << "FormDestroy runs once";
  }
  std::filesystem::current_path(before);
  EXPECT_FALSE(std::filesystem::exists(dir.File("dummy")));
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
      EXPECT_TRUE(text.contains(Q(item->Caption))) << item->Caption;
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

TEST(QtWindowPlacer, TheFrameIsCentredAndItsTopLeftCornerStaysOnTheArea) {
  const QRect screen(0, 0, 1024, 600);
  struct Case {
    const char* what;
    QSize frame;
    QRect over;
    QPoint topLeft;
  } cases[] = {
      {"fits", {802, 500}, screen, {111, 50}},
      {"odd remainder", {801, 499}, screen, {111, 50}},
      {"taller than the screen", {802, 667}, screen, {111, 0}},
      {"wider and taller", {1200, 700}, screen, {0, 0}},
      {"over an owner", {405, 170}, {100, 80, 802, 667}, {298, 328}},
      {"owner near the right edge", {405, 170}, {700, 80, 802, 400}, {619, 195}},
      {"owner above the screen", {405, 170}, {100, -300, 802, 400}, {298, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WindowPlacer::CentredTopLeft(c.frame, c.over, screen), c.topLeft) << c.what;
  // An area that does not start at the origin (a panel at the top).
  EXPECT_EQ(WindowPlacer::CentredTopLeft({802, 667}, {0, 30, 1024, 570}, {0, 30, 1024, 570}), QPoint(111, 30));
}

QPointF FrameCentre(const QWidget* w) { return QRectF(w->frameGeometry()).center(); }

TEST(QtWindowPlacer, WindowAndDialogsAreCentredByTheirFramesOnTheScreen) {
  Shell s;
  s.window.ShowCentred();
  QApplication::processEvents();
  const QRect area = s.window.screen()->availableGeometry();
  ASSERT_GT(area.height(), s.window.frameGeometry().height()) << "the test wants a screen larger than the window";
  const QPointF centre = FrameCentre(&s.window);
  EXPECT_LE(std::abs(centre.x() - QRectF(area).center().x()), 1.0);
  EXPECT_LE(std::abs(centre.y() - QRectF(area).center().y()), 1.0);

  // The boxes, the model dialogs and the file dialogs, over the window's frame.
  std::vector<std::string> seen;
  const auto expectOverWindow = [&](QWidget* w) {
    QApplication::processEvents();
    seen.push_back(w->metaObject()->className());
    const QPointF c = FrameCentre(w);
    EXPECT_LE(std::abs(c.x() - FrameCentre(&s.window).x()), 1.0) << seen.back();
    EXPECT_LE(std::abs(c.y() - FrameCentre(&s.window).y()), 1.0) << seen.back();
    EXPECT_TRUE(area.contains(w->frameGeometry().topLeft())) << seen.back();
  };
  WhenModalOpens(expectOverWindow);
  s.ui.MessageBox("スライドショーを継続しますか？", "Mivrel", MsgButtons::YesNo, MsgIcon::None);
  WhenModalOpens(expectOverWindow);
  s.ui.ShowErrorReport("壊れています.", "Mivrel ZededUzuv");
  TTimeset timeset;
  WhenModalOpens(expectOverWindow);
  s.ui.ShowModal(timeset);
  FileDialogOptions options;
  options.title = "画像ディレクトリの指定";
  WhenModalOpens(expectOverWindow);
  s.ui.OpenFileDialog(options);
  EXPECT_EQ(seen, (std::vector<std::string>{"QMessageBox", "QMessageBox", "mivrel::qt::ModelDialog", "mivrel::qt::FileDialog"}));
  s.window.close();
}

TEST(QtWindowPlacer, AWindowLargerThanTheScreenIsMadeToFitWithItsTitleBarOnIt) {
  App();
  QWidget big;
  big.resize(3000, 2000);
  WindowPlacer::Centre(&big, nullptr);
  big.show();
  QApplication::processEvents();
  const QRect area = big.screen()->availableGeometry();
  EXPECT_TRUE(area.contains(big.frameGeometry())) << big.frameGeometry().width() << "x" << big.frameGeometry().height();
  EXPECT_EQ(big.frameGeometry().topLeft(), area.topLeft());
}

TEST(QtWindowPlacer, PlacingStopsForGoodOnceTheUserHasMovedTheWindow) {
  App();
  QWidget w;
  w.resize(400, 300);
  WindowPlacer::Centre(&w, nullptr);
  w.show();
  QApplication::processEvents();
  auto* placer = w.findChild<WindowPlacer*>();
  ASSERT_NE(placer, nullptr);
  const QRect area = w.screen()->availableGeometry();
  EXPECT_EQ(QRectF(w.frameGeometry()).center(), QRectF(area).center());
  EXPECT_FALSE(placer->UserPlaced());
  // Moved and resized by somebody else once it sat in place: it stays there.
  w.move(10, 20);
  QApplication::processEvents();
  EXPECT_TRUE(placer->UserPlaced());
  w.resize(500, 350);
  placer->Check();
  QApplication::processEvents();
  EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(10, 20));
  EXPECT_EQ(w.size(), QSize(500, 350));
  // Shown anew, it is centred anew.
  w.hide();
  w.show();
  QApplication::processEvents();
  EXPECT_FALSE(placer->UserPlaced());
  EXPECT_EQ(QRectF(w.frameGeometry()).center(), QRectF(area).center());
}

TEST(QtMainWindow, F10OpensTheFirstMenuTheMenuKeysThePopUpAndTheKeysComeBack) {
  Shell s;
  s.window.ShowCentred();
  QApplication::processEvents();
  QApplication::setActiveWindow(&s.window);
  s.window.setFocus();
  ASSERT_EQ(QApplication::focusWidget(), &s.window);
  // The window's own keyboard focus: with no window manager here, nothing
  // makes the window active again once a pop-up has gone.
  const auto focusBack = [&](const char* what) {
    for (int i = 0; i < 50 && s.window.focusWidget() != &s.window; ++i) QApplication::processEvents();
    EXPECT_EQ(s.window.focusWidget(), &s.window) << what;
    EXPECT_EQ(s.window.menuBar()->activeAction(), nullptr) << what << ": the menu bar lets the keys go";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << what;
  };

  SendKey(&s.window, Qt::Key_F10);
  QMenu* file = s.window.menuBar()->actions().front()->menu();
  EXPECT_EQ(s.window.menuBar()->activeAction(), s.window.menuBar()->actions().front());
  ASSERT_TRUE(file->isVisible()) << "F10 opens ファイル";
  EXPECT_EQ(file->activeAction(), s.window.ActionFor(&s.form.DirSet)) << "its first item ready for Enter";
  SendKey(file, Qt::Key_Down);
  EXPECT_EQ(file->activeAction(), s.window.ActionFor(&s.form.ListRead));
  SendKey(file, Qt::Key_Escape);
  focusBack("Esc in ファイル");

  struct Key {
    int key;
    Qt::KeyboardModifiers mods;
    const char* what;
  };
  for (const Key& k : {Key{Qt::Key_F10, Qt::ShiftModifier, "Shift+F10"}, Key{Qt::Key_Menu, Qt::NoModifier, "Menu"}}) {
    QKeyEvent press(QEvent::KeyPress, k.key, k.mods);
    QApplication::sendEvent(&s.window, &press);
    ASSERT_TRUE(s.window.PopupMenu()->isVisible()) << k.what;
    const QPoint over = s.window.Panel()->mapToGlobal(s.window.Panel()->rect().center());
    EXPECT_EQ(s.window.PopupMenu()->pos(), over) << k.what;
    s.window.PopupMenu()->hide();  // as a click elsewhere closes it
    focusBack(k.what);
  }
  s.window.close();
}

TEST(QtMainWindow, NamesThatAreNotUtf8AreShownFromCp932OrEscapedAndOpenedByTheirBytes) {
  test::TempDir dir;
  test::CwdGuard cwd;
  const std::string sjis = "\x82\xA0.bmp";  // あ.bmp in CP932
  const std::string latin1 = "caf\xE9.bmp";
  dir.Write(sjis, test::MakeFlatBmp24(4, 3, 0xFF0000));
  dir.Write(latin1, test::MakeFlatBmp24(5, 2, 0x00FF00));
  std::filesystem::current_path(dir.Path());
  Shell s;
  std::map<std::string, std::pair<std::string, std::string>> expected = {
      {dir.File(sjis), {dir.Path() + "/あ.bmp", "(4 x 3)"}},
      {dir.File(latin1), {dir.Path() + "/caf\\xe9.bmp", "(5 x 2)"}},
  };
  for (int tick = 0; tick < 2; ++tick) {
    s.window.Dispatch([&] { s.form.Timer1Timer(); });
    const std::string shownPath = s.form.sb.Panels[0].Text;
    ASSERT_EQ(expected.count(shownPath), 1u) << testing::PrintToString(shownPath);
    // The logic keeps the bytes that opened the file; only the label converts.
    EXPECT_EQ(s.window.StatusLabel(0)->text().toStdString(), expected[shownPath].first);
    EXPECT_EQ(s.window.StatusLabel(1)->text().toStdString(), expected[shownPath].second);
    EXPECT_FALSE(s.window.StatusLabel(0)->text().contains(QChar(0xFFFD)));
    expected.erase(shownPath);
  }
}

// The row of `d`'s list shown as `shown`, or a failure.
int RowShownAs(FileDialog* d, const QString& shown) {
  const int row = d->Model().RowShownAs(shown);
  EXPECT_GE(row, 0) << "not listed: " << shown.toStdString();
  return row;
}

TEST(QtToolkitFileDialogs, EveryNameIsListedShownAsTheShowShowsItAndOpenedByItsBytes) {
  test::TempDir dir;
  test::CwdGuard cwd;
  const std::string sjis = "\x82\xA0.bmp";       // あ.bmp in CP932
  const std::string invalid = "caf\xE9\xFF.bmp";  // neither UTF-8 nor CP932
  const std::string newline = "two\nrows.bmp";
  const std::string control = "bell\a.bmp";
  const std::string folder = "\x97\xB7\x8D\x73";  // 旅行 in CP932
  const std::string inside = "\x8E\xCA\x90\x5E.jpg";  // 写真.jpg in CP932
  dir.Write(sjis, test::MakeFlatBmp24(4, 3, 0xFF0000));
  dir.Write(invalid, test::MakeFlatBmp24(2, 2, 0x00FF00));
  dir.Write(newline, test::MakeFlatBmp24(2, 2, 0x0000FF));
  dir.Write(control, test::MakeFlatBmp24(2, 2, 0x0000FF));
  dir.Write("b.bmp", test::MakeFlatBmp24(40, 30, 0x00FF00));
  dir.Write("skip.txt", std::string("text"));
  dir.Write(".hidden.bmp", test::MakeFlatBmp24(2, 2, 0));
  std::filesystem::create_directory(dir.File(folder));
  std::filesystem::create_directory(dir.File("日本"));
  test::WriteFile(dir.File(folder) + "/" + inside, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
  std::filesystem::current_path(dir.Path());
  Shell s;
  s.window.show();
  FileDialogOptions options;
  options.title = "画像ディレクトリの指定";
  options.filters = ParseFilter("画像ﾌｧｲﾙ|*.jpeg;*.jpg;*.bmp");

  const QString shownSjis = QStringLiteral("あ.bmp");
  const QString shownInvalid = QString::fromStdString(DisplayText(invalid));
  const QString shownNewline = QStringLiteral("two\u21B5rows.bmp");
  const QString shownControl = QStringLiteral("bell\\x07.bmp");
  EXPECT_EQ(shownInvalid, QStringLiteral("caf\\xe9\\xff.bmp"));

  WhenModalOpens([&](QWidget* w) {
    auto* d = qobject_cast<FileDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Model().Folder(), dir.Path()) << "the folder now listed";
    QAbstractItemModel* model = d->List()->model();
    std::vector<QString> names;
    for (int row = 0; row < model->rowCount(); ++row) names.push_back(model->index(row, 0).data().toString());
    // Folders first, then the files that match, every one on a row of its
    // own whatever its bytes; nothing hidden, nothing of another type.
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("日本"), QStringLiteral("旅行"), QStringLiteral("b.bmp"),
                                           shownControl, shownInvalid, shownNewline, shownSjis}));
    for (const QString& n : names) {
      EXPECT_FALSE(n.contains(QChar(0xFFFD))) << n.toStdString();
      EXPECT_FALSE(n.contains(QLatin1Char('\n'))) << n.toStdString();
    }
    // Today's columns: sizes, the folders' type and dates in Japanese forms.
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("名前"));
    EXPECT_EQ(model->index(1, 1).data().toString(), QString());
    EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("ファイル フォルダー"));
    const int b = RowShownAs(d, QStringLiteral("b.bmp"));
    EXPECT_EQ(model->index(b, 1).data().toString(), QStringLiteral("4 KB"));
    const QString date = model->index(b, 3).data().toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}$")).match(date).hasMatch())
        << date.toStdString();
    for (int column = 1; column < 4; ++column)
      EXPECT_EQ(d->List()->header()->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
    // Sorted by size, largest first: folders stay on top.
    d->List()->sortByColumn(1, Qt::DescendingOrder);
    EXPECT_EQ(model->index(2, 0).data().toString(), QStringLiteral("b.bmp"));
    d->List()->sortByColumn(0, Qt::AscendingOrder);

    // Into the CP932 folder with the keyboard, and a file picked there.
    d->List()->setFocus();
    d->List()->setCurrentIndex(model->index(RowShownAs(d, QStringLiteral("旅行")), 0));
    SendKey(d->List(), Qt::Key_Return, QStringLiteral("\r"));
    ASSERT_TRUE(d->isVisible());
    EXPECT_EQ(d->Model().Folder(), dir.File(folder));
    EXPECT_EQ(d->Location()->text().toStdString(), dir.Path() + "/旅行");
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("写真.jpg"));
    d->List()->setCurrentIndex(model->index(0, 0));
    EXPECT_EQ(d->NameEdit()->text(), QStringLiteral("写真.jpg"));
    d->accept();
  });
  auto chosen = s.ui.OpenFileDialog(options);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, dir.File(folder) + "/" + inside) << "the folder's and the file's own bytes";

  // Each odd name, picked from the list or typed as shown, opens by its bytes.
  for (const auto& [bytes, shown] : {std::pair{sjis, shownSjis}, {invalid, shownInvalid}, {newline, shownNewline},
                                     {control, shownControl}}) {
    for (const bool typed : {false, true}) {
      SCOPED_TRACE(shown.toStdString() + (typed ? " typed" : " picked"));
      WhenModalOpens([&](QWidget* w) {
        auto* d = qobject_cast<FileDialog*>(w);
        ASSERT_NE(d, nullptr);
        if (typed) {
          d->NameEdit()->setText(shown);
        } else {
          d->List()->setCurrentIndex(d->List()->model()->index(RowShownAs(d, shown), 0));
          EXPECT_EQ(d->NameEdit()->text(), shown);
        }
        d->accept();
      });
      chosen = s.ui.OpenFileDialog(options);
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(*chosen, dir.File(bytes));
    }
  }

  // The save dialog lists the same names; one picked there is written by
  // its bytes, while a name typed as shown makes a file of its own and
  // never writes over the CP932 one.
  FileDialogOptions save;
  save.title = "Mivrelスライドショー\u3000画像の保存";
  save.filters = ParseFilter("ビットマップ (*.bmp)|*.bmp");
  for (const bool typed : {false, true}) {
    WhenModalOpens([&](QWidget* w) {
      auto* d = qobject_cast<FileDialog*>(w);
      ASSERT_NE(d, nullptr);
      EXPECT_GE(d->Model().RowShownAs(shownInvalid), 0);
      EXPECT_GE(d->Model().RowShownAs(QStringLiteral("旅行")), 0);
      if (typed) {
        d->NameEdit()->setText(shownSjis);
      } else {
        d->List()->setCurrentIndex(d->List()->model()->index(RowShownAs(d, shownSjis), 0));
      }
      d->accept();
    });
    const auto saved = s.ui.SaveFileDialog(save);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, typed ? dir.Path() + "/あ.bmp" : dir.File(sjis));
  }
  // A typed folder is entered; ".." and Backspace go up.
  WhenModalOpens([&](QWidget* w) {
    auto* d = qobject_cast<FileDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->NameEdit()->setText(QStringLiteral("日本"));
    d->accept();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->Model().Folder(), dir.File("日本"));
    d->NameEdit()->setText(QStringLiteral(".."));
    d->accept();
    EXPECT_EQ(d->Model().Folder(), dir.Path());
    d->List()->setFocus();
    SendKey(d->List(), Qt::Key_Backspace);
    EXPECT_EQ(d->Model().Folder(), std::filesystem::path(dir.Path()).parent_path().string());
  });
  EXPECT_FALSE(s.ui.SaveFileDialog(save).has_value());
  s.window.close();
}

TEST(QtToolkitFileDialogs, AFolderThatHasGoneStartsTheDialogInOneThatIsThere) {
  test::CwdGuard cwd;
  std::string gone;
  {
    test::TempDir dir;
    gone = dir.Path();
    std::filesystem::current_path(dir.Path());
  }
  Shell s;
  WhenModalOpens([&](QWidget* w) {
    auto* d = qobject_cast<FileDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(d->Model().Folder())) << d->Model().Folder();
    EXPECT_NE(d->Model().Folder(), gone);
  });
  s.ui.OpenFileDialog(FileDialogOptions{});
}

// A disk for the dialog's reads: each folder lists the names given, those
// the masks take, and a read of a folder (with given masks) that is held
// waits until released, as on storage that hangs. Shared with the workers,
// it outlives any dialog.
struct HeldDisk {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::vector<FolderEntry>> folders;
  std::set<std::string> held;  // Key(folder, masks)
  int ended = 0;
  std::vector<std::string> read;  // the folders read, in the order they ended
  std::map<std::string, FileDialog::PathLook> looks;  // what OK's look-ups find; nothing elsewhere
  int looked = 0;

  static std::string Key(const std::string& folder, const std::vector<std::string>& masks) {
    std::string key = folder;
    for (const std::string& m : masks) key += "|" + m;
    return key;
  }
  void Hold(const std::string& key) {
    std::lock_guard lock(mutex);
    held.insert(key);
  }
  void Release(const std::string& key) {
    std::lock_guard lock(mutex);
    held.erase(key);
    changed.notify_all();
  }
  int Ended() {
    std::lock_guard lock(mutex);
    return ended;
  }
  int Looked() {
    std::lock_guard lock(mutex);
    return looked;
  }
  static FileDialog::FolderReader Reader(const std::shared_ptr<HeldDisk>& disk) {
    return [disk](const std::string& folder, const std::vector<std::string>& masks, const std::atomic<bool>*) {
      std::unique_lock lock(disk->mutex);
      disk->changed.wait(lock, [&] { return !disk->held.count(Key(folder, masks)); });
      std::vector<FolderEntry> out;
      for (const FolderEntry& e : disk->folders[folder])
        if (e.folder ||
            std::any_of(masks.begin(), masks.end(), [&](const std::string& m) { return WildcardMatch(m, e.name); }))
          out.push_back(e);
      ++disk->ended;
      disk->read.push_back(folder);
      disk->changed.notify_all();
      return out;
    };
  }
};

// The look-up of a path held as "look " + path waits in the same way.
FileDialog::PathLooker HeldLooker(const std::shared_ptr<HeldDisk>& disk) {
  return [disk](const std::string& path) {
    std::unique_lock lock(disk->mutex);
    disk->changed.wait(lock, [&] { return !disk->held.count("look " + path); });
    ++disk->looked;
    disk->changed.notify_all();
    return disk->looks[path];
  };
}

FolderEntry File(const std::string& name) { return FolderEntry{name, false, 10, 1700000000, true}; }
FolderEntry Folder(const std::string& name) { return FolderEntry{name, true, 0, 1700000000, true}; }

// Runs the event loop until `ready`, for five seconds at most.
bool Until(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> ListedNames(FileDialog& d) {
  std::vector<std::string> names;
  for (int row = 0; row < d.Model().rowCount(); ++row) names.push_back(d.Model().At(row).name);
  return names;
}

FileDialogOptions PictureFilters() {
  FileDialogOptions options;
  options.title = "画像ディレクトリの指定";
  options.filters = ParseFilter("JPEG|*.jpg|ビットマップ|*.bmp");
  return options;
}

TEST(QtFileDialogReads, AListingThatArrivesLateLandsAndTheReadingLineCannotBePicked) {
  WithApp app;
  auto disk = std::make_shared<HeldDisk>();
  disk->folders["/photos"] = {File("b.jpg"), Folder("trip"), File("a.jpg"), File("skip.bmp")};
  disk->Hold(HeldDisk::Key("/photos", {"*.jpg"}));
  FileDialog d(nullptr, PictureFilters(), false, "/photos", HeldDisk::Reader(disk));
  d.show();
  ASSERT_TRUE(d.Reading());
  EXPECT_EQ(d.Model().Folder(), "/photos");
  EXPECT_EQ(d.Location()->text(), QStringLiteral("/photos"));
  ASSERT_EQ(d.List()->model()->rowCount(), 1);
  const QModelIndex line = d.List()->model()->index(0, 0);
  EXPECT_EQ(line.data().toString(), QStringLiteral("読み込み中..."));
  EXPECT_FALSE(line.flags() & (Qt::ItemIsSelectable | Qt::ItemIsEnabled));
  EXPECT_EQ(d.List()->viewport()->cursor().shape(), Qt::BusyCursor);
  // Neither a click on the line nor Return on it does anything.
  d.List()->setCurrentIndex(line);
  emit d.List()->activated(line);
  EXPECT_TRUE(d.NameEdit()->text().isEmpty());
  EXPECT_TRUE(d.isVisible());

  disk->Release(HeldDisk::Key("/photos", {"*.jpg"}));
  ASSERT_TRUE(Until([&] { return !d.Reading(); }));
  // Sorted as ever: folders first, then by name; the mask holds.
  EXPECT_EQ(ListedNames(d), (std::vector<std::string>{"trip", "a.jpg", "b.jpg"}));
  EXPECT_EQ(d.List()->model()->index(1, 1).data().toString(), QStringLiteral("10 バイト"));
  EXPECT_NE(d.List()->viewport()->cursor().shape(), Qt::BusyCursor);
}

TEST(QtFileDialogReads, TheFolderTheUserWentToLastWinsWhicheverReadEndsFirst) {
  WithApp app;
  // Each way of going elsewhere while the first folder's read hangs; each
  // gives the folder the user ends in.
  struct Case {
    const char* how;
    std::function<std::string(FileDialog&, const test::TempDir&)> leave;
    std::string masks;
    std::vector<std::string> wanted;
  };
  const std::vector<Case> cases = {
      {"Show",
       [](FileDialog& d, const test::TempDir&) {
         d.Show("/b");
         return std::string("/b");
       },
       "*.jpg",
       {"new.jpg"}},
      // A typed name is looked at on the real disk: there it is a folder.
      {"a typed folder",
       [](FileDialog& d, const test::TempDir& real) {
         d.NameEdit()->setText(Q(real.Path()));
         d.accept();
         return real.Path();
       },
       "*.jpg",
       {"new.jpg"}},
      {"up",
       [](FileDialog& d, const test::TempDir&) {
         d.findChild<QToolButton*>(QStringLiteral("toParent"))->click();
         return std::string("/");
       },
       "*.jpg",
       {"a", "b"}},
      {"another filter",
       [](FileDialog& d, const test::TempDir&) {
         d.Filters()->setCurrentIndex(1);
         return std::string("/a");
       },
       "*.bmp",
       {"old.bmp"}},
  };
  for (const Case& c : cases) {
    for (const bool olderEndsFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.how) + (olderEndsFirst ? ", older read ends first" : ", newer read ends first"));
      auto disk = std::make_shared<HeldDisk>();
      test::TempDir real;
      disk->folders["/a"] = {File("old.jpg"), File("old.bmp")};
      disk->folders["/b"] = disk->folders[real.Path()] = {File("new.jpg")};
      disk->folders["/"] = {Folder("a"), Folder("b")};
      const std::string older = HeldDisk::Key("/a", {"*.jpg"});
      disk->Hold(older);
      for (const std::string& f : {std::string("/b"), real.Path(), std::string("/"), std::string("/a")})
        disk->Hold(HeldDisk::Key(f, {c.masks}));
      FileDialog d(nullptr, PictureFilters(), false, "/a", HeldDisk::Reader(disk));
      ASSERT_TRUE(d.Reading());
      const std::string target = c.leave(d, real);
      const std::string newer = HeldDisk::Key(target, {c.masks});
      EXPECT_TRUE(d.Reading());
      EXPECT_EQ(d.Model().Folder(), target);
      EXPECT_EQ(d.Location()->text().toStdString(), target);
      if (olderEndsFirst) {
        disk->Release(older);
        ASSERT_TRUE(Until([&] { return disk->Ended() == 1; }));
        for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(d.Reading()) << "the older folder's listing never lands";
        disk->Release(newer);
        ASSERT_TRUE(Until([&] { return !d.Reading(); }));
      } else {
        disk->Release(newer);
        ASSERT_TRUE(Until([&] { return !d.Reading(); }));
        disk->Release(older);
        ASSERT_TRUE(Until([&] { return disk->Ended() == 2; }));
        // The poll's chances to land it wrongly.
        for (int i = 0; i < 5; ++i) {
          QApplication::processEvents(QEventLoop::AllEvents, 20);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      EXPECT_FALSE(d.Reading());
      EXPECT_EQ(d.Model().Folder(), target);
      EXPECT_EQ(ListedNames(d), c.wanted);
    }
  }
}

TEST(QtFileDialogReads, EveryColumnSortsBothWaysWithFoldersFirst) {
  WithApp app;
  const auto at = [](const std::string& name, bool folder, int64_t size, std::optional<int64_t> time) {
    return FolderEntry{name, folder, size, time.value_or(0), time.has_value()};
  };
  const std::vector<FolderEntry> listing = {
      at("b", true, 0, 50),       at("A10", true, 0, 50),      at("a9", true, 0, 50),       at("x.jpg", false, 30, 300),
      at("y.bmp", false, 10, {}), at("z.txt", false, 20, 100), at("w.jpg", false, 20, 200),
  };
  struct Case {
    FolderModel::Column column;
    Qt::SortOrder order;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      // Numbers in names by their value, letters whatever their case.
      {FolderModel::kName, Qt::AscendingOrder, {"a9", "A10", "b", "w.jpg", "x.jpg", "y.bmp", "z.txt"}},
      {FolderModel::kName, Qt::DescendingOrder, {"b", "A10", "a9", "z.txt", "y.bmp", "x.jpg", "w.jpg"}},
      // Ties go by name, the way the column runs.
      {FolderModel::kSize, Qt::AscendingOrder, {"a9", "A10", "b", "y.bmp", "w.jpg", "z.txt", "x.jpg"}},
      {FolderModel::kSize, Qt::DescendingOrder, {"b", "A10", "a9", "x.jpg", "z.txt", "w.jpg", "y.bmp"}},
      // A time not known comes first.
      {FolderModel::kModified, Qt::AscendingOrder, {"a9", "A10", "b", "y.bmp", "z.txt", "w.jpg", "x.jpg"}},
      {FolderModel::kModified, Qt::DescendingOrder, {"b", "A10", "a9", "x.jpg", "w.jpg", "z.txt", "y.bmp"}},
  };
  FolderModel model;
  model.Show("/f", listing);
  const auto names = [&] {
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row) out.push_back(model.At(row).name);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + (c.order == Qt::AscendingOrder ? " up" : " down"));
    model.sort(c.column, c.order);
    EXPECT_EQ(names(), c.names);
  }
  // By type: folders first, then the files in the collator's order of the
  // type column as shown, ties by name.
  QCollator collator(QLocale(QLocale::Japanese, QLocale::Japan));
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
    model.sort(FolderModel::kKind, order);
    const std::vector<std::string> got = names();
    ASSERT_EQ(got.size(), listing.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3),
              (order == Qt::AscendingOrder ? std::vector<std::string>{"a9", "A10", "b"}
                                           : std::vector<std::string>{"b", "A10", "a9"}));
    for (int row = 4; row < model.rowCount(); ++row) {
      const QString before = model.index(row - 1, FolderModel::kKind).data().toString();
      const QString here = model.index(row, FolderModel::kKind).data().toString();
      ASSERT_FALSE(here.isEmpty());
      int c = collator.compare(before, here);
      if (c == 0) c = model.At(row - 1).name < model.At(row).name ? -1 : 1;
      EXPECT_EQ(c < 0, order == Qt::AscendingOrder) << got[row - 1] << " then " << got[row];
    }
  }
  // The other columns as the list shows them.
  model.sort(FolderModel::kName, Qt::AscendingOrder);
  EXPECT_EQ(model.index(3, FolderModel::kName).data().toString(), QStringLiteral("w.jpg"));
  EXPECT_EQ(model.index(3, FolderModel::kSize).data().toString(), QStringLiteral("20 バイト"));
  EXPECT_EQ(model.index(5, FolderModel::kModified).data().toString(), QString()) << "no time known";
}

TEST(QtFileDialogReads, AReadLeftBeforeAWorkerTookItUpNeverLooksAtTheDisk) {
  WithApp app;
  auto disk = std::make_shared<HeldDisk>();
  disk->folders["/a"] = {File("a.jpg")};
  disk->folders["/b"] = {File("b.jpg")};
  // Every worker of the pool busy, as when earlier reads hang.
  auto pool = std::make_shared<HeldDisk>();
  pool->Hold("busy");
  std::vector<std::shared_ptr<BackgroundTask>> busy;
  for (unsigned i = 0; i < ThreadPool::Shared().Workers(); ++i)
    busy.push_back(ThreadPool::Shared().Submit(
        [pool] {
          std::unique_lock lock(pool->mutex);
          pool->changed.wait(lock, [&] { return !pool->held.count("busy"); });
        },
        MakeCancelToken()));
  FileDialog d(nullptr, PictureFilters(), false, "/a", HeldDisk::Reader(disk));
  ASSERT_TRUE(d.Reading());
  d.Show("/b");
  pool->Release("busy");
  for (const auto& task : busy) task->Wait();
  ASSERT_TRUE(Until([&] { return !d.Reading(); }));
  EXPECT_EQ(ListedNames(d), std::vector<std::string>{"b.jpg"});
  std::lock_guard lock(disk->mutex);
  EXPECT_EQ(disk->read, std::vector<std::string>{"/b"}) << "the left folder was never read";
}

TEST(QtFileDialogReads, OkLooksAtATypedNameBesideTheGuiAndDropsTheAnswerWhenTheUserMovesOn) {
  WithApp app;
  struct Case {
    const char* how;
    std::string typed;
    std::function<void(FileDialog&)> meanwhile;
    std::string folder;                 // where the dialog ends
    std::optional<std::string> chosen;  // what it answers, if it does
  };
  const auto nothing = [](FileDialog&) {};
  const std::vector<Case> cases = {
      {"a folder", "/a/trip", nothing, "/a/trip", std::nullopt},
      {"a file", "/a/new.jpg", nothing, "/a", "/a/new.jpg"},
      {"typed on meanwhile", "/a/trip", [](FileDialog& d) { d.NameEdit()->setText(QStringLiteral("/a/tri")); }, "/a",
       std::nullopt},
      {"went up meanwhile", "/a/trip",
       [](FileDialog& d) { d.findChild<QToolButton*>(QStringLiteral("toParent"))->click(); }, "/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto disk = std::make_shared<HeldDisk>();
    disk->folders["/a"] = {Folder("trip")};
    disk->folders["/a/trip"] = {File("in.jpg")};
    disk->folders["/"] = {Folder("a")};
    disk->looks["/a/trip"] = {true, true};
    disk->Hold("look " + c.typed);
    FileDialog d(nullptr, PictureFilters(), false, "/a", HeldDisk::Reader(disk), HeldLooker(disk));
    d.show();
    ASSERT_FALSE(d.Reading());
    d.NameEdit()->setText(Q(c.typed));
    d.accept();
    // The look-up hangs: the dialog waits, still open, and takes input.
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.Model().Folder(), "/a");
    EXPECT_EQ(d.cursor().shape(), Qt::BusyCursor);
    c.meanwhile(d);
    disk->Release("look " + c.typed);
    ASSERT_TRUE(Until([&] { return disk->Looked() == 1 && d.cursor().shape() != Qt::BusyCursor; }));
    QApplication::processEvents();
    EXPECT_EQ(d.Model().Folder(), c.folder);
    EXPECT_FALSE(d.Reading());
    EXPECT_EQ(d.result() == QDialog::Accepted, c.chosen.has_value());
    if (c.chosen) {
      EXPECT_EQ(d.Chosen(), *c.chosen);
    }
  }
}

TEST(QtFileDialogReads, CancelEscOrTheCloseBoxEndTheDialogAtOnceWhileAReadHangs) {
  WithApp app;
  const std::vector<std::pair<const char*, std::function<void(FileDialog&)>>> closes = {
      {"Esc", [](FileDialog& d) { SendKey(&d, Qt::Key_Escape); }},
      {"Cancel", [](FileDialog& d) { d.findChild<QPushButton*>(QStringLiteral("reject"))->click(); }},
      {"the close box", [](FileDialog& d) { d.close(); }},
  };
  for (const auto& [how, close] : closes) {
    SCOPED_TRACE(how);
    auto disk = std::make_shared<HeldDisk>();
    disk->folders["/hung"] = {File("a.jpg")};
    disk->Hold(HeldDisk::Key("/hung", {"*.jpg"}));
    {
      FileDialog d(nullptr, PictureFilters(), false, "/hung", HeldDisk::Reader(disk));
      ASSERT_TRUE(d.Reading());
      QTimer::singleShot(0, &d, [&d, close = close] { close(d); });
      // The dialog's own loop ends while the read still hangs.
      EXPECT_EQ(d.exec(), QDialog::Rejected);
      EXPECT_EQ(disk->Ended(), 0);
    }
    // The abandoned read ends after the dialog has gone and touches nothing
    // of it (ASan and TSan watch this).
    disk->Release(HeldDisk::Key("/hung", {"*.jpg"}));
    ASSERT_TRUE(Until([&] { return disk->Ended() == 1; }));
    QApplication::processEvents();
  }
}

TEST(QtSettings, QtsSettingsFilesCanBeNeitherReadNorWritten) {
  App();  // which calls KeepNoSettings() first, as the program does
  for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
    QSettings settings(QSettings::IniFormat, scope, QStringLiteral("QtProject"));
    EXPECT_TRUE(settings.fileName().startsWith(QStringLiteral("/dev/null/"))) << settings.fileName().toStdString();
    EXPECT_TRUE(settings.allKeys().isEmpty());
  }
  QSettings fileDialogs(QSettings::UserScope, QStringLiteral("QtProject"));
  EXPECT_TRUE(fileDialogs.fileName().startsWith(QStringLiteral("/dev/null/"))) << fileDialogs.fileName().toStdString();
  fileDialogs.setValue(QStringLiteral("FileDialog/lastVisited"), QStringLiteral("file:///tmp"));
  fileDialogs.sync();
  EXPECT_EQ(fileDialogs.status(), QSettings::AccessError);
}

TEST(QtPlatform, AWaylandDesktopThatOffersX11IsUsedThroughItUnlessAPlatformWasChosen) {
  App();
  const QByteArray saved[] = {qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY")};
  struct Case {
    const char* platform;
    const char* wayland;
    const char* x11;
    const char* chosen;
  } cases[] = {
      {"", "wayland-0", ":0", "xcb"},
      {"", "wayland-0", "", ""},         // no XWayland: Qt's own choice
      {"", "", ":0", ""},                // X11 alone: Qt picks it anyway
      {"wayland", "wayland-0", ":0", "wayland"},  // the user's choice stands
  };
  for (const Case& c : cases) {
    qputenv("QT_QPA_PLATFORM", c.platform);
    qputenv("WAYLAND_DISPLAY", c.wayland);
    qputenv("DISPLAY", c.x11);
    ChoosePlatform();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM").toStdString(), c.chosen) << c.platform << " " << c.wayland << " " << c.x11;
  }
  qputenv("QT_QPA_PLATFORM", saved[0]);
  qputenv("WAYLAND_DISPLAY", saved[1]);
  qputenv("DISPLAY", saved[2]);
}

TEST(QtBusyPointer, TheWaitCursorShowsOnlyOnceTheWorkHasGoneOnAWhile) {
  App();
  using std::chrono::hours;
  using std::chrono::milliseconds;
  const auto overridden = [] { return QApplication::overrideCursor() != nullptr; };
  ASSERT_FALSE(overridden());
  {
    const BusyPointer busy(hours(1));  // never long enough
    for (int i = 0; i < 100; ++i) ReportProgress();
    EXPECT_FALSE(overridden());
  }
  {
    const BusyPointer busy(milliseconds(0));
    EXPECT_FALSE(overridden()) << "nothing before the work reports";
    {
      const BusyPointer inner;  // joins the outer scope
      ReportProgress();
    }
    ASSERT_TRUE(overridden());
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ReportProgress();
  }
  EXPECT_FALSE(overridden()) << "restored once, at the end";
  {
    // A box that waits for the user has the ordinary pointer over it.
    const BusyPointer busy(milliseconds(0));
    ReportProgress();
    ASSERT_TRUE(overridden());
    WhenModalOpens([&](QWidget*) { EXPECT_FALSE(overridden()) << "over the box"; });
    QtToolkit ui;
    ui.MessageBox("スライドショーを継続しますか？", "Mivrel", MsgButtons::YesNo, MsgIcon::None);
    EXPECT_FALSE(overridden());
    ReportProgress();  // work after the box, timed afresh
    EXPECT_TRUE(overridden());
  }
  EXPECT_FALSE(overridden());
  ReportProgress();  // no scope: no hook
  EXPECT_FALSE(overridden());

  // The JPEG decoder is what reports.
  Bitmap picture(64, 48, PixelFormat::Bgr24);
  const std::vector<uint8_t> jpeg = EncodeJpeg(picture);
  {
    const BusyPointer busy(milliseconds(0));
    DecodeJpegFitted(jpeg.data(), jpeg.size(), [](int w, int h) { return PictureSize{w, h}; });
    EXPECT_TRUE(overridden());
  }
  EXPECT_FALSE(overridden());
}

}  // namespace
}  // namespace mivrel::qt

namespace mivrel::qt {
namespace {

// A JPEG whose header claims `w` by `h` but whose data is that of a small
// picture: the decoder fills in the rest, which takes long for a big claim.
std::vector<uint8_t> HugeClaimJpeg(int w, int h) {
  std::vector<uint8_t> bytes = EncodeJpeg(test::MakeBitmap(16, 16, [](int x, int y) { return uint32_t(x * 16 + y); }));
  for (size_t i = 0; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      bytes[i + 5] = static_cast<uint8_t>(h >> 8);
      bytes[i + 6] = static_cast<uint8_t>(h);
      bytes[i + 7] = static_cast<uint8_t>(w >> 8);
      bytes[i + 8] = static_cast<uint8_t>(w);
      break;
    }
  }
  return bytes;
}

std::vector<uint8_t> Encipher(const std::vector<uint8_t>& plain, const std::string& key) {
  std::vector<uint8_t> out(plain.size());
  for (size_t k = 0; k < plain.size(); ++k)
    out[k] = static_cast<uint8_t>(plain[k] ^ static_cast<uint8_t>(key[k % key.size()]) ^ 0x75);
  return out;
}

// Esc during a long decode at a space press in manual mode: the window
// closes while the decode still runs, the loader shows nothing, the other
// keys typed meanwhile go nowhere, and no temporary image file is left.
TEST(QtResponsiveWait, EscEndsTheProgramDuringALongDecodeAndNoTemporaryFileIsLeft) {
  test::TempDir dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  // As large as a real photo that must show, whatever limits the reader sets.
  dir.Write("huge.jmr", Encipher(HugeClaimJpeg(12000, 8000), "Taro"));
  {
    Shell s;
    s.window.Create();
    s.form.Initialize(false, "Taro", dir.Path(), true);
    s.form.FileListBox1.SetMask("*.jmr");
    s.form.ManualClick();  // the timer off: only the space key advances
    s.window.show();

    bool waitingAtEsc = false, tempDuringDecode = false;
    std::chrono::steady_clock::time_point escAt;
    QTimer::singleShot(40, [&] {
      waitingAtEsc = s.window.Waiting();
      tempDuringDecode = std::filesystem::exists(dir.File("Sumtmp.jpg"));
      SendKey(&s.window, Qt::Key_Space, QStringLiteral(" "));  // queued behind the decode
      escAt = std::chrono::steady_clock::now();
      SendKey(&s.window, Qt::Key_Escape);
    });
    SendKey(&s.window, Qt::Key_Space, QStringLiteral(" "));
    const auto back = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(back - escAt).count();
    std::printf("Esc to the handler's return during the decode: %lld ms\n", static_cast<long long>(ms));

    EXPECT_TRUE(waitingAtEsc) << "the decode was over before Esc: the file decodes too fast to test this";
    EXPECT_TRUE(tempDuringDecode);
    EXPECT_FALSE(s.window.isVisible());
    EXPECT_TRUE(s.window.Closing());
    EXPECT_FALSE(s.form.Image1.HasPicture());
    EXPECT_EQ(s.form.sb.Panels[1].Text, "");
    s.window.Destroy();
    EXPECT_FALSE(std::filesystem::exists(dir.File("Sumtmp.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("Sumtmp.bmp")));
  }
  std::filesystem::current_path(before);
}

// Ticks that fall due during a decode merge into one; spaces typed
// meanwhile in manual mode run afterwards, in order, once each.
TEST(QtResponsiveWait, TicksMergeAndSpacesAreReplayedInOrderAfterTheWait) {
  test::TempDir dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  dir.Write("a.jpg", HugeClaimJpeg(12000, 8000));
  dir.Write("b.bmp", test::MakeFlatBmp24(4, 4, 0x00FF00));
  dir.Write("c.bmp", test::MakeFlatBmp24(4, 4, 0x0000FF));
  {
    Shell s;
    s.window.Create();
    s.form.ManualClick();
    int ticks = 0;
    s.form.Timer1.OnTimer = [&] { ++ticks; };
    bool waited = false;
    QTimer::singleShot(40, [&] {
      waited = s.window.Waiting();
      s.form.Timer1.SetEnabled(true);  // as if the timer ran beside manual mode
      for (int i = 0; i < 3; ++i) s.window.Tick();
      SendKey(&s.window, Qt::Key_Space, QStringLiteral(" "));
      SendKey(&s.window, Qt::Key_Space, QStringLiteral(" "));
      EXPECT_EQ(ticks, 0) << "nothing runs while a handler waits";
      EXPECT_EQ(s.form.FileListBox1.ItemIndex(), 0);
    });
    SendKey(&s.window, Qt::Key_Space, QStringLiteral(" "));  // shows a.jpg, slowly
    if (!waited) GTEST_SKIP() << "the decode finished within a frame";
    EXPECT_EQ(ticks, 1) << "three ticks during the wait ran as one";
    EXPECT_EQ(s.form.FileListBox1.ItemIndex(), 2) << "each space advanced once, in order";
    EXPECT_EQ(s.form.sb.Panels[0].Text, dir.File("c.bmp"));
    s.window.Destroy();
  }
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace mivrel::qt

// The main window over a real form: menus, captions, sizes and check marks
// against the form's tables, the status bar and the picture, keys and the
// menu keys, names whatever their bytes, the show's start and end, and
// errors from handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QtTestSupport.h"
#include "app/SlideForm.h"
#include "base/Errors.h"
#include "base/TextEncoding.h"
#include "image/jpeg/JpegCodec.h"
#include "qt/MainWindow.h"
#include "qt/PictureWidget.h"
#include "qt/QtConvert.h"
#include "support/JpegFixtures.h"
#include "support/TestSupport.h"

namespace mivrel::qt {
namespace {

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

// On a surface with alpha (native Wayland, a compositing X server) the
// window's pixels are composed by their fourth byte: a decoded slide and an
// effect's 24-bit picture must come out as themselves over any background.
TEST(QtMainWindow, ASlideDrawnOnASurfaceWithAlphaIsOpaque) {
  test::JpegLayout layout;
  layout.width = 48;
  layout.height = 32;
  const std::vector<uint8_t> jpeg = test::EncodeJpeg(layout);
  const Bitmap slide = DecodeJpegFitted(jpeg.data(), jpeg.size(), [](int w, int h) { return PictureSize{w, h}; });
  for (const PixelFormat format : {PixelFormat::Bgrx32, PixelFormat::Bgr24}) {
    SCOPED_TRACE(static_cast<int>(format));
    Shell s;
    s.window.ShowCentred();
    s.window.Dispatch([&] {
      s.form.Image1.SetPicture(slide.ConvertedTo(format));
      s.form.Image1.Width = slide.Width();
      s.form.Image1.Height = slide.Height();
    });
    QImage surface(slide.Width(), slide.Height(), QImage::Format_ARGB32_Premultiplied);
    surface.fill(Qt::transparent);
    s.window.Picture()->render(&surface, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage composed(surface.size(), QImage::Format_RGB32);
    composed.fill(QColor(0xFF, 0x00, 0xFF));
    QPainter(&composed).drawImage(0, 0, surface);
    int wrong = 0;
    for (int y = 0; y < slide.Height(); ++y)
      for (int x = 0; x < slide.Width(); ++x)
        if ((composed.pixel(x, y) & 0xFFFFFF) != slide.PixelRgb(x, y) || qAlpha(surface.pixel(x, y)) != 0xFF) ++wrong;
    EXPECT_EQ(wrong, 0) << "pixels not the slide's own of " << slide.Width() * slide.Height();
    s.window.close();
  }
}

// The panel and the picture are in device pixels: the fit sees what the
// screen can show, and the fitted bitmap is drawn one pixel to one device
// pixel at every scale.
TEST(QtMainWindow, TheFitSeesDevicePixelsAndTheSlideIsDrawnOneToOneAtEveryScale) {
  struct Scale {
    qreal ratio;
    QSize panel, device;
  };
  for (const Scale& c : {Scale{1, {800, 600}, {800, 600}}, Scale{1.25, {800, 600}, {1000, 750}},
                         Scale{1.5, {800, 600}, {1200, 900}}, Scale{1.75, {801, 599}, {1402, 1048}},
                         Scale{2, {800, 600}, {1600, 1200}}, Scale{3, {533, 401}, {1599, 1203}}}) {
    EXPECT_EQ(DeviceSize(c.panel, c.ratio), c.device) << c.ratio;
    // The widget covers the device rectangle, whatever its corners.
    for (const QRect device : {QRect(0, 0, 7, 5), QRect(1, 3, 10, 10), QRect(101, 55, 1500, 1150)}) {
      const QRect logical = LogicalBounds(device, c.ratio);
      EXPECT_LE(logical.x() * c.ratio, device.x()) << c.ratio;
      EXPECT_LE(logical.y() * c.ratio, device.y()) << c.ratio;
      EXPECT_GE((logical.x() + logical.width()) * c.ratio, device.x() + device.width()) << c.ratio;
      EXPECT_GE((logical.y() + logical.height()) * c.ratio, device.y() + device.height()) << c.ratio;
      EXPECT_LT((logical.x() + logical.width() - 1) * c.ratio, device.x() + device.width()) << c.ratio;
    }
  }
  // A one-pixel checkerboard drawn on surfaces of each scale: every device
  // pixel is the bitmap's own.
  const Bitmap board = test::MakeBitmap(
      60, 46, [](int x, int y) { return (x + y) % 2 ? 0xFF0000u : 0x0000FFu; }, PixelFormat::Bgrx32);
  for (const qreal ratio : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0}) {
    SCOPED_TRACE(ratio);
    Shell s;
    s.window.Dispatch([&] {
      s.form.Image1.SetPicture(board.Clone());
      s.form.Image1.Left = 0;
      s.form.Image1.Top = 0;
      s.form.Image1.Width = board.Width();
      s.form.Image1.Height = board.Height();
    });
    s.window.Picture()->move(0, 0);
    QImage surface(board.Width(), board.Height(), QImage::Format_RGB32);
    surface.setDevicePixelRatio(ratio);
    surface.fill(Qt::white);
    s.window.Picture()->render(&surface, QPoint(), QRegion(), QWidget::DrawChildren);
    int wrong = 0;
    for (int y = 0; y < board.Height(); ++y)
      for (int x = 0; x < board.Width(); ++x) wrong += (surface.pixel(x, y) & 0xFFFFFF) != board.PixelRgb(x, y);
    EXPECT_EQ(wrong, 0) << "device pixels not the bitmap's own";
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

// The status bar shows a name as the file dialogs list it: one line.
TEST(QtMainWindow, NamesThatAreNotUtf8AreShownFromCp932OrEscapedAndOpenedByTheirBytes) {
  test::TempDir dir;
  test::CwdGuard cwd;
  const std::string sjis = "\x82\xA0.bmp";  // あ.bmp in CP932
  const std::string latin1 = "caf\xE9.bmp";
  const std::string linebreak = "line\nbreak.bmp";
  dir.Write(sjis, test::MakeFlatBmp24(4, 3, 0xFF0000));
  dir.Write(latin1, test::MakeFlatBmp24(5, 2, 0x00FF00));
  dir.Write(linebreak, test::MakeFlatBmp24(6, 1, 0x0000FF));
  std::filesystem::current_path(dir.Path());
  Shell s;
  std::map<std::string, std::pair<std::string, std::string>> expected = {
      {dir.File(sjis), {dir.Path() + "/あ.bmp", "(4 x 3)"}},
      {dir.File(latin1), {dir.Path() + "/caf\\xe9.bmp", "(5 x 2)"}},
      {dir.File(linebreak), {dir.Path() + "/line↵break.bmp", "(6 x 1)"}},
  };
  for (int tick = 0; tick < 3; ++tick) {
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

}  // namespace
}  // namespace mivrel::qt

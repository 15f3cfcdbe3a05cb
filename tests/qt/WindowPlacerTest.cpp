// Windows and dialogs placed by their frames.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <cmath>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "qt/FileDialog.h"
#include "qt/MainWindow.h"
#include "qt/ModelDialog.h"
#include "qt/WindowPlacer.h"
#include "slideshow/TimeSet.h"

namespace mivrel::qt {
namespace {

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

// The placer's arithmetic in device pixels: the screen's area and the
// window's size scaled as Qt scales them for the display, at integer and
// fractional scales; the frame (device extents from the window manager)
// then centres exactly on the device screen.
TEST(QtWindowPlacer, ScreenAndWindowAreTakenInDevicePixelsAtEveryScale) {
  struct Case {
    qreal ratio;
    QRect logical, device;
  } cases[] = {
      {1, {0, 0, 1280, 1024}, {0, 0, 1280, 1024}},      {1.25, {0, 0, 1280, 1024}, {0, 0, 1600, 1280}},
      {1.5, {0, 0, 1280, 1024}, {0, 0, 1920, 1536}},    {1.75, {0, 0, 1280, 1024}, {0, 0, 2240, 1792}},
      {2, {0, 0, 1280, 1024}, {0, 0, 2560, 2048}},      {3, {0, 0, 1280, 1024}, {0, 0, 3840, 3072}},
      {1.5, {0, 21, 801, 599}, {0, 32, 1202, 899}},     {1.25, {640, 0, 640, 512}, {800, 0, 800, 640}},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowPlacer::ToDevice(c.logical, c.ratio), c.device) << c.ratio;
  // The main window (800 x 640 logical) with a frame of 1, 1, 24, 1 device
  // pixels, on a 1280 x 1024 logical screen: centred in device pixels.
  for (const qreal ratio : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0}) {
    const QRect area = WindowPlacer::ToDevice({0, 0, 1280, 1024}, ratio);
    const QSize frame = WindowPlacer::ToDevice({0, 0, 800, 640}, ratio).size().grownBy({1, 24, 1, 1});
    const QPoint at = WindowPlacer::CentredTopLeft(frame, area, area);
    EXPECT_LE(std::abs(2 * at.x() + frame.width() - area.width()), 1) << ratio;
    EXPECT_LE(std::abs(2 * at.y() + frame.height() - area.height()), 1) << ratio;
  }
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

}  // namespace
}  // namespace mivrel::qt

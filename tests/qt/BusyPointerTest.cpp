// The busy pointer while work goes on.
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <vector>

#include "QtTestSupport.h"
#include "base/Progress.h"
#include "image/jpeg/JpegCodec.h"
#include "qt/BusyPointer.h"
#include "qt/QtToolkit.h"

namespace mivrel::qt {
namespace {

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

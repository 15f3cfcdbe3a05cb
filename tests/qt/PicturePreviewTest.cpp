// The picture-save dialog's preview pane.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTreeView>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "app/SlideForm.h"
#include "image/jpeg/JpegCodec.h"
#include "io/FileStream.h"
#include "qt/FileDialog.h"
#include "qt/MainWindow.h"
#include "qt/PicturePreview.h"
#include "qt/QtConvert.h"
#include "slideshow/SlideLoader.h"
#include "support/JpegFixtures.h"
#include "support/TestSupport.h"

namespace mivrel::qt {
namespace {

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
  Settle(&d);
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
    Settle(d);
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

}  // namespace
}  // namespace mivrel::qt

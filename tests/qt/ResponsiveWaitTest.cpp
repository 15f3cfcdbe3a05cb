// A handler's wait for work beside the GUI thread: the work's exception
// after it, its end, and the window's input meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "app/SlideForm.h"
#include "image/jpeg/JpegCodec.h"
#include "qt/MainWindow.h"
#include "qt/ResponsiveWait.h"
#include "support/TestSupport.h"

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
    // The window is the timer's context: a timer that the wait left unfired
    // must not fire into a later test's loop, with this one's locals gone.
    QTimer::singleShot(0, &s.window, [&] {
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
    QTimer::singleShot(0, &s.window, [&] {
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

// A held key's repeats that come while a slide loads merge into one step;
// presses typed one by one are a step each; letting the key go drops the
// repeat still queued, so the show stops with the slide being loaded.
TEST(QtResponsiveWait, AHeldKeysRepeatsMergeIntoOneStepAndLettingGoDropsIt) {
  test::TempDir dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  for (const char* slow : {"a.jpg", "c.jpg", "f.jpg"}) dir.Write(slow, HugeClaimJpeg(12000, 8000));
  for (const char* quick : {"b.bmp", "d.bmp", "e.bmp", "g.bmp"})
    dir.Write(quick, test::MakeFlatBmp24(4, 4, 0x00FF00));
  const auto space = [](QWidget* to, QEvent::Type type, bool repeat) {
    QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), repeat);
    QApplication::sendEvent(to, &event);
  };
  {
    Shell s;
    s.window.Create();
    // Nothing decoded ahead: each slow slide is decoded at its press, so
    // each step's keys come while the handler waits.
    s.form.DecodeAhead.SetRunner(nullptr);
    s.form.ManualClick();
    struct Wait {
      const char* keys;  // R a repeat, P a press of its own, U the key let go
      int index;         // where the show stands after the wait and what it queued
    };
    bool waited = true;
    // Each wait begins with a press that shows a slow slide (a, c, f).
    for (const Wait& w : {Wait{"RRRR", 1}, Wait{"RRUPUPU", 4}, Wait{"RRRRU", 5}}) {
      SCOPED_TRACE(w.keys);
      // A timer of this step's own: one the wait left unfired goes with it.
      QTimer keys;
      keys.setSingleShot(true);
      bool fired = false;
      QObject::connect(&keys, &QTimer::timeout, [&] {
        fired = true;
        waited = waited && s.window.Waiting();
        for (const char* k = w.keys; *k; ++k) {
          if (*k == 'U') space(&s.window, QEvent::KeyRelease, false);
          if (*k == 'R') space(&s.window, QEvent::KeyRelease, true);  // the X server's pair
          if (*k != 'U') space(&s.window, QEvent::KeyPress, *k == 'R');
        }
      });
      keys.start(0);  // fires in the wait's loop, once the handler waits
      space(&s.window, QEvent::KeyPress, false);
      if (!fired || !waited) GTEST_SKIP() << "the decode finished before the keys came: " << w.keys;
      EXPECT_EQ(s.form.FileListBox1.ItemIndex(), w.index);
    }
    s.window.Destroy();
  }
  std::filesystem::current_path(before);
}

TEST(QtResponsiveWait, TheWorksExceptionIsRaisedAfterTheWaitAndAnEndedWaitReturnsAtOnce) {
  WithApp app;
  ResponsiveWait waits;
  auto gate = std::make_shared<Gate>();
  bool waitingMeanwhile = false;
  QTimer::singleShot(0, [&] {
    waitingMeanwhile = waits.Waiting();
    gate->Open();
  });
  EXPECT_THROW(waits.Run(
                   [gate] {
                     gate->Pass();
                     throw std::runtime_error("stuck");
                   },
                   MakeCancelToken()),
               std::runtime_error);
  EXPECT_TRUE(waitingMeanwhile);
  EXPECT_FALSE(waits.Waiting());

  // A token that saw its work through is left unset, for the caller's next
  // wait with it (the loader digests, then decodes, with one token).
  const CancelToken reused = MakeCancelToken();
  int runs = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(waits.Run([&runs] { ++runs; }, reused));
    EXPECT_FALSE(reused->load());
  }
  auto slow = std::make_shared<Gate>();
  QTimer::singleShot(0, [&] { slow->Open(); });
  EXPECT_TRUE(waits.Run([slow] { slow->Pass(); }, reused));
  EXPECT_FALSE(reused->load()) << "landed after the frame, through the loop";
  EXPECT_EQ(runs, 2);

  // Ended while a handler waits: it returns at once, its token set.
  auto stuck = std::make_shared<Gate>();
  const CancelToken cancel = MakeCancelToken();
  QTimer::singleShot(0, [&] { waits.End(); });
  EXPECT_FALSE(waits.Run([stuck] { stuck->Pass(); }, cancel));
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(waits.Waiting());
  // And every wait after it, done or not.
  EXPECT_FALSE(waits.Run([] {}, MakeCancelToken()));
  stuck->Open();
  ASSERT_TRUE(stuck->WaitPassed(1));
}

}  // namespace
}  // namespace mivrel::qt

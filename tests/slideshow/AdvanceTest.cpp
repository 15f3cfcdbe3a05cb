#include <gtest/gtest.h>

#include "app/ErrorDisplay.h"
#include "slideshow/TimeSet.h"
#include "support/FormFixture.h"

namespace mivrel {
namespace {

class AdvanceTest : public test::FormFixture {
 protected:
  void ThreeSlides() {
    dir.Write("a.bmp", test::MakeFlatBmp24(4, 4, 0xFF0000));
    dir.Write("b.bmp", test::MakeFlatBmp24(4, 4, 0x00FF00));
    dir.Write("c.bmp", test::MakeFlatBmp24(4, 4, 0x0000FF));
    Start();
  }
  // Drives the interval dialog: optionally moves the slider, then presses a button.
  void AnswerTimeset(std::optional<int> slider, TModalResult result, int* seenPosition = nullptr) {
    ui.onModal = [=](TForm& f) {
      auto& d = dynamic_cast<TTimeset&>(f);
      if (seenPosition) *seenPosition = d.tbSlideShow.Position;
      if (slider) {
        d.tbSlideShow.SetPosition(*slider);
        d.tbSlideShowChange();
      }
      if (result == TModalResult::Ok) d.Update1Click();
      if (result == TModalResult::Cancel) d.Cancel1Click();
      // None: closed by the window system, which leaves Cancel.
    };
  }
};

TEST_F(AdvanceTest, TicksStepThroughTheListAndWrap) {
  ThreeSlides();
  std::vector<int> shown;
  for (int i = 0; i < 4; ++i) {
    Tick();
    shown.push_back(form->FileListBox1.ItemIndex());
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(form->sb.Panels[0].Text, dir.File("a.bmp"));
}

TEST_F(AdvanceTest, EmptyFolderChangesNothing) {
  Start();
  Tick();
  EXPECT_EQ(form->FileListBox1.ItemIndex(), -1);
  EXPECT_EQ(form->sb.Panels[0].Text, "");
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(AdvanceTest, RandomOrderFollowsTheGeneratorSeededFromTheClock) {
  ThreeSlides();
  form->MillisecondsOfDay = [] { return 45296789u; };  // 12:34:56.789 UTC
  form->RandumDspClick();
  EXPECT_TRUE(form->RandumDsp.Checked);
  EXPECT_EQ(form->RandSeed, 45296789u);
  uint32_t seed = 45296789u;
  for (int i = 0; i < 20; ++i) {
    seed = seed * 134775813u + 1u;
    const int expected = static_cast<int>((static_cast<uint64_t>(seed) * 3u) >> 32);
    Tick();
    ASSERT_EQ(form->FileListBox1.ItemIndex(), expected) << "step " << i;
  }
  // Switching off keeps the seed; the next step is sequential again.
  form->RandumDspClick();
  EXPECT_EQ(form->RandSeed, seed);
  const int before = form->FileListBox1.ItemIndex();
  Tick();
  EXPECT_EQ(form->FileListBox1.ItemIndex(), (before + 1) % 3);
  EXPECT_EQ(form->RandomIndex(0), 0);
}

TEST_F(AdvanceTest, ManualModeStopsTheTimerAndTheSpaceKeyAdvances) {
  ThreeSlides();
  form->FormKeyPress(' ');  // not in manual mode: nothing
  EXPECT_EQ(form->FileListBox1.ItemIndex(), -1);
  form->ManualClick();
  EXPECT_TRUE(form->Manual.Checked);
  EXPECT_FALSE(form->Timer1.Enabled());
  EXPECT_FALSE(timer.running);
  form->FormKeyPress(' ');
  form->FormKeyPress(' ');
  form->FormKeyPress('x');
  EXPECT_EQ(form->FileListBox1.ItemIndex(), 1);
  const uint64_t periods = form->Timer1.PeriodStarts();
  form->ManualClick();
  EXPECT_FALSE(form->Manual.Checked);
  EXPECT_TRUE(timer.running);
  EXPECT_EQ(form->Timer1.PeriodStarts(), periods + 1);  // the next tick is a full interval away
}

TEST_F(AdvanceTest, EscClosesInEveryMode) {
  ThreeSlides();
  Tick();
  form->FormKeyPress(27);
  form->ManualClick();
  form->FormKeyPress(27);
  EXPECT_EQ(ui.closeRequests, 2);
}

TEST_F(AdvanceTest, IntervalDialog) {
  Start();
  struct Case {
    std::optional<int> slider;
    TModalResult press;
    bool manual;
    int interval;
    bool running;
  } cases[] = {
      {std::nullopt, TModalResult::Ok, false, 1000, true},   // untouched slider keeps 1000
      {3500, TModalResult::Ok, false, 3500, true},
      {7000, TModalResult::Cancel, false, 3500, true},
      {8000, TModalResult::None, false, 3500, true},          // the close box is a cancel
      {20000, TModalResult::Ok, false, 10000, true},           // the slider stops at 10 s
      {2000, TModalResult::Ok, true, 2000, false},             // manual mode leaves it off
  };
  for (const Case& c : cases) {
    if (c.manual != form->Manual.Checked) form->ManualClick();
    int seen = 0;
    const int before = form->Timer1.Interval();
    const uint64_t periods = form->Timer1.PeriodStarts();
    AnswerTimeset(c.slider, c.press, &seen);
    form->TimeSet1Click();
    EXPECT_EQ(seen, before);
    EXPECT_EQ(form->Timer1.Interval(), c.interval);
    EXPECT_EQ(form->Timer1.Enabled(), c.running);
    EXPECT_EQ(timer.running, c.running);
    if (c.running) {
      EXPECT_EQ(form->Timer1.PeriodStarts(), periods + 1);  // a full new period
    }
  }
}

TEST(TimesetDialog, LaidOutAsItsTable) {
  TTimeset d;
  EXPECT_EQ(d.Caption, "Mivrel\u3000時間間隔の設定");
  EXPECT_EQ(d.ClientWidth, 403);
  EXPECT_EQ(d.ClientHeight, 149);
  EXPECT_EQ(d.tbSlideShow.Min, 1000);
  EXPECT_EQ(d.tbSlideShow.Max, 10000);
  EXPECT_EQ(d.tbSlideShow.LineSize, 100);
  EXPECT_EQ(d.tbSlideShow.PageSize, 1000);
  EXPECT_EQ(d.tbSlideShow.Frequency, 500);
  EXPECT_EQ(d.Update1.Caption, "設\u3000定");
  EXPECT_TRUE(d.Update1.Default);
  EXPECT_FALSE(d.Cancel1.Cancel);
  EXPECT_EQ(d.Cancel1.Caption, "キャンセル");
  EXPECT_EQ(d.Label3.Caption, "10秒");
}

TEST(TimerRules, OnWhenOnOrTheSameIntervalDoesNotRestartThePeriod) {
  test::FakeTimerDriver driver;
  TTimer t;
  t.SetDriver(&driver);
  EXPECT_EQ(driver.starts, 1);
  t.SetEnabled(true);
  t.SetInterval(1000);
  EXPECT_EQ(driver.starts, 1);
  t.SetInterval(2000);  // a new interval while on starts a new period
  EXPECT_EQ(driver.starts, 2);
  EXPECT_EQ(driver.interval, 2000);
  t.SetEnabled(false);
  t.SetInterval(3000);  // while off: only stored
  EXPECT_EQ(driver.starts, 2);
  t.SetEnabled(true);
  EXPECT_EQ(driver.starts, 3);
  EXPECT_EQ(driver.interval, 3000);
}

TEST_F(AdvanceTest, ARefusedTimerReachesTheErrorDisplay) {
  Start();
  form->ManualClick();
  timer.refuse = true;
  TErrorDisplay display(ui);
  EXPECT_FALSE(display.Run([&] { form->ManualClick(); }));
  ASSERT_EQ(ui.errorReports.size(), 1u);
  EXPECT_EQ(ui.errorReports[0], "タイマーを取得できません.");
}

}  // namespace
}  // namespace mivrel

#include <gtest/gtest.h>

#include <vector>

#include "imageops/OpsTestSupport.h"

namespace mivrel {
namespace {

using test::Bgr;
using test::PixelAt;

// A window with `picture` on screen, placed and with the menus set as a
// shown slide leaves them.
struct Window {
  test::ScriptedToolkit ui;
  test::FakeTimerDriver timer;
  TSlideForm form{ui};
  explicit Window(Bitmap picture) {
    form.Timer1.SetDriver(&timer);
    const int w = picture.Width(), h = picture.Height();
    form.Image1.Width = w;
    form.Image1.Height = h;
    form.Image1.Left = (form.Panel1.Width - w) / 2;
    form.Image1.Top = (form.Panel1.Height - h) / 2;
    form.Image1.SetPicture(std::move(picture));
    for (TMenuItem* m : {&form.Rotate90, &form.Sepia, &form.NegaPoji, &form.Enbos}) m->Enabled = true;
    form.Save.Enabled = false;
  }
  std::vector<int> Placement() const {
    return {form.Image1.Left, form.Image1.Top, form.Image1.Width, form.Image1.Height};
  }
};

TEST(Rotate90, ThreeByTwoTurnsClockwise) {
  // Rows (a b c), (d e f) become (d a), (e b), (f c).
  const Bgr a{1, 2, 3}, b{4, 5, 6}, c{7, 8, 9}, d{10, 11, 12}, e{13, 14, 15}, f{16, 17, 18};
  Bitmap p(3, 2, PixelFormat::Bgrx32);
  const Bgr rows[2][3] = {{a, b, c}, {d, e, f}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) test::SetPixel(p, x, y, rows[y][x]);
  Window win(std::move(p));
  win.form.Rotate90Click();
  const Bitmap& out = win.form.Image1.Picture();
  ASSERT_EQ(out.Width(), 2);
  ASSERT_EQ(out.Height(), 3);
  EXPECT_EQ(out.Format(), PixelFormat::Bgr24);
  const Bgr want[3][2] = {{d, a}, {e, b}, {f, c}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(PixelAt(out, x, y), want[y][x]) << x << "," << y;
}

TEST(Rotate90, MatchesThePixelRuleAtManySizesAndFourTurnsGiveTheFirstCopyBack) {
  // Heights on both sides of the rows the turn takes together, and widths
  // with every amount of row padding.
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {5, 15}, {6, 16}, {7, 17}, {37, 33}, {64, 48}};
  for (const auto& s : sizes) {
    Window win(test::NoisePicture(s[0], s[1], PixelFormat::Bgrx32, static_cast<uint32_t>(s[0] * 100 + s[1])));
    const Bitmap first = win.form.Image1.Picture().ConvertedTo24();
    win.form.Rotate90Click();
    EXPECT_TRUE(test::SamePixels(win.form.Image1.Picture(), test::RefRotate(first))) << s[0] << "x" << s[1];
    for (int i = 0; i < 3; ++i) win.form.Rotate90Click();
    EXPECT_TRUE(test::SamePixels(win.form.Image1.Picture(), first)) << s[0] << "x" << s[1];
    // Each machine form alone, straight into the destination rows.
    for (const KernelForm* form : test::FormsHere()) {
      Bitmap turned(first.Height(), first.Width(), PixelFormat::Bgr24);
      std::vector<uint8_t*> rows(static_cast<size_t>(first.Width()));
      for (int x = 0; x < first.Width(); ++x) rows[static_cast<size_t>(x)] = turned.ScanLine(x);
      form->turn(first, rows.data());
      EXPECT_TRUE(test::SamePixels(turned, test::RefRotate(first))) << form->name << " " << s[0] << "x" << s[1];
    }
  }
}

TEST(Rotate90, FitsTheTurnedPictureIntoThePanel) {
  struct Case {
    const char* what;
    int w, h;
    bool sizeJust;
    std::vector<int> placement;  // Left, Top, Width, Height after one turn
  };
  const Case cases[] = {
      // 533 x 800: ratio min(600/800, 800/533) = 0.75; 0.75 x 533 = 399.75.
      {"landscape slide", 800, 533, false, {200, 0, 399, 600}},
      // Ratio above 1 stays 1 unless enlarging is on.
      {"small", 30, 20, false, {390, 285, 20, 30}},
      // Enlarged until the height reaches the panel's: ratio 600/30 = 20.
      {"small enlarged", 30, 20, true, {200, 0, 400, 600}},
      {"narrow enlarged", 3, 2, true, {200, 0, 400, 600}},
      // Width-bound: 1 x 10 turned is 10 x 1; ratio 800/10 = 80.
      {"one column enlarged", 1, 10, true, {0, 260, 800, 80}},
      // 7 x 3 turned is 3 x 7, ratio 600/7: the width 257.14 is truncated.
      {"sevenths", 7, 3, true, {271, 0, 257, 600}},
  };
  for (const Case& c : cases) {
    Window win(test::NoisePicture(c.w, c.h, PixelFormat::Bgrx32, 5));
    win.form.SizeJust.Checked = c.sizeJust;
    win.form.Rotate90Click();
    EXPECT_EQ(win.Placement(), c.placement) << c.what;
    // The picture keeps its own turned size; the control stretches it.
    EXPECT_EQ(win.form.Image1.Picture().Width(), c.h) << c.what;
    EXPECT_EQ(win.form.Image1.Picture().Height(), c.w) << c.what;
    EXPECT_TRUE(win.form.Image1.Stretch);
    EXPECT_FALSE(win.form.Image1.AutoSize()) << c.what;
  }
}

TEST(Rotate90, SetsManualAndSaveAndLeavesTheColourEffects) {
  for (const bool sepiaBefore : {true, false}) {
    Window win(test::NoisePicture(4, 3, PixelFormat::Bgrx32, 1));
    win.form.Sepia.Enabled = sepiaBefore;
    win.form.Enbos.Enabled = false;
    ASSERT_TRUE(win.timer.running);
    win.form.Rotate90Click();
    EXPECT_TRUE(win.form.Manual.Checked);
    EXPECT_FALSE(win.form.Timer1.Enabled());
    EXPECT_FALSE(win.timer.running);
    EXPECT_TRUE(win.form.Save.Enabled);
    EXPECT_TRUE(win.form.Rotate90.Enabled);
    EXPECT_EQ(win.form.Sepia.Enabled, sepiaBefore);
    EXPECT_TRUE(win.form.NegaPoji.Enabled);
    EXPECT_FALSE(win.form.Enbos.Enabled);
    EXPECT_FALSE(win.form.Image1.Enabled);
    EXPECT_TRUE(win.ui.boxes.empty());
  }
}

class RotateOnSlide : public test::ShownSlide {};

TEST_F(RotateOnSlide, ALandscapeSlideTurnsToPortraitAndBack) {
  ShowNoise(800, 533);
  ASSERT_EQ((std::vector<int>{form->Image1.Left, form->Image1.Top, form->Image1.Width, form->Image1.Height}),
            (std::vector<int>{0, 33, 800, 533}));
  const Bitmap first = Shown24();
  form->Rotate90Click();
  EXPECT_EQ((std::vector<int>{form->Image1.Left, form->Image1.Top, form->Image1.Width, form->Image1.Height}),
            (std::vector<int>{200, 0, 399, 600}));
  EXPECT_EQ(form->Image1.Picture().Width(), 533);
  EXPECT_EQ(form->Image1.Picture().Height(), 800);
  // Turned again: ratio 1 by the width, placed from Left 0 and Top 0 anew.
  form->Rotate90Click();
  EXPECT_EQ((std::vector<int>{form->Image1.Left, form->Image1.Top, form->Image1.Width, form->Image1.Height}),
            (std::vector<int>{0, 33, 800, 533}));
  EXPECT_TRUE(test::SamePixels(form->Image1.Picture(), test::RefRotate(test::RefRotate(first))));
}

TEST_F(RotateOnSlide, EffectsWorkOnTheUnscaledTurnedPicture) {
  ShowNoise(40, 24);
  const Bitmap first = Shown24();
  form->Rotate90Click();
  const std::vector<int> placed{form->Image1.Left, form->Image1.Top, form->Image1.Width, form->Image1.Height};
  form->EnbosClick();
  EXPECT_TRUE(test::SamePixels(form->Image1.Picture(), test::RefEmboss(test::RefRotate(first))));
  EXPECT_EQ((std::vector<int>{form->Image1.Left, form->Image1.Top, form->Image1.Width, form->Image1.Height}), placed);
  // And a turn after an effect turns the effect's result.
  form->Rotate90Click();
  EXPECT_TRUE(test::SamePixels(form->Image1.Picture(),
                               test::RefRotate(test::RefEmboss(test::RefRotate(first)))));
  EXPECT_FALSE(form->Sepia.Enabled);
  EXPECT_TRUE(form->Rotate90.Enabled);
}

TEST_F(RotateOnSlide, TheNextSlideReplacesTheTurnedPicture) {
  ShowNoise(80, 50);
  form->Rotate90Click();
  form->FormKeyPress(' ');  // manual mode: the space key steps on
  EXPECT_EQ(form->Image1.Picture().Width(), 80);
  EXPECT_EQ(form->Image1.Picture().Height(), 50);
  EXPECT_EQ((std::vector<int>{form->Image1.Left, form->Image1.Top, form->Image1.Width, form->Image1.Height}),
            (std::vector<int>{360, 275, 80, 50}));
  EXPECT_FALSE(form->Save.Enabled);
}

}  // namespace
}  // namespace mivrel

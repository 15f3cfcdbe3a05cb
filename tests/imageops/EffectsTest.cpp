#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "imageops/EffectBass.h"
#include "imageops/Effects.h"
#include "imageops/OpsTestSupport.h"

namespace mivrel {
namespace {

using test::Bgr;
using test::PixelAt;

// One pixel through a row rule (the neighbour row is the row itself).
Bgr OnePixel(EffectRowFn rule, Bgr in) {
  uint8_t src[3] = {in.b, in.g, in.r};
  uint8_t out[3] = {1, 2, 3};
  rule(src, src, out, 1);
  return {out[0], out[1], out[2]};
}

TEST(ClampByte, HoldsValuesToAByte) {
  const struct { int32_t in; int out; } cases[] = {
      {INT32_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {128, 128}, {254, 254}, {255, 255}, {256, 255}, {INT32_MAX, 255}};
  for (const auto& c : cases) EXPECT_EQ(ClampByte(c.in), c.out) << c.in;
}

TEST(PixelRules, SepiaAndNegativeOfSingleColours) {
  struct Case {
    const char* what;
    EffectRowFn rule;
    Bgr in, out;
  };
  const Case cases[] = {
      {"sepia white", SepiaRow, {255, 255, 255}, {222, 252, 255}},
      {"sepia black", SepiaRow, {0, 0, 0}, {0, 0, 30}},
      {"sepia red, v = 73.695", SepiaRow, {0, 0, 255}, {44, 74, 104}},
      {"sepia green, v = 149.43", SepiaRow, {0, 255, 0}, {119, 149, 179}},
      {"sepia blue, v = 29.07", SepiaRow, {255, 0, 0}, {0, 29, 59}},
      // Tones that lie on a half in decimal: the extended-precision weights
      // decide the side. 28.5 goes down to 28 here (weights taken from
      // doubles would give 29); 30.5 goes up to 31 (exact halves-to-even, or
      // the sum in doubles, would give 30).
      {"sepia half 28.5", SepiaRow, {250, 0, 0}, {0, 28, 58}},
      {"sepia half 30.5", SepiaRow, {211, 11, 0}, {1, 31, 61}},
      {"negative", NegativeRow, {0, 128, 255}, {255, 127, 0}},
      {"negative white", NegativeRow, {255, 255, 255}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OnePixel(c.rule, c.in), c.out) << c.what;
    if (c.rule == SepiaRow) {
      EXPECT_EQ(test::RefSepia(c.in), c.out) << c.what << " (reference)";
    }
  }
}

TEST(PixelRules, SepiaAgreesWithTheExtendedDefinitionForEveryColour) {
  // The row loop rounds in integers away from the halves; every one of the
  // 2^24 colours must still come out as the long double definition says,
  // in each machine form.
  const std::vector<const KernelForm*> forms = test::FormsHere();
  std::vector<uint8_t> row(256 * 3), out(256 * 3);
  std::vector<Bgr> want(256);
  std::vector<int> mismatches(forms.size());
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        row[b * 3] = static_cast<uint8_t>(b);
        row[b * 3 + 1] = static_cast<uint8_t>(g);
        row[b * 3 + 2] = static_cast<uint8_t>(r);
        want[b] = test::RefSepia(Bgr{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
      }
      for (size_t f = 0; f < forms.size(); ++f) {
        forms[f]->sepia(row.data(), row.data(), out.data(), 256);
        for (int b = 0; b < 256; ++b) {
          const Bgr got{out[b * 3], out[b * 3 + 1], out[b * 3 + 2]};
          if (!(got == want[b]) && ++mismatches[f] <= 5)
            ADD_FAILURE() << forms[f]->name << ": R" << r << " G" << g << " B" << b << ": green " << int(got.g)
                          << " want " << int(want[b].g);
        }
      }
    }
  for (size_t f = 0; f < forms.size(); ++f) EXPECT_EQ(mismatches[f], 0) << forms[f]->name;
  EXPECT_EQ(SepiaToneExtended(250, 0, 0), 28);
}

// Emboss of small pictures given as rows of 0xRRGGBB; the result is grey.
Bitmap Rows24(const std::vector<std::vector<uint32_t>>& rows) {
  Bitmap p(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), PixelFormat::Bgr24);
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) {
      const uint32_t c = rows[y][x];
      test::SetPixel(p, x, y, {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    }
  return p;
}
std::vector<std::vector<int>> Greys(const Bitmap& p) {
  std::vector<std::vector<int>> g(p.Height(), std::vector<int>(p.Width()));
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) {
      const Bgr c = PixelAt(p, x, y);
      EXPECT_TRUE(c.b == c.g && c.g == c.r) << x << "," << y;
      g[y][x] = c.g;
    }
  return g;
}

TEST(PixelRules, EmbossNeighbourRule) {
  constexpr uint32_t K = 0x000000, W = 0xFFFFFF, S = 0x646464;  // S: channel sum 300, a = 100
  constexpr uint32_t T = 0x0A0B0C;  // channel sum 33, a = 11
  struct Case {
    const char* what;
    std::vector<std::vector<uint32_t>> in;
    std::vector<std::vector<int>> out;
  };
  const Case cases[] = {
      {"one colour", {{T, T, T}, {T, T, T}}, {{128, 128, 128}, {128, 128, 128}}},
      // The neighbour is one down and to the right.
      {"black, white neighbour", {{K, W}, {W, W}}, {{255, 128}, {128, 128}}},
      {"white, black neighbour", {{W, K}, {K, K}}, {{0, 128}, {128, 128}}},
      {"a = 100, black neighbour", {{S, K}, {K, K}}, {{28, 128}, {128, 128}}},
      // The last column looks straight down, the last row straight right;
      // the bottom-right pixel is its own neighbour.
      {"edges", {{K, W, K}, {W, K, W}, {K, K, W}}, {{128, 128, 255}, {0, 255, 128}, {128, 255, 128}}},
      {"one row", {{K, W, W, K}}, {{255, 128, 0, 128}}},
      {"one column", {{W}, {K}, {K}, {W}}, {{0}, {128}, {255}, {128}}},
      {"one pixel", {{S}}, {{128}}},
  };
  for (const Case& c : cases) {
    TImage image;
    image.SetPicture(Rows24(c.in));
    ASSERT_TRUE(ApplyRowEffect(image, EmbossRow));
    EXPECT_EQ(Greys(image.Picture()), c.out) << c.what;
    EXPECT_EQ(Greys(test::RefEmboss(Rows24(c.in))), c.out) << c.what << " (reference)";
  }
}

TEST(PixelRules, WholePicturesMatchTheReferenceAtAwkwardWidths) {
  // Widths whose rows carry 1, 2 or 3 padding bytes, and widths around the
  // kernels' stretches of pixels; in 32 bits the unused byte is noise and
  // must not leak into the result.
  for (int w : {1, 2, 3, 5, 7, 33, 64, 65, 130, 257})
    for (PixelFormat f : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
      const Bitmap src = test::NoisePicture(w, 9, f, static_cast<uint32_t>(w) * 7u + static_cast<uint32_t>(f));
      struct { const char* what; EffectRowFn rule; Bitmap want; } cases[] = {
          {"sepia", SepiaRow, test::RefSepia(src)},
          {"negative", NegativeRow, test::RefNegative(src)},
          {"emboss", EmbossRow, test::RefEmboss(src)},
      };
      for (const KernelForm* form : test::FormsHere()) {
        struct {
          std::string what;
          EffectRowFn rule;
          const Bitmap& want;
        } formCases[] = {
            {std::string("sepia, ") + form->name, form->sepia, cases[0].want},
            {std::string("emboss, ") + form->name, form->emboss, cases[2].want},
        };
        for (auto& c : formCases) {
          TImage image;
          image.SetPicture(src.Clone());
          ASSERT_TRUE(ApplyRowEffect(image, c.rule));
          EXPECT_TRUE(test::SamePixels(image.Picture(), c.want)) << c.what << " width " << w;
        }
      }
      for (auto& c : cases) {
        TImage image;
        image.SetPicture(src.Clone());
        ASSERT_TRUE(ApplyRowEffect(image, c.rule));
        EXPECT_EQ(image.Picture().Format(), PixelFormat::Bgr24);
        EXPECT_TRUE(test::SamePixels(image.Picture(), c.want)) << c.what << " width " << w;
      }
    }
}

void ThrowOnThirdRow(const uint8_t*, const uint8_t*, uint8_t*, int) {
  static int rows = 0;
  if (++rows % 3 == 0) throw std::runtime_error("row failed");
}

TEST(ApplyRowEffect, AFailureInTheRowLoopShowsTheUnalteredCopy) {
  const Bitmap shown = test::NoisePicture(6, 5, PixelFormat::Bgrx32, 11);
  TImage image;
  image.Left = 3;
  image.Width = 60;
  image.SetPicture(shown.Clone());
  EXPECT_FALSE(ApplyRowEffect(image, ThrowOnThirdRow));
  // The 24-bit copy of what was shown, not the half-made result.
  EXPECT_EQ(image.Picture().Format(), PixelFormat::Bgr24);
  EXPECT_TRUE(test::SamePixels(image.Picture(), shown));
  EXPECT_EQ(image.Left, 3);
  EXPECT_EQ(image.Width, 60);
}

TEST(PrepareEffectBitmaps, GivesA24BitSourceAndAFreshDestinationOfItsSize) {
  Bitmap source = test::NoisePicture(5, 3, PixelFormat::Bgrx32, 3);
  const Bitmap before = source.Clone();
  Bitmap destination = test::NoisePicture(9, 9, PixelFormat::Bgrx32, 4);
  PrepareEffectBitmaps(source, destination);
  EXPECT_EQ(source.Format(), PixelFormat::Bgr24);
  EXPECT_TRUE(test::SamePixels(source, before));
  EXPECT_EQ(destination.Format(), PixelFormat::Bgr24);
  EXPECT_EQ(destination.Width(), 5);
  EXPECT_EQ(destination.Height(), 3);
}

// --- the handlers on a shown slide ---

class EffectsOnSlide : public test::ShownSlide {};

struct MenuState {
  bool rotate, sepia, negaPoji, enbos, save, manual, timerOn, imageEnabled;
  bool operator==(const MenuState&) const = default;
};
std::ostream& operator<<(std::ostream& o, const MenuState& m) {
  return o << "rotate " << m.rotate << " sepia " << m.sepia << " negaPoji " << m.negaPoji << " enbos " << m.enbos
           << " save " << m.save << " manual " << m.manual << " timer " << m.timerOn << " image " << m.imageEnabled;
}

TEST_F(EffectsOnSlide, EachEffectSetsTheMenusAndStopsTheShow) {
  struct Case {
    const char* what;
    void (TSlideForm::*click)();
    MenuState after;
  };
  const Case cases[] = {
      {"sepia", &TSlideForm::SepiaClick, {true, false, true, true, true, true, false, false}},
      {"negative", &TSlideForm::NegaPojiClick, {true, true, true, true, true, true, false, true}},
      {"emboss", &TSlideForm::EnbosClick, {true, false, false, false, true, true, false, true}},
  };
  dir.Write("slide.bmp", test::MakeFlatBmp24(8, 6, 0x336699));
  Start();
  for (const Case& c : cases) {
    Tick();  // a fresh slide each time, with the show running
    ASSERT_TRUE(timer.running);
    const int ticksBefore = timer.starts;
    (form.get()->*c.click)();
    const MenuState got{form->Rotate90.Enabled, form->Sepia.Enabled, form->NegaPoji.Enabled, form->Enbos.Enabled,
                        form->Save.Enabled,     form->Manual.Checked, timer.running,          form->Image1.Enabled};
    EXPECT_EQ(got, c.after) << c.what;
    EXPECT_EQ(form->Timer1.Enabled(), false) << c.what;
    EXPECT_EQ(timer.starts, ticksBefore) << c.what;
    EXPECT_TRUE(ui.boxes.empty()) << c.what;
    // Back to a running show for the next case, through the user's own path.
    form->ManualClick();
    form->Image1.Enabled = true;
  }
}

TEST_F(EffectsOnSlide, EffectsKeepTheControlAndWorkAtThePicturesOwnSize) {
  ShowNoise(30, 20);
  const TImage& im = form->Image1;
  const int left = im.Left, top = im.Top, width = im.Width, height = im.Height;
  const Bitmap first = Shown24();
  form->SepiaClick();
  EXPECT_TRUE(test::SamePixels(im.Picture(), test::RefSepia(first)));
  EXPECT_EQ((std::vector<int>{im.Left, im.Top, im.Width, im.Height}), (std::vector<int>{left, top, width, height}));
}

TEST_F(EffectsOnSlide, EffectsBuildOnOneAnother) {
  ShowNoise(13, 7);
  const Bitmap first = Shown24();
  form->SepiaClick();
  form->NegaPojiClick();
  EXPECT_TRUE(test::SamePixels(form->Image1.Picture(), test::RefNegative(test::RefSepia(first))));
  form->NegaPojiClick();
  EXPECT_TRUE(test::SamePixels(form->Image1.Picture(), test::RefSepia(first)));
  form->EnbosClick();
  EXPECT_TRUE(test::SamePixels(form->Image1.Picture(), test::RefEmboss(test::RefSepia(first))));
}

TEST_F(EffectsOnSlide, NegativeTwiceGivesBackTheFirstCopy) {
  ShowNoise(17, 11);
  const Bitmap first = Shown24();
  form->NegaPojiClick();
  EXPECT_TRUE(test::SamePixels(form->Image1.Picture(), test::RefNegative(first)));
  EXPECT_TRUE(form->NegaPoji.Enabled);
  form->NegaPojiClick();
  EXPECT_TRUE(test::SamePixels(form->Image1.Picture(), first));
}

TEST_F(EffectsOnSlide, AnEffectedSlideStaysUntilTheUserSteps) {
  dir.Write("a.bmp", test::MakeFlatBmp24(4, 4, 0xFF0000));
  dir.Write("b.bmp", test::MakeFlatBmp24(4, 4, 0x00FF00));
  Start();
  Tick();
  form->EnbosClick();
  EXPECT_FALSE(timer.running);
  // The space key still steps on in manual mode, and the new slide brings
  // the colour effects back.
  form->FormKeyPress(' ');
  EXPECT_EQ(form->FileListBox1.ItemIndex(), 1);
  EXPECT_EQ(form->Image1.Picture().PixelRgb(0, 0), 0x00FF00u);
  EXPECT_TRUE(form->Sepia.Enabled && form->NegaPoji.Enabled && form->Enbos.Enabled);
  EXPECT_FALSE(form->Save.Enabled);
  EXPECT_TRUE(form->Manual.Checked);
}

}  // namespace
}  // namespace mivrel

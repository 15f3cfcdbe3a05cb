#include <gtest/gtest.h>

#include "image/FitRule.h"

namespace mivrel {
namespace {

TEST(FitAndCentre, WorkedSizesForAn800By600Panel) {
  struct Case {
    int w, h;
    bool enlarge;
    int fw, fh, left, top;
  } cases[] = {
      {1024, 768, false, 800, 600, 0, 0},
      {640, 480, false, 640, 480, 80, 60},
      {640, 480, true, 800, 600, 0, 0},
      {800, 600, false, 800, 600, 0, 0},
      {933, 700, false, 799, 600, 0, 0},
      {700, 933, false, 450, 600, 175, 0},
      {1156, 601, false, 799, 415, 0, 92},  // the product falls just below 800
      {1233, 601, false, 800, 389, 0, 105}, // double precision would give 799
      {800, 1060, false, 452, 599, 174, 0}, // double precision would give 600
      {801, 600, false, 800, 599, 0, 0},
      {1, 1, true, 600, 600, 100, 0},
      {10, 3, false, 10, 3, 395, 298},      // odd margins: the extra pixel goes right and down
  };
  for (const Case& c : cases) {
    const FitResult r = FitAndCentre(800, 600, c.w, c.h, c.enlarge);
    EXPECT_EQ(r.width, c.fw) << c.w << "x" << c.h;
    EXPECT_EQ(r.height, c.fh) << c.w << "x" << c.h;
    EXPECT_EQ(r.left, c.left) << c.w << "x" << c.h;
    EXPECT_EQ(r.top, c.top) << c.w << "x" << c.h;
  }
}

TEST(FitAndCentre, RotatedPictureFitsAsTheRotationExpects) {
  const FitResult turned = FitAndCentre(800, 600, 533, 800, false);
  EXPECT_EQ(turned.width, 399);
  EXPECT_EQ(turned.height, 600);
  EXPECT_EQ(turned.left, 200);
  const FitResult back = FitAndCentre(800, 600, 800, 533, false);
  EXPECT_EQ(back.width, 800);
  EXPECT_EQ(back.height, 533);
  EXPECT_EQ(back.top, 33);
}

}  // namespace
}  // namespace mivrel

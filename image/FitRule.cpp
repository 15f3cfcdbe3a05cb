#include "image/FitRule.h"

namespace mivrel {

static_assert(sizeof(long double) > sizeof(double), "the fit rule needs 80-bit extended precision");

FitResult FitAndCentre(int panelWidth, int panelHeight, int pictureWidth, int pictureHeight, bool enlarge) {
  // volatile keeps each quotient and product rounded to extended precision
  // exactly once, as the rule is defined; the worked sizes depend on it.
  volatile long double byHeight = static_cast<long double>(panelHeight) / pictureHeight;
  volatile long double byWidth = static_cast<long double>(panelWidth) / pictureWidth;
  long double ratio = byWidth >= byHeight ? byHeight : byWidth;
  if (!enlarge && ratio > 1.0L) ratio = 1.0L;
  volatile long double h = pictureHeight * ratio;
  volatile long double w = pictureWidth * ratio;
  FitResult r;
  r.height = static_cast<int>(h);  // truncation toward zero
  r.width = static_cast<int>(w);
  r.left = (panelWidth - r.width) / 2;
  r.top = (panelHeight - r.height) / 2;
  return r;
}

}  // namespace mivrel

// The fit-and-centre rule shared by the slide loader, the rotation and the
// command-line tool: one piece of code for one rule.
#pragma once

namespace mivrel {

struct FitResult {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
};

// ratio = the smaller of panel height / picture height and panel width /
// picture width, in 80-bit extended precision; exactly 1 when above 1 unless
// `enlarge`; sizes = picture size x ratio truncated toward zero, height
// first; placed at ((panel - size) div 2). Picture sizes must be above 0.
FitResult FitAndCentre(int panelWidth, int panelHeight, int pictureWidth, int pictureHeight, bool enlarge);

}  // namespace mivrel

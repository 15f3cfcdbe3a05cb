// The quarter turn clockwise of the picture on screen.
#include <utility>

#include "app/SlideForm.h"
#include "imageops/Rotate.h"
#include "image/FitRule.h"

namespace mivrel {

void TSlideForm::Rotate90Click() {
  Timer1.SetEnabled(false);
  Image1.Enabled = false;
  Image1.SetAutoSize(true);
  Image1.Left = 0;
  Image1.Top = 0;

  Bitmap source = Image1.Picture().ConvertedTo24();
  const int w = source.Width();
  const int h = source.Height();
  Bitmap destination(h, w, PixelFormat::Bgr24);
  try {
    TurnClockwiseInto(source, destination);
    // With AutoSize on the control takes the turned size at Left 0, Top 0.
    Image1.SetPicture(std::move(destination));
  } catch (...) {
    // As with the colour effects: the unturned copy stays, without a message.
    Image1.SetPicture(std::move(source));
  }
  Image1.SetAutoSize(false);

  // The turned picture keeps its own pixels; only the control is fitted and
  // the picture drawn stretched to it, so later operations lose nothing.
  const Bitmap& picture = Image1.Picture();
  if (!picture.Empty()) {
    const FitResult fit = FitAndCentre(Panel1.Width, Panel1.Height, picture.Width(), picture.Height(),
                                       SizeJust.Checked);
    Image1.Height = fit.height;
    Image1.Width = fit.width;
    Image1.Left += fit.left;
    Image1.Top += fit.top;
  }

  Manual.Checked = true;
  Save.Enabled = true;
}

}  // namespace mivrel

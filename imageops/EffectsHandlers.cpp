// The pop-up menu's colour effects: sepia, negative, emboss.
#include "app/SlideForm.h"
#include "imageops/EffectBass.h"
#include "imageops/Effects.h"

namespace mivrel {

// Each effect stops the show first, so no slide change can start while it
// runs or replace the altered picture behind the user's back. Manual is
// checked without its handler, which would otherwise touch the timer.

void TSlideForm::SepiaClick() {
  Timer1.SetEnabled(false);
  Image1.Enabled = false;
  ApplyRowEffect(Image1, SepiaRow);
  Manual.Checked = true;
  Sepia.Enabled = false;
  Save.Enabled = true;
}

void TSlideForm::NegaPojiClick() {
  Timer1.SetEnabled(false);
  ApplyRowEffect(Image1, NegativeRow);
  Save.Enabled = true;
  Manual.Checked = true;
}

void TSlideForm::EnbosClick() {
  Timer1.SetEnabled(false);
  ApplyRowEffect(Image1, EmbossRow);
  Manual.Checked = true;
  Sepia.Enabled = false;
  NegaPoji.Enabled = false;
  Enbos.Enabled = false;
  Save.Enabled = true;
}

}  // namespace mivrel

// Placeholder definitions until the image-operations room lands; replaced by it.
#include "app/SlideForm.h"

namespace mivrel {
void TSlideForm::SepiaClick() {}
void TSlideForm::NegaPojiClick() {}
void TSlideForm::EnbosClick() {}
void TSlideForm::Rotate90Click() {}
void TSlideForm::SaveClick() {}
}  // namespace mivrel

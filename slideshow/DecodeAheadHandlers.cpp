// Decoding ahead: which slide the next advance will show, from the form's
// state, as a request for the helper.
#include "app/SlideForm.h"
#include "image/SlideKind.h"
#include "io/Paths.h"

namespace mivrel {

std::optional<AheadRequest> TSlideForm::NextAheadRequest() {
  // Never the first read of a folder: that belongs to the first tick.
  if (!FileListBox1.Created()) return std::nullopt;
  const std::vector<std::string>& items = FileListBox1.Items();
  const int index = NextAdvanceIndex(static_cast<int>(items.size()), FileListBox1.CurrentIndex(),
                                     RandumDsp.Checked, RandSeed);
  if (index < 0) return std::nullopt;

  AheadRequest r;
  r.sourcePath = SlidePathOf(items[static_cast<size_t>(index)], ListMode, FileListBox1.Directory());
  // The loader's own choice: enciphered pictures in encrypted mode, plain ones always.
  const SlideKind* kind = ShownSlideKind(UpperFileExt(r.sourcePath), EncryptMode);
  if (!kind) return std::nullopt;
  r.reader = kind->reader;
  r.decipher = kind->enciphered;
  if (r.decipher) r.userId = UserID;
  r.settings = {Panel1.Width, Panel1.Height, SizeJust.Checked, SlideFormat};
  r.folder = FileListBox1.Directory();
  r.listMode = ListMode;
  r.randomOrder = RandumDsp.Checked;
  r.encryptMode = EncryptMode;
  r.listGeneration = FileListBox1.Generation();
  r.index = index;
  return r;
}

void TSlideForm::PlanDecodeAhead() {
  if (!DecodeAhead.Enabled()) return;
  DecodeAhead.Plan(NextAheadRequest());
}

}  // namespace mivrel

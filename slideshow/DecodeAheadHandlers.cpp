// Decoding ahead: which slides the next advances will show, from the form's
// state, as requests for the helpers.
#include "app/SlideForm.h"

namespace mivrel {

std::vector<AheadRequest> TSlideForm::NextAheadRequests(size_t depth) {
  std::vector<AheadRequest> out;
  if (depth == 0) return out;
  auto request = [&] {
    AheadRequest r;
    r.settings = {Panel1.Width, Panel1.Height, SizeJust.Checked, SlideFormat};
    r.folder = FileListBox1.Directory();
    r.listMode = ListMode;
    r.randomOrder = RandumDsp.Checked;
    r.encryptMode = EncryptMode;
    r.userId = UserID;
    r.listGeneration = FileListBox1.Generation();
    return r;
  };
  if (!FileListBox1.Created()) {
    // The folder is not read yet: the first tick reads it. The helper reads
    // it too and decodes what that tick will show; the tick still does its
    // own read and takes the helper's entries only for the very same names.
    AheadRequest r = request();
    r.firstOfFolder = true;
    r.mask = FileListBox1.Mask();
    r.seed = RandSeed;
    out.push_back(std::move(r));
    return out;
  }
  const std::vector<std::string>& items = FileListBox1.Items();
  const int count = static_cast<int>(items.size());
  // In list order a short list is not decoded twice over.
  if (!RandumDsp.Checked) depth = std::min(depth, items.size());
  for (const int index : NextAdvanceIndices(count, FileListBox1.CurrentIndex(), RandumDsp.Checked, RandSeed, depth)) {
    AheadRequest r = request();
    r.sourcePath = SlidePathOf(items[static_cast<size_t>(index)], ListMode, FileListBox1.Directory());
    // That advance shows nothing: the ones after it still come in order.
    if (!AheadReaderOf(r.sourcePath, EncryptMode, r.reader, r.decipher)) continue;
    if (!r.decipher) r.userId.clear();
    r.index = index;
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<AheadRequest> TSlideForm::NextAheadRequest() {
  std::vector<AheadRequest> next = NextAheadRequests(1);
  if (next.empty()) return std::nullopt;
  return next.front();
}

void TSlideForm::PlanDecodeAhead() {
  if (!DecodeAhead.Enabled()) return;
  DecodeAhead.Plan(NextAheadRequests(DecodeAhead.Depth(Panel1.Width, Panel1.Height)));
}

}  // namespace mivrel

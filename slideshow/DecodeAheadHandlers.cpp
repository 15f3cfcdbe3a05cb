// Decoding ahead: which slides the next advances will show, from the form's
// state, as requests for the helpers.
#include "app/SlideForm.h"
#include "io/Paths.h"

namespace mivrel {

std::vector<AheadRequest> TSlideForm::NextAheadRequests(size_t depth) {
  std::vector<AheadRequest> out;
  // Never the first read of a folder: that belongs to the first tick.
  if (!FileListBox1.Created()) return out;
  const std::vector<std::string>& items = FileListBox1.Items();
  const int count = static_cast<int>(items.size());
  // In list order a short list is not decoded twice over.
  if (!RandumDsp.Checked) depth = std::min(depth, items.size());
  for (const int index : NextAdvanceIndices(count, FileListBox1.CurrentIndex(), RandumDsp.Checked, RandSeed, depth)) {
    AheadRequest r;
    r.sourcePath = SlidePathOf(items[static_cast<size_t>(index)], ListMode, FileListBox1.Directory());
    // The loader's own choice: enciphered pictures in encrypted mode, plain ones always.
    const std::string ext = UpperFileExt(r.sourcePath);
    if (EncryptMode && (ext == ".BMR" || ext == ".JMR")) {
      r.decipher = true;
      r.userId = UserID;
      r.reader = ext == ".BMR" ? SlideReader::Bmp : SlideReader::Jpeg;
    } else if (ext == ".JPG" || ext == ".JPEG" || ext == ".BMP") {
      r.reader = ReaderForPath(r.sourcePath);
    } else {
      continue;  // that advance shows nothing; the ones after it still come in order
    }
    r.settings = {Panel1.Width, Panel1.Height, SizeJust.Checked, SlideFormat};
    r.folder = FileListBox1.Directory();
    r.listMode = ListMode;
    r.randomOrder = RandumDsp.Checked;
    r.encryptMode = EncryptMode;
    r.listGeneration = FileListBox1.Generation();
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
  DecodeAhead.Plan(NextAheadRequests(DecodeAhead.Depth()));
}

}  // namespace mivrel

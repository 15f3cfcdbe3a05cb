// Saving the picture on screen as a BMP or a JPEG file.
#include <optional>
#include <string>
#include <vector>

#include "app/SlideForm.h"
#include "imageops/Save.h"
#include "base/Errors.h"
#include "io/OutputFile.h"
#include "io/Paths.h"

namespace mivrel {

namespace {
constexpr const char* kSaveTitle = "Mivrelスライドショー\u3000画像の保存";
constexpr const char* kSaveFilter = "ビットマップ (*.bmp)|*.bmp|JPEG イメージファイル (*.jpg)|*.jpg";
constexpr const char* kSaveFailed = "画像の保管が出来ませんでした";
constexpr const char* kErrorCaption = "エラー";

std::string ReplaceQuestion(const std::string& path) {
  return "ファイル " + path + " は既に存在します。\n上書きしますか？";
}
}  // namespace

void TSlideForm::SaveClick() {
  FileDialogOptions options;
  options.title = kSaveTitle;
  options.filters = ParseFilter(kSaveFilter);
  options.overwritePrompt = true;
  options.hideReadOnly = true;
  options.resizable = true;
  options.picturePreview = true;
  const std::optional<std::string> chosen = Ui.SaveFileDialog(options);
  if (!chosen) return;

  // The typed name alone decides the format; the selected filter does not.
  const std::string path = SavedFilePath(*chosen);
  // The dialog asked about the name typed, not this one, so an existing
  // file here is not replaced without asking.
  if (path != *chosen && FileExists(path) &&
      MivrelMessage(MsgId::ReplaceFile, ReplaceQuestion(path), MsgButtons::YesNo) != MsgResult::Yes)
    return;
  const std::vector<uint8_t> bytes = EncodeForSave(Image1.Picture(), *chosen);

  // Written under a temporary name and renamed into place, so a failure
  // part-way never leaves a broken file where a good one stood.
  try {
    WriteFileAtomically(path, bytes.data(), bytes.size());
  } catch (const EFCreateError&) {
    Ui.Ask(MsgId::SaveFailed, kSaveFailed, kErrorCaption, MsgButtons::Ok, MsgIcon::Error);
  }
}

}  // namespace mivrel

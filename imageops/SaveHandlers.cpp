// Saving the picture on screen as a BMP or a JPEG file.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/SlideForm.h"
#include "imageops/Save.h"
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
  // file here is not replaced without asking. Every file operation runs
  // beside the GUI thread; nothing when the program is closing.
  if (path != *chosen) {
    const std::optional<bool> exists = RunResponsive(Ui, [path] { return FileExists(path); });
    if (!exists) return;
    if (*exists && MivrelMessage(MsgId::ReplaceFile, ReplaceQuestion(path), MsgButtons::YesNo) != MsgResult::Yes)
      return;
  }
  auto bytes = std::make_shared<const std::vector<uint8_t>>(EncodeForSave(Image1.Picture(), *chosen));
  const std::optional<bool> written = RunResponsive(Ui, [path, bytes] { return WriteSavedFile(path, *bytes); });
  if (written && !*written) Ui.Ask(MsgId::SaveFailed, kSaveFailed, kErrorCaption, MsgButtons::Ok, MsgIcon::Error);
}

}  // namespace mivrel

// Slide list files: the list command reads one into the slide list, and
// FileCompress deciphers or enciphers it in place.
#include "app/SlideForm.h"
#include "io/FileStream.h"
#include "protect/EncryptedImages.h"
#include "protect/Settings.h"
#include "protect/SlideListFile.h"

namespace mivrel {

namespace {
constexpr const char* kReadOnlyMedia = "スライドリストは書込みの出来ないメディアには置かないで下さい。";
}  // namespace

void TSlideForm::FileCompress(const std::string& path, const std::string& password) {
  switch (TransformInPlace(EZXor1, path, password, WorkPath(kListScratchName), SlideListRename)) {
    case InPlaceResult::Replaced:
      ListMode = true;
      return;
    case InPlaceResult::ReadOnly:
      MivrelMessage(MsgId::ReadOnlyMedia, kReadOnlyMedia);
      ListMode = false;
      return;
    case InPlaceResult::Failed:
      ListMode = false;
      return;
  }
}

void TSlideForm::ListReadClick() {
  Timer1.SetEnabled(false);
  CleanTempFilesIfNeeded();
  FileDialogOptions options;
  options.title = "スライドリストの指定";
  options.filters = ParseFilter("ｽﾗｲﾄﾞﾘｽﾄﾌｧｲﾙ|*.slt");
  const std::optional<std::string> chosen = Ui.OpenFileDialog(options);
  if (!chosen) {
    RestartTimerUnlessManual();
    return;
  }
  const std::string path = *chosen;
  FileListBox1.Clear();
  ListMode = true;
  FileCompress(path, ListPassword());
  // Not deciphered (and the file as it was): the list stays empty, the timer off.
  if (!ListMode) return;
  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  for (const std::string& entry :
       SlideListEntries(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
    FileListBox1.Add(entry);
  // Enciphered again; its outcome changes nothing of the show.
  FileCompress(path, ListPassword());
  ListMode = true;
  RestartTimerUnlessManual();
}

}  // namespace mivrel

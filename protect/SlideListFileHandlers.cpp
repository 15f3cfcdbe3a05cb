// Slide list files: the list command reads one into the slide list. The
// file is read once and deciphered in memory, beside the GUI thread; it is
// never written, so its text is never on disk in the clear.
#include "app/SlideForm.h"
#include "protect/EncryptedImages.h"
#include "protect/Settings.h"
#include "protect/SlideListFile.h"

namespace mivrel {

void TSlideForm::ListReadClick() {
  Timer1.SetEnabled(false);
  if (!CleanTempFilesIfNeeded()) return;  // the program is closing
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
  if (FileListBox1.Abandoned()) return;
  ListMode = true;
  const std::optional<SlideListRead> read =
      RunResponsive(Ui, [path, password = ListPassword()] { return ReadSlideListFile(path, password); });
  // The program is closing.
  if (!read) return;
  switch (read->outcome) {
    case SlideListRead::Outcome::ReadOnly:
      MivrelMessage(MsgId::ReadOnlyMedia, "スライドリストは書込みの出来ないメディアには置かないで下さい。");
      ListMode = false;
      return;
    case SlideListRead::Outcome::Failed:
      // Not read whole: the list stays empty, the timer off.
      ListMode = false;
      return;
    case SlideListRead::Outcome::Read:
      break;
  }
  for (const std::string& entry : read->entries) FileListBox1.Add(entry);
  RestartTimerUnlessManual();
}

}  // namespace mivrel

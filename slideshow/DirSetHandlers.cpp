// The folder command.
#include "app/SlideForm.h"

namespace mivrel {

void TSlideForm::DirSetClick() {
  Timer1.SetEnabled(false);
  if (!CleanTempFilesIfNeeded()) return;  // the program is closing
  FileDialogOptions options;
  options.title = "画像ディレクトリの指定";
  options.filters = ParseFilter(Mivrel1.Checked ? "画像ﾌｧｲﾙ|*.jpeg;*.jpg;*.bmp;*.jmr;*.bmr"
                                                : "画像ﾌｧｲﾙ|*.jpeg;*.jpg;*.bmp");
  options.hideReadOnly = true;
  options.resizable = true;
  if (const auto path = Ui.OpenFileDialog(options)) {
    DirectoryListBox1.ApplyChosenPath(*path);
    if (FileListBox1.Abandoned()) return;
    ListMode = false;
  }
  RestartTimerUnlessManual();
}

}  // namespace mivrel

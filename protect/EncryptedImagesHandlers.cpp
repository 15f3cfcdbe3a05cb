// Encrypted mode: the menu command, deciphering a picture into its temporary
// image file, and the sweeps that remove those files.
#include <memory>

#include "app/SlideForm.h"
#include "image/SlideKind.h"
#include "io/Paths.h"
#include "protect/EncryptedImages.h"
#include "protect/PrivateFile.h"
#include "protect/UserGet.h"

namespace mivrel {

void TSlideForm::Mivrel1Click() {
  Timer1.SetEnabled(false);
  std::string mask;
  if (Mivrel1.Checked) {
    Mivrel1.Checked = false;
    EncryptMode = false;
    UserID.clear();
    mask = SlideListMask(false);
  } else {
    Mivrel1.Checked = true;
    // A fresh dialog each time, so no earlier user ID is ever offered.
    auto dialog = std::make_unique<TUserGet>();
    Ui.ShowModal(*dialog);
    UserID = dialog->Edit1.Text;
    EncryptMode = true;
    mask = SlideListMask(true);
  }
  // The new mask refills the list from the folder, which replaces the
  // entries of a slide list file: the show is a folder show from here on.
  if (FileListBox1.Mask() != mask) ListMode = false;
  FileListBox1.SetMask(mask);
  if (FileListBox1.Abandoned()) return;  // the program is closing
  RestartTimerUnlessManual();
}

std::optional<FileIdentity> TSlideForm::FilesCompress(const std::string& source, const std::string& dest,
                                                      const std::string& password) {
  // Reading and writing may block on storage, so the work runs through the
  // responsive wait, with a copy of the cipher: the component belongs to the
  // GUI thread, and takes over the copy's state once the work is done.
  auto cipher = std::make_shared<TEZXor>(EZXor1);
  const CancelToken cancel = MakeCancelToken();
  std::optional<FileIdentity> written;
  try {
    written = RunResponsive(
        Ui,
        [cipher, source, dest, password, cancel] {
          return DecipherIntoFile(*cipher, source, dest, password, cancel.get());
        },
        cancel);
  } catch (...) {
    EZXor1 = *cipher;
    throw;
  }
  if (written) EZXor1 = *cipher;
  return written;
}

bool TSlideForm::CleanTempFilesIfNeeded() { return TempClean || DeleteTempFiles(); }

bool TSlideForm::DeleteTempFiles() {
  // The folder may hang, so the deletions run beside the GUI thread.
  if (!RunResponsive(Ui, [workDir = WorkDir] {
        DeleteTempImageFiles(workDir);
        return true;
      }))
    return false;
  TempClean = true;
  return true;
}

}  // namespace mivrel

// The file dialogs (the folder, list and save dialogs): a dialog of the
// program's own over a model of its own, because Qt's file model lists no
// name that is not UTF-8. Every entry of the folder is listed whatever its
// bytes, shown as the status bar shows names, and a chosen entry is handed
// back by its own bytes.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/BackgroundTask.h"
#include "components/Toolkit.h"
#include "io/DirSearch.h"
#include "qt/FolderModel.h"
#include "qt/Landing.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace mivrel::qt {

class PicturePreview;

// The folders are read on the shared pool, beside the GUI thread, so that a
// folder whose storage hangs leaves the dialog working: its buttons, Esc and
// the close box, another folder. A read the user has left (a newer one, or
// the dialog closed) is abandoned; what it finds goes nowhere.
class FileDialog : public QDialog {
  Q_OBJECT
 public:
  // How a folder is read: ListFolderEntries, or a stand-in in tests. It runs
  // on a worker and must own whatever it touches.
  using FolderReader = std::function<std::vector<FolderEntry>(
      const std::string& folder, const std::vector<std::string>& masks, const std::atomic<bool>* cancel)>;
  // What OK needs to know of a typed path: whether it is a folder (after
  // following a link) and whether anything stands there. Looked up the same
  // way as a folder is read: LookAt, or a stand-in in tests.
  struct PathLook {
    bool folder = false;
    bool exists = false;
  };
  using PathLooker = std::function<PathLook(const std::string& path)>;
  static PathLook LookAt(const std::string& path);

  // An empty `folder` starts where StartFolder says, chosen by the first read.
  FileDialog(QWidget* owner, const FileDialogOptions& options, bool save, const std::string& folder,
             FolderReader reader = {}, PathLooker looker = {});
  ~FileDialog() override;

  // The chosen path's bytes, once the dialog has been accepted.
  const std::string& Chosen() const { return chosen_; }
  // Lists `folder` (bytes): at once when its read ends within a frame, else
  // once it ends; meanwhile the list shows that it is being read.
  void Show(const std::string& folder);
  // Whether the folder shown is still being read.
  bool Reading() const { return model_.Reading(); }
  // Whether a read or a look-up is under way beside the GUI thread.
  bool Busy() const { return listing_.Busy() || check_.Busy(); }

  FolderModel& Model() { return model_; }
  QTreeView* List() const { return list_; }
  QLineEdit* NameEdit() const { return name_; }
  QComboBox* Filters() const { return filters_; }
  QLineEdit* Location() const { return location_; }
  bool Saving() const { return save_; }
  // The picture pane, when the options ask for one; else null.
  PicturePreview* Preview() const { return preview_; }
  // The masks of the filter chosen now.
  std::vector<std::string> Masks() const;

  // Takes what the name box holds: a folder is entered, anything else is
  // the answer (after the overwrite question where one is asked). What it
  // must look up on the disk is looked up beside the GUI thread too.
  void accept() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Runs `work` on the pool in `slot`, in place of what it held; `then`
  // runs here with its outcome, at once when the work ends within a frame,
  // else when it lands, unless the slot was taken by newer work or the
  // dialog has gone first.
  template <class Work, class Then>
  void Beside(Landing& slot, Work work, Then then);
  void MakeList();
  void ShowBusy();
  void List(const std::string& folder, bool chooseStart);
  void Up();
  void Activated(const QModelIndex& index);
  void Picked(const QModelIndex& index);
  bool AskReplace(const std::string& path);

  FolderModel model_;
  FolderReader reader_;
  PathLooker looker_;
  Landing listing_{this}, check_{this};
  std::vector<FileFilter> filterList_;
  bool save_;
  bool overwritePrompt_;
  QTreeView* list_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* location_ = nullptr;
  QComboBox* filters_ = nullptr;
  QPushButton* ok_ = nullptr;
  PicturePreview* preview_ = nullptr;
  // The entry whose name was put into the name box from the list.
  std::string picked_;
  QString pickedShown_;
  std::string chosen_;
};

// Where a dialog given no folder starts (bytes): the process's current
// folder, which is the folder now listed; if that has gone, the nearest
// folder above it that is still there, or the home folder when the system
// no longer tells where the current folder was. It looks at the disk, so
// the dialog calls it beside the GUI thread.
std::string StartFolder();

// Joins a folder and a name as the system does ("/" + name at the root).
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace mivrel::qt

// The file dialogs (the folder, list and save dialogs): a dialog of the
// program's own over a model of its own, because Qt's file model lists no
// name that is not UTF-8. Every entry of the folder is listed whatever its
// bytes, shown as the status bar shows names, and a chosen entry is handed
// back by its own bytes.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <string>
#include <vector>

#include "components/Toolkit.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace mivrel::qt {

class PicturePreview;

// A name as the lists show it: as DisplayText reads its bytes (CP932 where
// it decodes, "\x82" otherwise), with a line break as "↵" and other control
// characters as "\x01", so that every name takes one row.
QString ShownName(const std::string& bytes);

// One folder's sub-folders and the plain files that match the masks, with
// their sizes, kinds and dates, folders first, sorted by any column.
class FolderModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  struct Entry {
    std::string name;  // the name's own bytes
    QString shown;
    bool folder = false;
    qint64 size = 0;
    QDateTime modified;
    QString kind;
  };
  enum Column { kName, kSize, kKind, kModified, kColumns };

  using QAbstractTableModel::QAbstractTableModel;

  // Reads `folder` (bytes): hidden entries (names starting with ".") are
  // left out, as the slide list leaves them out.
  void Read(const std::string& folder, const std::vector<std::string>& masks);
  const std::string& Folder() const { return folder_; }
  const Entry& At(int row) const { return entries_.at(static_cast<size_t>(row)); }
  // The first row shown as `shown`, or -1.
  int RowShownAs(const QString& shown) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

 private:
  void SortEntries();
  std::string folder_;
  std::vector<Entry> entries_;
  int sortColumn_ = kName;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

class FileDialog : public QDialog {
  Q_OBJECT
 public:
  FileDialog(QWidget* owner, const FileDialogOptions& options, bool save, const std::string& folder);

  // The chosen path's bytes, once the dialog has been accepted.
  const std::string& Chosen() const { return chosen_; }
  // Lists `folder` (bytes).
  void Show(const std::string& folder);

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
  // the answer (after the overwrite question where one is asked).
  void accept() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Up();
  void Activated(const QModelIndex& index);
  void Picked(const QModelIndex& index);
  bool MayReplace(const std::string& path);

  FolderModel model_;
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
// no longer tells where the current folder was.
std::string StartFolder();

// Joins a folder and a name as the system does ("/" + name at the root).
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace mivrel::qt

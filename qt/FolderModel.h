// The file dialogs' list: one folder's entries whatever their names'
// bytes, each shown as the status bar shows names.
#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "io/DirSearch.h"

namespace mivrel::qt {

// One folder's sub-folders and the plain files that match the masks, with
// their sizes, kinds and dates, folders first, sorted by any column. While
// the folder is being read it holds one greyed line that says so, which
// cannot be picked. A folder of many files lands quickly: the files' types
// are looked up only for the rows shown (or a sort by type), and the names'
// sort keys are made once.
class FolderModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  struct Entry {
    std::string name;  // the name's own bytes
    QString shown;
    bool folder = false;
    qint64 size = 0;
    std::optional<qint64> modified;  // seconds since the epoch, where known
    std::optional<QCollatorSortKey> key;  // of `shown`
    mutable std::optional<QString> kind;  // once asked for
    int kindPlace = 0;  // the type's place in the collator's order, for a sort by type
  };
  enum Column { kName, kSize, kKind, kModified, kColumns };

  explicit FolderModel(QObject* parent = nullptr);

  // `folder` (bytes) is being read: no entries until Show.
  void BeginRead(const std::string& folder);
  // `folder` as read (ListFolderEntries: hidden entries are left out, as
  // the slide list leaves them out).
  void Show(const std::string& folder, const std::vector<FolderEntry>& listing);
  bool Reading() const { return reading_; }
  const std::string& Folder() const { return folder_; }
  const Entry& At(int row) const { return entries_.at(static_cast<size_t>(row)); }
  // The type column's text: a folder, or the file's type by its extension.
  const QString& Kind(const Entry& e) const;
  // The first row shown as `shown`, or -1.
  int RowShownAs(const QString& shown) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sort(int column, Qt::SortOrder order) override;

 private:
  void SortEntries();
  QCollator collator_;
  std::string folder_;
  std::vector<Entry> entries_;
  bool reading_ = false;
  int sortColumn_ = kName;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

}  // namespace mivrel::qt

#include "qt/FolderModel.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QMimeDatabase>
#include <QStyle>

#include <algorithm>
#include <map>
#include <utility>

#include "base/TextEncoding.h"
#include "qt/QtConvert.h"

namespace mivrel::qt {

FolderModel::FolderModel(QObject* parent) : QAbstractTableModel(parent), collator_(JapaneseLocale()) {
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
  collator_.setNumericMode(true);
}

void FolderModel::BeginRead(const std::string& folder) {
  beginResetModel();
  folder_ = folder;
  entries_.clear();
  reading_ = true;
  endResetModel();
}

void FolderModel::Show(const std::string& folder, const std::vector<FolderEntry>& listing) {
  beginResetModel();
  folder_ = folder;
  reading_ = false;
  entries_.clear();
  entries_.reserve(listing.size());
  for (const FolderEntry& found : listing) {
    Entry e;
    e.name = found.name;
    e.shown = ShownName(found.name);
    e.folder = found.folder;
    e.key = collator_.sortKey(e.shown);
    if (found.statted) {
      e.size = found.size;
      e.modified = found.modified;
    }
    entries_.push_back(std::move(e));
  }
  SortEntries();
  endResetModel();
}

const QString& FolderModel::Kind(const Entry& e) const {
  if (!e.kind) {
    // Qt's Japanese translations lack the folders' type ("Folder"); the
    // types of files come from the MIME database, by the name's extension.
    e.kind = e.folder ? QStringLiteral("ファイル フォルダー")
                      : QMimeDatabase().mimeTypeForFile(e.shown, QMimeDatabase::MatchExtension).comment();
  }
  return *e.kind;
}

int FolderModel::RowShownAs(const QString& shown) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].shown == shown) return static_cast<int>(i);
  return -1;
}

int FolderModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return reading_ ? 1 : static_cast<int>(entries_.size());
}

int FolderModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant FolderModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (reading_) {
    if (index.column() != kName) return {};
    if (role == Qt::DisplayRole) return QStringLiteral("読み込み中...");
    if (role == Qt::ForegroundRole) return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    return {};
  }
  const Entry& e = At(index.row());
  if (role == Qt::DecorationRole && index.column() == kName)
    return QApplication::style()->standardIcon(e.folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  if (role == Qt::TextAlignmentRole && index.column() == kSize)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    case kName:
      return e.shown;
    case kSize:
      // Whole units as the desktop's file lists show them ("226 KB").
      return e.folder ? QString() : JapaneseLocale().formattedDataSize(e.size, 0, QLocale::DataSizeTraditionalFormat);
    case kKind:
      return Kind(e);
    case kModified:
      return e.modified
                 ? JapaneseLocale().toString(QDateTime::fromSecsSinceEpoch(*e.modified), QStringLiteral("yyyy/MM/dd HH:mm"))
                 : QString();
    default:
      return {};
  }
}

QVariant FolderModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kName:
      return QtText("QFileSystemModel", "Name", "名前");
    case kSize:
      return QtText("QFileSystemModel", "Size", "サイズ");
    case kKind:
      return QtText("QFileSystemModel", "Type", "種類");
    case kModified:
      return QtText("QFileSystemModel", "Date Modified", "更新日時");
    default:
      return {};
  }
}

Qt::ItemFlags FolderModel::flags(const QModelIndex& index) const {
  // The reading line is no entry: it can be neither picked nor opened.
  if (reading_) return Qt::ItemNeverHasChildren;
  return QAbstractTableModel::flags(index) | Qt::ItemNeverHasChildren;
}

void FolderModel::sort(int column, Qt::SortOrder order) {
  emit layoutAboutToBeChanged();
  sortColumn_ = column;
  sortOrder_ = order;
  SortEntries();
  emit layoutChanged();
}

void FolderModel::SortEntries() {
  const auto byName = [&](const Entry& a, const Entry& b) {
    const int c = a.key->compare(*b.key);
    return c != 0 ? c < 0 : a.name < b.name;
  };
  // By type: each entry's type is looked up once, and the few distinct
  // types are put in the collator's order once.
  if (sortColumn_ == kKind) {
    std::vector<QString> kinds;
    for (const Entry& e : entries_) kinds.push_back(Kind(e));
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    std::stable_sort(kinds.begin(), kinds.end(),
                     [&](const QString& a, const QString& b) { return collator_.compare(a, b) < 0; });
    // Types the collator holds equal share a place, as they compared equal.
    std::map<QString, int> place;
    for (size_t i = 0, at = 0; i < kinds.size(); ++i) {
      if (i > 0 && collator_.compare(kinds[i], kinds[i - 1]) != 0) at = i;
      place.emplace(kinds[i], static_cast<int>(at));
    }
    for (Entry& e : entries_) e.kindPlace = place[*e.kind];
  }
  std::stable_sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
    // Folders come first, whichever way the column runs.
    if (a.folder != b.folder) return a.folder;
    const Entry& x = sortOrder_ == Qt::AscendingOrder ? a : b;
    const Entry& y = sortOrder_ == Qt::AscendingOrder ? b : a;
    switch (sortColumn_) {
      case kSize:
        if (x.size != y.size) return x.size < y.size;
        break;
      case kKind:
        if (x.kindPlace != y.kindPlace) return x.kindPlace < y.kindPlace;
        break;
      case kModified:
        if (x.modified != y.modified) return x.modified < y.modified;
        break;
      default:
        break;
    }
    return byName(x, y);
  });
}

}  // namespace mivrel::qt

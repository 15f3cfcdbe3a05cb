#include "qt/FileListModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>

#include <dirent.h>

#include <memory>
#include <string>

#include "base/TextEncoding.h"

namespace mivrel::qt {

namespace {

// The entry of `folder` that is not UTF-8 and is shown as `shown`.
QByteArray EntryShownAs(const QByteArray& folder, const QString& shown) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.isEmpty() ? "/" : folder.constData()), closedir);
  if (!dir) return {};
  while (const dirent* e = readdir(dir.get())) {
    const std::string bytes(e->d_name);
    if (!IsValidUtf8(bytes) && QString::fromStdString(DisplayText(bytes)) == shown) return QByteArray(e->d_name);
  }
  return {};
}

QLocale Japanese() { return QLocale(QLocale::Japanese, QLocale::Japan); }

}  // namespace

QByteArray FileListModel::NativePath(const QString& path, bool matchShown) {
  const QByteArray bytes = QFile::encodeName(path);
  if (!matchShown || QFileInfo::exists(path)) return bytes;
  const QFileInfo info(path);
  const QByteArray folder = QFile::encodeName(info.path());
  const QByteArray entry = EntryShownAs(folder, info.fileName());
  if (entry.isEmpty()) return bytes;
  return (folder == "/" ? QByteArray() : folder) + '/' + entry;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  if (!files || !index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
    return QIdentityProxyModel::data(index, role);
  const QModelIndex source = mapToSource(index);
  switch (source.column()) {
    case 1:
      if (files->isDir(source)) return QString();
      // Whole units as the desktop's file lists show them ("226 KB").
      return Japanese().formattedDataSize(files->size(source), 0, QLocale::DataSizeTraditionalFormat);
    case 2:
      // Qt's Japanese translations lack this one text ("Folder"); the types
      // of files come from the MIME database, in the default locale's language.
      if (files->isDir(source)) return QStringLiteral("ファイル フォルダー");
      break;
    case 3:
      return Japanese().toString(files->lastModified(source), QStringLiteral("yyyy/MM/dd HH:mm"));
    default:
      break;
  }
  return QIdentityProxyModel::data(index, role);
}

}  // namespace mivrel::qt

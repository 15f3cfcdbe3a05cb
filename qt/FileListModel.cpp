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

#include "platform/TextEncoding.h"

namespace mivrel::qt {

namespace {

const QChar kReplacement(0xFFFD);

// The entry of `folder` (given by its bytes) that Qt would read as `name`.
QByteArray EntryReadAs(const QByteArray& folder, const QString& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.isEmpty() ? "/" : folder.constData()), closedir);
  if (!dir) return {};
  while (const dirent* e = readdir(dir.get())) {
    const QByteArray bytes(e->d_name);
    if (QFile::decodeName(bytes) == name) return bytes;
  }
  return {};
}

QLocale Japanese() { return QLocale(QLocale::Japanese, QLocale::Japan); }

}  // namespace

QByteArray FileListModel::NativePath(const QString& path) {
  if (!path.contains(kReplacement)) return QFile::encodeName(path);
  // Component by component from the root, each looked up by its bytes.
  const QStringList parts = path.split(QLatin1Char('/'));
  QByteArray out;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    const QString& part = parts[i];
    if (!part.contains(kReplacement)) {
      out += QFile::encodeName(part);
      continue;
    }
    QByteArray folder = out;
    folder.chop(1);
    const QByteArray bytes = EntryReadAs(folder, part);
    out += bytes.isEmpty() ? QFile::encodeName(part) : bytes;
  }
  return out;
}

QString FileListModel::ShownName(const QString& path) {
  const QFileInfo info(path);
  const QString name = info.fileName();
  if (!name.contains(kReplacement)) return name;
  const QByteArray bytes = EntryReadAs(NativePath(info.path()), name);
  if (bytes.isEmpty()) return name;
  return QString::fromStdString(DisplayText(std::string(bytes.constData(), static_cast<size_t>(bytes.size()))));
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  if (!files || !index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
    return QIdentityProxyModel::data(index, role);
  const QModelIndex source = mapToSource(index);
  switch (source.column()) {
    case 0: {
      const QString name = files->fileName(source);
      if (!name.contains(kReplacement)) break;
      const QString path = files->filePath(source);
      auto it = shown_.find(path);
      if (it == shown_.end()) it = shown_.insert(path, ShownName(path));
      return *it;
    }
    case 1:
      if (files->isDir(source)) return QString();
      // Whole units as the desktop's file lists show them ("226 KB").
      return Japanese().formattedDataSize(files->size(source), 0, QLocale::DataSizeTraditionalFormat);
    case 3:
      return Japanese().toString(files->lastModified(source), QStringLiteral("yyyy/MM/dd HH:mm"));
    default:
      break;
  }
  return QIdentityProxyModel::data(index, role);
}

}  // namespace mivrel::qt

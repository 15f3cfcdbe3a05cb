// What the file dialogs' list shows: Qt's file system model with the sizes
// and dates in Japanese forms, and names that are not UTF-8 shown as the
// program shows them everywhere (DisplayText), not as replacement marks.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QIdentityProxyModel>
#include <QString>

namespace mivrel::qt {

class FileListModel : public QIdentityProxyModel {
  Q_OBJECT
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override;

  // The bytes of the file a path from Qt's model names. Qt reads a name
  // that is not UTF-8 with a replacement character for each bad byte, which
  // names no file; such a name is looked up in its folder by its bytes.
  static QByteArray NativePath(const QString& path);
  // How a name read that way is shown: the name's own bytes as DisplayText
  // reads them, or the name itself when its folder holds no such file.
  static QString ShownName(const QString& path);

 private:
  mutable QHash<QString, QString> shown_;
};

}  // namespace mivrel::qt
